/*
 * Checks the memory drive against the POSIX one by running the same calls on both. The fixture
 * fills a temporary directory and the memory drive alike, and Both puts a question to each,
 * compares the answers and the file lists left behind, and returns the real answer. Each test then
 * compares that answer with a literal, so the expected text is checked against the real drive as
 * well. Locking is tested on the memory drive alone.
 */
#include "support/memory_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/posix.h"
#include "support/temp_dir.h"

namespace zh::test {
namespace {

// The same tree on the real drive and in memory: each question is put to
// both, and the memory drive must answer as the real one does.
class MemoryFileSystemTest : public ::testing::Test {
 protected:
  MemoryFileSystemTest() : real_(NewPosixFileSystem(dir_.path())) {}

  // Each file holds its own path as its bytes, so what is read back shows which file was reached
  // and how long it is.
  void Given(const std::vector<std::string>& files) {
    for (const std::string& f : files) {
      dir_.Write(f, f);
      memory_.Write(f, f);
    }
  }
  void ReadOnly(const std::string& rel) {
    dir_.Chmod(rel, 0444);
    memory_.SetReadOnly(rel);
  }
  // What ask gives on the real drive; the memory drive must give the same.
  std::string Both(const std::function<std::string(FileSystem&)>& ask) {
    // The question runs twice, once for each drive, so it must not keep state from the first run.
    // Comparing the files afterwards catches a call that answers alike but changes the trees
    // differently.
    std::string real = ask(*real_);
    EXPECT_EQ(real, ask(memory_)) << "the memory drive answers otherwise";
    EXPECT_EQ(dir_.Files(), memory_.Files()) << "the trees differ after it";
    return real;
  }

  TempDir dir_;
  std::unique_ptr<FileSystem> real_;
  MemoryFileSystem memory_;
};

// Results without a name of their own all become "Other", so Both cannot tell two of those apart.
std::string Name(OsResult r) {
  switch (r) {
    case OsResult::Ok:
      return "Ok";
    case OsResult::NotFound:
      return "NotFound";
    case OsResult::PathNotFound:
      return "PathNotFound";
    case OsResult::AccessDenied:
      return "AccessDenied";
    case OsResult::NoDrive:
      return "NoDrive";
    default:
      return "Other";
  }
}

// Gives the spelling stored in the directory, not the one asked for, which shows which of several
// candidates won.
std::string LookedUp(FileSystem& fs, const std::string& name) {
  DirEntry entry;
  OsResult r = fs.Lookup(name, entry);
  return r == OsResult::Ok ? entry.name : Name(r);
}

TEST_F(MemoryFileSystemTest, NamesAreFoundWithoutRegardToCase) {
  // The pairs that differ only in case need a disk that keeps both. "x.HSC" equals neither x.hsc
  // nor X.HSC, so byte order decides, and 'X' comes before 'x'.
  Given({"TRACKS/OVAL.TXT", "Tracks/hill.txt", "b.txt", "B.TXT", "x.hsc", "X.HSC"});
  static const struct {
    const char* name;
    const char* found;  // the entry's own spelling, or the refusal
  } cases[] = {
      {"C:\\tracks\\oval.txt", "OVAL.TXT"},
      // TRACKS holds no HILL.TXT, so the other spelling of the folder does.
      {"C:\\TRACKS\\HILL.TXT", "hill.txt"},
      {"C:\\b.txt", "b.txt"},  // the spelling given first
      {"C:\\B.txt", "B.TXT"},  // then the others in byte order
      {"C:\\x.HSC", "X.HSC"},
      {"C:\\Tracks", "Tracks"},
      {"C:\\TRACKS\\NONE.TXT", "NotFound"},
      {"C:\\NODIR\\OVAL.TXT", "PathNotFound"},
      {"C:\\b.txt\\OVAL.TXT", "PathNotFound"},
      {"D:\\b.txt", "NoDrive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.found, Both([&](FileSystem& fs) { return LookedUp(fs, c.name); })) << c.name;
  }
}

TEST_F(MemoryFileSystemTest, CreateNamesInUpperCaseAndKeepsWhatExists) {
  // Oval.txt is there in mixed case, so creating OVAL.TXT must give Ok and add nothing; a second
  // file on one drive only would show in the comparison of the trees.
  Given({"Oval.txt", "TRACKS/A.TXT"});
  static const struct {
    const char* name;
    const char* result;
  } cases[] = {
      {"C:\\new.hsc", "Ok"},
      {"C:\\OVAL.TXT", "Ok"},  // no second spelling
      {"C:\\tracks\\b.hsc", "Ok"},
      {"C:\\NODIR\\C.HSC", "PathNotFound"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, Both([&](FileSystem& fs) { return Name(fs.Create(c.name)); })) << c.name;
  }
  // Exists goes by the exact spelling, so these two lines prove the upper case, also for a file
  // made in a folder that was asked for in lower case.
  EXPECT_TRUE(memory_.Exists("NEW.HSC"));
  EXPECT_TRUE(memory_.Exists("TRACKS/B.HSC"));
}

TEST_F(MemoryFileSystemTest, WritesReadsAndCuts) {
  // The file starts as the five bytes "T.HSC".
  Given({"T.HSC"});
  std::string read = Both([](FileSystem& fs) {
    Handle h;
    if (fs.Open("C:\\t.hsc", Access::ReadWrite, h) != OsResult::Ok) return std::string("no");
    std::size_t n = 0;
    fs.Write(h, 8, "abc", 3, n);  // past the end: the gap reads as zeros
    // The write has made the file 11 bytes long, so this cuts off the "c".
    fs.SetLength(h, 10);
    std::int64_t length = 0;
    fs.Length(h, length);
    char buf[16] = {};
    std::size_t got = 0;
    // Bytes 3 to 9 are left to read: "SC", three zeros and "ab", seven in all although the buffer
    // has room for 16.
    fs.Read(h, 3, buf, sizeof buf, got);
    fs.Close(h);
    return std::to_string(length) + ":" + std::string(buf, got);
  });
  // The length 10 is given because the text holds zeros and would otherwise end at the first:
  // three characters for "10:" and seven read.
  EXPECT_EQ(std::string("10:SC\0\0\0ab", 10), read);
}

TEST_F(MemoryFileSystemTest, ReadOnlyFilesAndDirectoriesRefuseWriting) {
  Given({"RO.TXT", "TRACKS/A.TXT"});
  ReadOnly("RO.TXT");
  EXPECT_EQ("AccessDenied AccessDenied Ok AccessDenied AccessDenied", Both([](FileSystem& fs) {
              Handle h;
              std::string s = Name(fs.Open("C:\\RO.TXT", Access::Write, h)) + " ";
              s += Name(fs.Remove("C:\\ro.txt")) + " ";
              OsResult r = fs.Open("C:\\RO.TXT", Access::Read, h);
              // Only a successful open sets the handle, so only then may it be closed.
              if (r == OsResult::Ok) fs.Close(h);
              s += Name(r) + " ";
              s += Name(fs.Open("C:\\TRACKS", Access::Write, h)) + " ";
              return s + Name(fs.Remove("C:\\TRACKS"));
            }));
}

TEST_F(MemoryFileSystemTest, ARemovedFileStaysReadableThroughItsHandle) {
  Given({"A.TXT"});
  EXPECT_EQ("Ok A.TXT NotFound", Both([](FileSystem& fs) {
              Handle h;
              fs.Open("C:\\A.TXT", Access::Read, h);
              // The handle is opened first and the file removed under another spelling. The five
              // bytes must still come through the handle, while a new lookup by name fails.
              std::string s = Name(fs.Remove("C:\\a.txt")) + " ";
              char buf[8];
              std::size_t got = 0;
              fs.Read(h, 0, buf, sizeof buf, got);
              fs.Close(h);
              return s + std::string(buf, got) + " " + LookedUp(fs, "C:\\A.TXT");
            }));
}

TEST_F(MemoryFileSystemTest, DirectoriesListTheirEntries) {
  Given({"TRACKS/A.TXT", "TRACKS/Sub/B.TXT", "c.txt"});
  EXPECT_EQ("A.TXT f, Sub d, .. TRACKS TRACKS d, c.txt f, ", Both([](FileSystem& fs) {
              std::string s;
              auto list = [&](Handle dir) {
                std::vector<DirEntry> entries;
                fs.ReadDirectory(dir, entries);
                // A real directory lists its entries in no fixed order and the memory drive in the
                // order of making, so both are sorted. Upper case comes first, which puts TRACKS
                // before c.txt.
                std::sort(entries.begin(), entries.end(),
                          [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
                for (const DirEntry& e : entries)
                  s += e.name + (e.kind == EntryKind::Directory ? " d, " : " f, ");
              };
              Handle root, tracks, up;
              fs.OpenDirectory("C:\\tracks", tracks);
              list(tracks);
              // ".." leads back up, to a directory whose identity is the root's.
              fs.OpenSubdirectory(tracks, "..", up);
              fs.OpenDirectory("C:\\", root);
              std::uint64_t d1, i1, d2, i2;
              fs.DirectoryIdentity(up, d1, i1);
              fs.DirectoryIdentity(root, d2, i2);
              s += d1 == d2 && i1 == i2 ? ".. " : "elsewhere ";
              std::string real;
              fs.RealPath(tracks, real);
              // Only the last name is compared, as the part above it differs between the temporary
              // directory and "/memory".
              s += real.substr(real.rfind('/') + 1) + " ";
              list(up);
              fs.CloseDirectory(up);
              fs.CloseDirectory(root);
              fs.CloseDirectory(tracks);
              return s;
            }));
  // The three handles were closed inside the question, so a directory left in the table would show
  // here.
  EXPECT_EQ(0, memory_.open_handles());
}

TEST(MemoryFileSystemLockTest, TheDriveHeldElsewhereIsASharingViolation) {
  MemoryFileSystem memory;
  EXPECT_EQ(OsResult::Ok, memory.LockDrive(0));
  EXPECT_TRUE(memory.locked);
  // The lock is released first, so that locked being false at the end shows that the refused call
  // did not set it.
  memory.UnlockDrive();
  memory.held_elsewhere = true;
  EXPECT_EQ(OsResult::SharingViolation, memory.LockDrive(0));
  EXPECT_FALSE(memory.locked);
}

}  // namespace
}  // namespace zh::test
