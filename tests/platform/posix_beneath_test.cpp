/*
 * Runs one table of paths, open flags and expected errno values twice over the same temporary
 * tree, first through the system call and then through WalkBeneath. The files and links are made
 * before the table, whose rows lean on them. Both passes are held to the written errno, not to
 * each other, so the walk is still tested where the kernel pass stops early.
 */
#include "platform/posix_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/temp_dir.h"

namespace zh {
namespace {

// The walk on paths that the file system's name resolution never hands on,
// against openat2 with RESOLVE_BENEATH where the kernel has it.
TEST(WalkBeneathTest, AnswersAsTheKernelDoes) {
  test::TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("sub/b.txt", "b");
  auto link = [&](const char* target, const std::string& rel) {
    ASSERT_EQ(0, ::symlink(target, dir.Abs(rel).c_str())) << rel;
  };
  link("..", "up");
  link("self", "self");
  link("sub", "linked");
  link("sub/new.txt", "dangling");
  link("a.txt", "chain40");
  // Each link names the next, down to chain40, which names a.txt: chain1 passes 40 links and
  // opens, chain0 passes 41 and gives ELOOP.
  for (int i = 39; i >= 0; --i) {
    link(("chain" + std::to_string(i + 1)).c_str(), "chain" + std::to_string(i));
  }
  // Deeper than the walk holds open: ".." comes back to closed folders.
  std::string down, up15, up21;
  for (int i = 0; i < 20; ++i) down += "d/";
  for (int i = 0; i < 15; ++i) up15 += "../";
  for (int i = 0; i < 21; ++i) up21 += "../";
  dir.Write(down + "x", "x");
  dir.Write("d/d/d/d/d/f.txt", "f");
  // From 20 folders down, 15 steps up end at depth 5, where f.txt lies; 21 steps go one above the
  // root.
  const std::string deep_back = down + up15 + "f.txt", deep_above = down + up21 + "a.txt";
  const struct {
    const char* path;
    int flags;
    int error;  // 0: opened
  } cases[] = {
      {deep_back.c_str(), O_RDONLY, 0},
      {deep_above.c_str(), O_RDONLY, EXDEV},
      {"sub/../a.txt", O_RDONLY, 0},
      {"linked/b.txt", O_RDWR, 0},
      {"linked", O_PATH | O_DIRECTORY, 0},
      {"sub/.", O_RDONLY | O_DIRECTORY, 0},
      {"chain1", O_RDONLY, 0},  // 40 links
      {"chain0", O_RDONLY, ELOOP},
      {"self", O_WRONLY, ELOOP},
      {"self/x", O_WRONLY | O_CREAT, ELOOP},
      {"../a.txt", O_RDONLY, EXDEV},
      {"up/a.txt", O_RDONLY, EXDEV},
      {"sub/../../a.txt", O_RDONLY, EXDEV},
      {"/etc/passwd", O_RDONLY, EXDEV},
      {"a.txt/", O_RDONLY, ENOTDIR},
      {"a.txt/x", O_WRONLY | O_CREAT, ENOTDIR},
      {"linked", O_WRONLY, EISDIR},
      {"dangling", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"dangling", O_WRONLY | O_CREAT, 0},  // creates sub/new.txt
      {"none/x", O_WRONLY | O_CREAT, ENOENT},
  };
  int root = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  auto answer = [](long fd) {
    // errno is read before close, which could overwrite it.
    int e = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(static_cast<int>(fd));
    return e;
  };
  for (bool kernel : {true, false}) {
    for (const auto& c : cases) {
      // The file one pass creates through the dangling link must be gone before the next row.
      SCOPED_TRACE(std::string(kernel ? "openat2 " : "walk ") + c.path);
      ::unlink(dir.Abs("sub/new.txt").c_str());
      long fd;
      if (kernel) {
        struct open_how how = {};
        how.flags = static_cast<std::uint64_t>(c.flags | O_CLOEXEC);
        // openat2 refuses a nonzero mode without O_CREAT with EINVAL.
        how.mode = c.flags & O_CREAT ? 0666 : 0;
        how.resolve = RESOLVE_BENEATH;
        fd = ::syscall(SYS_openat2, root, c.path, &how, sizeof how);
        // Leaves only the kernel's rows; no row expects either error, so none is hidden.
        if (fd < 0 && (errno == ENOSYS || errno == EPERM)) break;  // no openat2 here
      } else {
        fd = WalkBeneath(root, c.path, c.flags | O_CLOEXEC, 0666);
      }
      int e = answer(fd);
      EXPECT_EQ(c.error, e) << std::strerror(e);
      if (std::string(c.path) == "dangling" && c.error == 0) {
        EXPECT_TRUE(dir.Exists("sub/new.txt"));
      }
    }
  }
  ::close(root);
  EXPECT_EQ("a", dir.Read("a.txt"));
}

}  // namespace
}  // namespace zh
