#include "services/tree_listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix.h"
#include "support/file_system_wrapper.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

// How the reader for other threads disturbs the walk: one read in so many
// sleeps a while; or one in so many throws bad_alloc in the middle (0:
// none), on the walk's own thread too, or else on the threads alone, the
// first read of a thread among them, which the walk's own reads wait for.
struct Disturbance {
  int sleep_in = 0;
  int throw_in = 0;
  bool throw_on_the_walk = false;
};

// A tree handed on as it is, whose reader for other threads counts the
// folders it reads and fails those whose path holds refused.
class CountingTree final : public test::DirectoryTreeWrapper {
 public:
  explicit CountingTree(DirectoryTree& tree, std::string refused = {},
                        Disturbance disturbance = {})
      : test::DirectoryTreeWrapper(tree), refused_(std::move(refused)), disturbance_(disturbance) {}

  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override {
    ++read_by_the_walk;
    return test::DirectoryTreeWrapper::ReadEntries(dir, receiver);
  }
  std::unique_ptr<DirectoryReader> ReaderBelow(Handle dir) override {
    std::unique_ptr<DirectoryReader> reader = test::DirectoryTreeWrapper::ReaderBelow(dir);
    if (!reader) return nullptr;
    return std::make_unique<Reader>(std::move(reader), *this);
  }

  int read_by_the_walk = 0;
  std::atomic<int> read_aside{0};
  std::atomic<int> thrown{0};

 private:
  class Reader final : public test::DirectoryReaderWrapper {
   public:
    Reader(std::unique_ptr<DirectoryReader> reader, CountingTree& tree)
        : DirectoryReaderWrapper(std::move(reader)), tree_(tree) {}
    OsResult Read(const std::string& path, std::uint64_t listed_inode, std::uint64_t device_above,
                  Receiver& receiver, std::uint64_t& device, std::uint64_t& inode) override {
      int n = ++tree_.read_aside;
      if (!tree_.refused_.empty() && path.find(tree_.refused_) != std::string::npos)
        return OsResult::NoHandles;
      const Disturbance& d = tree_.disturbance_;
      // Spread over the reads, whichever thread makes them.
      unsigned mixed = static_cast<unsigned>(n) * 2654435761u;
      if (d.sleep_in != 0 && mixed % static_cast<unsigned>(d.sleep_in) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(mixed % 700));
      bool fails = false;
      if (d.throw_in != 0 && d.throw_on_the_walk) {
        fails = (mixed >> 8) % static_cast<unsigned>(d.throw_in) == 0;
      } else if (d.throw_in != 0 && std::this_thread::get_id() != tree_.walk_) {
        fails = tree_.read_by_threads_++ % d.throw_in == 0;
      } else if (d.throw_in != 0) {
        auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tree_.thrown.load() == 0 && std::chrono::steady_clock::now() < patience)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!fails)
        return DirectoryReaderWrapper::Read(path, listed_inode, device_above, receiver, device, inode);
      // After a few entries, or at the end of a folder with fewer.
      struct Failing final : Receiver {
        Failing(Receiver& to, int after) : to(to), after(after) {}
        void Take(std::string_view name, EntryKind kind, bool link, std::uint64_t inode) override {
          if (after-- == 0) throw std::bad_alloc();
          to.Take(name, kind, link, inode);
        }
        Receiver& to;
        int after;
      } failing(receiver, n % 3);
      ++tree_.thrown;
      DirectoryReaderWrapper::Read(path, listed_inode, device_above, failing, device, inode);
      throw std::bad_alloc();
    }

   private:
    CountingTree& tree_;
  };

  std::string refused_;
  Disturbance disturbance_;
  const std::thread::id walk_ = std::this_thread::get_id();
  std::atomic<int> read_by_threads_{0};
};

// A walk of the tree at root: what it answers, and the listing's bytes
// and whether it was written.
OsResult Walk(DirectoryTree& tree, const WalkAhead& ahead, std::string& bytes, bool& written) {
  Handle root;
  EXPECT_EQ(OsResult::Ok, tree.OpenDirectory(tree.CurrentDirectory(), root));
  ListingWriter out = [&](std::int64_t, const char* data, std::size_t count,
                          std::size_t& taken) {
    bytes.append(data, count);
    taken = count;
    return OsResult::Ok;
  };
  written = false;
  return ListTree(tree, OwnedDirectory(tree, root), &out, "*.TXT", nullptr, &written, ahead);
}

// The listing's bytes of a walk of the tree at root.
std::string Listing(DirectoryTree& tree, const WalkAhead& ahead) {
  std::string bytes;
  bool written = false;
  EXPECT_EQ(OsResult::Ok, Walk(tree, ahead, bytes, written));
  EXPECT_TRUE(written);
  return bytes;
}

constexpr WalkAhead kSequential{std::numeric_limits<std::size_t>::max(), 0, 0};

// A tree of random folders and files below dir: names in mixed case that
// sort differently upper-cased, hidden ones, names DOS cannot hold, chains
// deeper than the walk holds open, and symbolic links: into the tree, to
// its own ancestors, to a folder outside (twice), dangling, and to files.
void MakeTree(const test::TempDir& dir, const test::TempDir& outside, unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> names = {"a",   "B",     "b",    "Zed",   "_x",  "m~1", "lower",
                                          "UP",  "Tracks", "a.b", ".hid", "q?", "x y", "10",
                                          "9",   "Ab",    "aB",   "TRACKS"};
  std::vector<std::string> folders = {""};
  for (int i = 0; i < 400; ++i) {
    const std::string& parent = folders[pick(folders.size())];
    std::string path = (parent.empty() ? "" : parent + "/") + names[pick(names.size())] +
                       std::to_string(pick(3));
    dir.MakeDir(path);
    folders.push_back(path);
  }
  // Chains of 40 below a few folders.
  for (int c = 0; c < 3; ++c) {
    std::string path = folders[pick(folders.size())];
    for (int depth = 0; depth < 40; ++depth) {
      path += (path.empty() ? "" : "/") + std::string(depth % 2 ? "d" : "D") + std::to_string(depth);
      dir.MakeDir(path);
      folders.push_back(path);
    }
  }
  for (int i = 0; i < 1500; ++i) {
    const std::string& folder = folders[pick(folders.size())];
    std::string name = names[pick(names.size())] + std::to_string(i % 7);
    const char* kinds[] = {".txt", ".TXT", ".Txt", ".dat", ".txt.bak", ""};
    dir.Write((folder.empty() ? "" : folder + "/") + name + kinds[pick(6)], "x");
  }
  outside.Write("pack/TRACKS/far.txt", "x");
  outside.Write("pack/deep/er/near.txt", "x");
  for (int i = 0; i < 60; ++i) {
    const std::string& folder = folders[pick(folders.size())];
    std::string at = dir.Abs((folder.empty() ? "" : folder + "/") + "link" + std::to_string(i));
    std::string target;
    switch (pick(5)) {
      case 0: target = dir.Abs(folders[pick(folders.size())]); break;  // into the tree or up
      case 1: target = outside.Abs(i % 2 ? "pack" : "pack/deep"); break;
      case 2: target = dir.Abs("none"); break;
      case 3: target = ".."; break;
      default: target = dir.path(); break;
    }
    if (i % 10 == 9) at += ".txt";  // a link listed as a file when it leads to one
    ASSERT_EQ(0, ::symlink(target.c_str(), at.c_str())) << at;
  }
}

// Folders read ahead on other threads give the listing of the walk alone,
// byte for byte, however the look-ahead is set and when it starts, on
// trees of links, loops and chains deeper than the folders held open.
TEST(TreeListingTest, ReadingAheadListsAsTheWalkAlone) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::TempDir dir;
    test::TempDir outside;
    MakeTree(dir, outside, seed);
    std::unique_ptr<FileSystem> fs = NewPosixFileSystem(dir.path());
    const std::string alone = Listing(*fs, kSequential);
    ASSERT_GT(alone.size(), 1000u);
    for (WalkAhead ahead : {WalkAhead{1, 8, 256}, WalkAhead{1, 3, 1}, WalkAhead{7, 2, 3},
                            WalkAhead{100, 8, 16}}) {
      SCOPED_TRACE("after " + std::to_string(ahead.after_folders) + ", threads " +
                   std::to_string(ahead.threads) + ", window " + std::to_string(ahead.window));
      CountingTree counted(*fs);
      EXPECT_EQ(alone, Listing(counted, ahead));
      // Folders were read aside; most of them when it starts at once.
      EXPECT_GT(counted.read_aside.load(), 0);
      if (ahead.after_folders == 1) {
        EXPECT_GT(counted.read_aside.load(), 3 * counted.read_by_the_walk);
      }
    }
  }
}

// A folder the reader fails (no descriptor left on its thread) is read by
// the walk itself, with what is below it, and listed the same.
TEST(TreeListingTest, AFolderNotReadAheadIsReadByTheWalk) {
  test::TempDir dir;
  test::TempDir outside;
  MakeTree(dir, outside, 4);
  std::unique_ptr<FileSystem> fs = NewPosixFileSystem(dir.path());
  const std::string alone = Listing(*fs, kSequential);
  for (const char* refused : {"a", "D1", "/"}) {
    SCOPED_TRACE(refused);
    CountingTree counted(*fs, refused);
    EXPECT_EQ(alone, Listing(counted, WalkAhead{1, 4, 8}));
    EXPECT_GT(counted.read_aside.load(), 0);
  }
}

// However the threads interleave (reads that take a while, at random), the
// listing is the walk's alone, with one thread or many, a window of one
// folder or of many.
TEST(TreeListingTest, ReadingAheadListsAsTheWalkAloneHoweverTheThreadsInterleave) {
  test::TempDir dir;
  test::TempDir outside;
  MakeTree(dir, outside, 5);
  std::unique_ptr<FileSystem> fs = NewPosixFileSystem(dir.path());
  const std::string alone = Listing(*fs, kSequential);
  for (std::size_t threads : {1, 2, 4, 8}) {
    for (std::size_t window : {1, 3, 32}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", window " + std::to_string(window));
      CountingTree counted(*fs, {}, Disturbance{3, 0, false});
      EXPECT_EQ(alone, Listing(counted, WalkAhead{1, threads, window}));
      EXPECT_GT(counted.read_aside.load(), 0);
    }
  }
}

// A thread that runs out of memory in the middle of a folder leaves it to
// the walk, which lists it as it lists the rest; out of memory on the
// walk's own thread, the walk fails as a run fails for no memory, its
// threads stopped and joined.
TEST(TreeListingTest, NoMemoryOnAThreadLeavesItsFolderToTheWalk) {
  test::TempDir dir;
  test::TempDir outside;
  MakeTree(dir, outside, 6);
  std::unique_ptr<FileSystem> fs = NewPosixFileSystem(dir.path());
  const std::string alone = Listing(*fs, kSequential);
  for (std::size_t threads : {1, 3, 8}) {
    for (std::size_t window : {1, 16}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", window " + std::to_string(window));
      CountingTree counted(*fs, {}, Disturbance{4, 25, false});
      EXPECT_EQ(alone, Listing(counted, WalkAhead{1, threads, window}));
      EXPECT_GT(counted.thrown.load(), 0);
    }
  }
  CountingTree counted(*fs, {}, Disturbance{0, 1, true});
  EXPECT_THROW(Listing(counted, WalkAhead{1, 4, 8}), std::bad_alloc);
}

// A tree whose folder BAD answers one result to one of the walk's calls
// (its open, the read of its entries, its identity), and to every read of
// it on another thread.
class RefusingTree final : public test::DirectoryTreeWrapper {
 public:
  enum class Call { Open, Read, Identity };
  RefusingTree(DirectoryTree& tree, Call call, OsResult result)
      : test::DirectoryTreeWrapper(tree), call_(call), result_(result) {}

  OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) override {
    if (entry == "BAD" && call_ == Call::Open) return result_;
    OsResult r = test::DirectoryTreeWrapper::OpenSubdirectory(parent, entry, dir);
    if (r == OsResult::Ok && entry == "BAD") bad_ = dir;
    return r;
  }
  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override {
    if (dir == bad_ && call_ == Call::Read) return result_;
    return test::DirectoryTreeWrapper::ReadEntries(dir, receiver);
  }
  OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) override {
    if (dir == bad_ && call_ == Call::Identity) return result_;
    return test::DirectoryTreeWrapper::DirectoryIdentity(dir, device, inode);
  }
  void CloseDirectory(Handle dir) override {
    if (dir == bad_) bad_ = -1;
    test::DirectoryTreeWrapper::CloseDirectory(dir);
  }
  std::unique_ptr<DirectoryReader> ReaderBelow(Handle dir) override {
    std::unique_ptr<DirectoryReader> reader = test::DirectoryTreeWrapper::ReaderBelow(dir);
    if (!reader) return nullptr;
    return std::make_unique<Reader>(std::move(reader), *this);
  }

  std::atomic<int> read_aside{0};  // reads of BAD on the reader

 private:
  class Reader final : public test::DirectoryReaderWrapper {
   public:
    Reader(std::unique_ptr<DirectoryReader> reader, RefusingTree& tree)
        : DirectoryReaderWrapper(std::move(reader)), tree_(tree) {}
    OsResult Read(const std::string& path, std::uint64_t listed_inode, std::uint64_t device_above,
                  Receiver& receiver, std::uint64_t& device, std::uint64_t& inode) override {
      if (path == "BAD") {
        ++tree_.read_aside;
        return tree_.result_;
      }
      return DirectoryReaderWrapper::Read(path, listed_inode, device_above, receiver, device, inode);
    }

   private:
    RefusingTree& tree_;
  };

  const Call call_;
  const OsResult result_;
  Handle bad_ = -1;
};

// What the system answers for a folder: no permission, or no folder there
// (gone, or no longer a folder), passes over it as a DOS listing does; any
// other answer (an I/O error, no memory or descriptors, one not known)
// stops the walk with that answer, as the walk alone and reading ahead.
TEST(TreeListingTest, AFolderThatCannotBeReadIsPassedOverOnlyWhenRefusedOrGone) {
  test::TempDir dir;
  for (const char* file : {"T.TXT", "A/T.TXT", "BAD/T.TXT", "BAD/IN/T.TXT", "C/T.TXT", "C/D/T.TXT"})
    dir.Write(file, "x");
  std::unique_ptr<FileSystem> fs = NewPosixFileSystem(dir.path());
  const std::string without_bad =
      "C:\\T.TXT\r\nC:\\A\\T.TXT\r\nC:\\C\\T.TXT\r\nC:\\C\\D\\T.TXT\r\n";
  const struct {
    OsResult result;
    bool passed_over;
  } answers[] = {
      {OsResult::AccessDenied, true},      {OsResult::NotFound, true},
      {OsResult::PathNotFound, true},      {OsResult::IoError, false},
      {OsResult::NoMemory, false},         {OsResult::NoHandles, false},
      {OsResult::SharingViolation, false}, {OsResult::Other, false},
  };
  using Call = RefusingTree::Call;
  for (const auto& answer : answers) {
    for (Call call : {Call::Open, Call::Read, Call::Identity}) {
      for (bool ahead : {false, true}) {
        SCOPED_TRACE("answer " + std::to_string(static_cast<int>(answer.result)) + ", call " +
                     std::to_string(static_cast<int>(call)) + (ahead ? ", read ahead" : ""));
        RefusingTree tree(*fs, call, answer.result);
        std::string bytes;
        bool written = false;
        OsResult listed = Walk(tree, ahead ? WalkAhead{1, 4, 8} : kSequential, bytes, written);
        if (answer.passed_over) {
          EXPECT_EQ(OsResult::Ok, listed);
          EXPECT_TRUE(written);
          EXPECT_EQ(without_bad, bytes);
        } else {
          EXPECT_EQ(answer.result, listed);
        }
        if (ahead) {
          EXPECT_GT(tree.read_aside.load(), 0);
        }
      }
    }
  }
}

// A small tree starts no thread and asks for no reader.
TEST(TreeListingTest, ASmallTreeIsWalkedAlone) {
  test::TempDir dir;
  for (int i = 0; i < 50; ++i) dir.Write("F" + std::to_string(i) + "/T.TXT", "x");
  std::unique_ptr<FileSystem> fs = NewPosixFileSystem(dir.path());
  CountingTree counted(*fs);
  std::string listing = Listing(counted, WalkAhead());
  EXPECT_EQ(0, counted.read_aside.load());
  EXPECT_EQ(51, counted.read_by_the_walk);
  EXPECT_EQ(listing, Listing(*fs, kSequential));
}

}  // namespace
}  // namespace zh
