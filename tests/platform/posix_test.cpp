#include "platform/posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/entry_point.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace zh {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystemTest() : fs_(NewPosixFileSystem(dir_.path())) {}

  // The content of the file that opening name finds, or "<result>".
  std::string OpenedContent(const std::string& name, Access access = Access::Read) {
    Handle h;
    OsResult r = fs_->Open(name, access, h);
    if (r != OsResult::Ok) return "<" + std::to_string(static_cast<int>(r)) + ">";
    char buf[64];
    std::size_t got = 0;
    fs_->Read(h, 0, buf, sizeof buf, got);
    fs_->Close(h);
    return std::string(buf, got);
  }

  test::TempDir dir_;
  std::unique_ptr<FileSystem> fs_;
};

TEST_F(PosixFileSystemTest, NamesResolveWithoutRegardToCase) {
  dir_.Write("tracks/oval.txt", "oval");
  dir_.Write("Tracks/hill.txt", "hill");
  dir_.Write("TRACKS/oval.txt", "OVAL");
  // The exact spelling first, then the others in byte order, and the first
  // that holds the rest of the name wins.
  EXPECT_EQ("OVAL", OpenedContent("C:\\TRACKS\\OVAL.TXT"));
  EXPECT_EQ("oval", OpenedContent("C:\\tracks\\oval.txt"));
  EXPECT_EQ("hill", OpenedContent("C:\\TRACKS\\HILL.TXT"));
  EXPECT_EQ("<" + std::to_string(static_cast<int>(OsResult::NotFound)) + ">",
            OpenedContent("C:\\TRACKS\\NONE.TXT"));
  EXPECT_EQ("<" + std::to_string(static_cast<int>(OsResult::PathNotFound)) + ">",
            OpenedContent("C:\\NODIR\\OVAL.TXT"));
}

// Bytes that come in pieces, from a writer that sends each once the last
// has been read (or the reader has returned): Read goes on until it has
// them all or the data ends, ReadSome gives what came.
TEST_F(PosixFileSystemTest, ReadGoesOnAfterAShortRead) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "Read" : "ReadSome");
    int pipe_ends[2];
    ASSERT_EQ(0, ::pipe(pipe_ends));
    std::atomic<bool> returned{false};
    std::thread writer([&] {
      for (const char* piece : {"abc", "defg", "hi"}) {
        EXPECT_TRUE(test::Eventually([&] {
          int unread = -1;
          return returned || (::ioctl(pipe_ends[0], FIONREAD, &unread) == 0 && unread == 0);
        }));
        EXPECT_EQ(static_cast<ssize_t>(std::strlen(piece)),
                  ::write(pipe_ends[1], piece, std::strlen(piece)));
      }
      ::close(pipe_ends[1]);
    });
    char buf[16];
    std::size_t got = 0;
    OsResult r = whole ? fs_->Read(pipe_ends[0], 0, buf, sizeof buf, got)
                       : fs_->ReadSome(pipe_ends[0], 0, buf, sizeof buf, got);
    returned = true;
    EXPECT_EQ(OsResult::Ok, r);
    EXPECT_EQ(whole ? "abcdefghi" : "abc", std::string(buf, got));
    writer.join();
    ::close(pipe_ends[0]);
  }
}

TEST_F(PosixFileSystemTest, NewFilesAreNamedInUpperCase) {
  dir_.MakeDir("tracks");
  ASSERT_EQ(OsResult::Ok, fs_->Create("C:\\Tracks\\Oval.hsc"));
  EXPECT_TRUE(dir_.Exists("tracks/OVAL.HSC"));
  // An existing file of another case is the same file: nothing new is made.
  dir_.Write("tracks/hill.hsc", "x");
  ASSERT_EQ(OsResult::Ok, fs_->Create("C:\\TRACKS\\HILL.HSC"));
  EXPECT_EQ((std::vector<std::string>{"tracks/OVAL.HSC", "tracks/hill.hsc"}), dir_.Files());
  EXPECT_EQ(OsResult::PathNotFound, fs_->Create("C:\\NODIR\\X.HSC"));
}

// A file rewritten whole: the new content takes the name as spelt on disk,
// with the old permissions, through the handle too; what was left aside
// goes without being written through. A link or a second name is not
// parted from the file, and a read-only file is refused.
TEST_F(PosixFileSystemTest, RewriteGivesTheNameTheNewFileWhole) {
  dir_.Write("tracks/cote.hsc", "old");
  dir_.Chmod("tracks/cote.hsc", 0640);
  dir_.Write("other.txt", "keep");
  ASSERT_EQ(0, ::symlink("../other.txt", dir_.Abs("tracks/COTE.HS$").c_str()));
  Handle h;
  ASSERT_EQ(OsResult::Ok, fs_->Open("C:\\TRACKS\\COTE.hsc", Access::ReadWrite, h));
  bool replaced = false;
  EXPECT_EQ(OsResult::Ok, fs_->Rewrite("C:\\TRACKS\\COTE.hsc", "COTE.HS$", h, "new", 3, replaced));
  EXPECT_TRUE(replaced);
  char buffer[8];
  std::size_t got = 0;
  EXPECT_EQ(OsResult::Ok, fs_->Read(h, 0, buffer, sizeof buffer, got));
  EXPECT_EQ("new", std::string(buffer, got));
  fs_->Close(h);
  EXPECT_EQ((std::vector<std::string>{"other.txt", "tracks/cote.hsc"}), dir_.Files());
  EXPECT_EQ("new", dir_.Read("tracks/cote.hsc"));
  EXPECT_EQ("keep", dir_.Read("other.txt"));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir_.Abs("tracks/cote.hsc").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);

  ASSERT_EQ(0, ::symlink("cote.hsc", dir_.Abs("tracks/LINK.HSC").c_str()));
  ASSERT_EQ(0, ::link(dir_.Abs("other.txt").c_str(), dir_.Abs("tracks/TWIN.HSC").c_str()));
  dir_.Write("tracks/RO.HSC", "old");
  dir_.Chmod("tracks/RO.HSC", 0444);
  const struct {
    const char* name;
    OsResult answer;
  } refused[] = {{"C:\\TRACKS\\LINK.HSC", OsResult::Linked},
                 {"C:\\TRACKS\\TWIN.HSC", OsResult::Linked},
                 {"C:\\TRACKS\\RO.HSC", OsResult::AccessDenied}};
  for (const auto& r : refused) {
    ASSERT_EQ(OsResult::Ok, fs_->Open(r.name, Access::Read, h));
    EXPECT_EQ(r.answer, fs_->Rewrite(r.name, "X.HS$", h, "new", 3, replaced)) << r.name;
    EXPECT_FALSE(replaced) << r.name;
    fs_->Close(h);
  }
  EXPECT_EQ("new", dir_.Read("tracks/cote.hsc"));
  EXPECT_EQ("keep", dir_.Read("tracks/TWIN.HSC"));
  EXPECT_EQ("old", dir_.Read("tracks/RO.HSC"));
  EXPECT_FALSE(dir_.Exists("tracks/X.HS$"));
}

TEST_F(PosixFileSystemTest, FileWithoutWriteBitsIsReadOnlyForEveryone) {
  dir_.Write("ro.txt", "x");
  dir_.Chmod("ro.txt", 0444);
  Handle h;
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\RO.TXT", Access::Write, h));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\RO.TXT", Access::ReadWrite, h));
  ASSERT_EQ(OsResult::Ok, fs_->Open("C:\\RO.TXT", Access::Read, h));
  fs_->Close(h);
  EXPECT_EQ(OsResult::AccessDenied, fs_->Remove("C:\\RO.TXT"));
  EXPECT_TRUE(dir_.Exists("ro.txt"));
}

// A file system keeps the names of the folders it has read; whatever the
// run or another program changes, a name opens what a fresh look at the
// disk finds. Steps in order on one file system, each checked against a
// new one.
TEST_F(PosixFileSystemTest, NamesReadBeforeFindWhatAFreshLookFinds) {
  dir_.Write("TRACKS/oval.txt", "oval");
  dir_.Write("TRACKS/hill.txt", "hill");
  dir_.Write("TRACKS/ring.txt", "ring");
  dir_.Write("TRACKS/Ring.txt", "Ring");
  dir_.Write("tracks/cote.txt", "cote");
  dir_.Write("lower/oval.txt", "lower oval");
  dir_.Write("lower/ring.txt", "lower ring");
  // Folders changed in the last two seconds are read again at every use;
  // these are to be kept. Only time makes them old: a pause, longer than
  // the longest settling time (file systems whose clocks are not known).
  ::usleep(2'100'000);
  const std::string not_found = "<" + std::to_string(static_cast<int>(OsResult::NotFound)) + ">";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string name, content;
  };
  const Step steps[] = {
      {"read the folder", nullptr, "C:\\TRACKS\\OVAL.TXT", "oval"},
      {"twins in byte order", nullptr, "C:\\TRACKS\\RING.TXT", "Ring"},
      {"the exact spelling first", nullptr, "C:\\TRACKS\\ring.txt", "ring"},
      {"a twin folder", nullptr, "C:\\TRACKS\\COTE.TXT", "cote"},
      {"none", nullptr, "C:\\TRACKS\\NONE.TXT", not_found},
      {"created by the run", [&] { ASSERT_EQ(OsResult::Ok, fs_->Create("C:\\TRACKS\\New.hsc")); },
       "C:\\TRACKS\\new.hsc", ""},
      {"removed by the run", [&] { ASSERT_EQ(OsResult::Ok, fs_->Remove("C:\\TRACKS\\RING.TXT")); },
       "C:\\TRACKS\\RING.TXT", "ring"},
      {"a twin made behind it", [&] { dir_.Write("TRACKS/Oval.txt", "Oval"); },
       "C:\\TRACKS\\OVAL.TXT", "Oval"},
      {"renamed behind it",
       [&] {
         ASSERT_EQ(
             0, ::rename(dir_.Abs("TRACKS/hill.txt").c_str(), dir_.Abs("TRACKS/HILL.txt").c_str()));
       },
       "C:\\TRACKS\\hill.TXT", "hill"},
      {"the upper-case twin first", [&] { dir_.Write("TRACKS/HILL.TXT", "HILL"); },
       "C:\\TRACKS\\hill.txt", "HILL"},
      {"removed behind it", [&] { ASSERT_EQ(0, ::unlink(dir_.Abs("TRACKS/Oval.txt").c_str())); },
       "C:\\TRACKS\\OVAL.TXT", "oval"},
      {"made behind it", [&] { dir_.Write("TRACKS/none.txt", "none"); }, "C:\\TRACKS\\NONE.TXT",
       "none"},
      {"a folder of another spelling", nullptr, "C:\\LOWER\\OVAL.TXT", "lower oval"},
      {"read in it again", nullptr, "C:\\LOWER\\RING.TXT", "lower ring"},
      {"a twin folder made above it", [&] { dir_.Write("Lower/ring.txt", "Lower ring"); },
       "C:\\LOWER\\RING.TXT", "Lower ring"},
      {"not in the twin folder", nullptr, "C:\\LOWER\\OVAL.TXT", "lower oval"},
  };
  for (const Step& step : steps) {
    if (step.change) step.change();
    EXPECT_EQ(step.content, OpenedContent(step.name)) << step.what;
    // Opening to write looks a folder up its own way: read once, kept later.
    EXPECT_EQ(step.content, OpenedContent(step.name, Access::ReadWrite))
        << step.what << ", to write";
    auto fresh = NewPosixFileSystem(dir_.path());
    std::swap(fresh, fs_);
    EXPECT_EQ(step.content, OpenedContent(step.name)) << step.what << ", a fresh look";
    std::swap(fresh, fs_);
  }
}

// A folder spelt otherwise is held from the first file read in it, while
// the folders about it have just changed: a change made a moment after a
// read is seen by the next one, in the folder that chose the spelling and
// in the folder held. Each step checked against a new file system.
TEST_F(PosixFileSystemTest, ChangesRightAfterAReadAreSeen) {
  dir_.Write("lower/oval.txt", "lower oval");
  dir_.Write("lower/ring.txt", "lower ring");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string name, content;
  };
  const Step steps[] = {
      {"the folder chosen", nullptr, "C:\\LOWER\\OVAL.TXT", "lower oval"},
      {"read in it again", nullptr, "C:\\LOWER\\RING.TXT", "lower ring"},
      {"a twin folder made above it", [&] { dir_.Write("Lower/ring.txt", "Lower ring"); },
       "C:\\LOWER\\RING.TXT", "Lower ring"},
      {"not in the twin folder", nullptr, "C:\\LOWER\\OVAL.TXT", "lower oval"},
      {"made in the twin folder", [&] { dir_.Write("Lower/OVAL.txt", "Lower OVAL"); },
       "C:\\LOWER\\OVAL.TXT", "Lower OVAL"},
      {"a twin made in it", [&] { dir_.Write("Lower/RING.txt", "Lower RING"); },
       "C:\\LOWER\\RING.TXT", "Lower RING"},
      {"the twin folder renamed", [&] {
         ASSERT_EQ(0, ::rename(dir_.Abs("Lower").c_str(), dir_.Abs("gone").c_str()));
       },
       "C:\\LOWER\\RING.TXT", "lower ring"},
  };
  for (const Step& step : steps) {
    if (step.change) step.change();
    EXPECT_EQ(step.content, OpenedContent(step.name)) << step.what;
    auto fresh = NewPosixFileSystem(dir_.path());
    EXPECT_EQ(step.content, [&] {
      std::swap(fresh, fs_);
      std::string content = OpenedContent(step.name);
      std::swap(fresh, fs_);
      return content;
    }()) << step.what << ", a fresh look";
  }
}

// Under a shared hold a folder's names, once found to hold, serve its
// files until the next taking (a folder all in upper case keeps none):
// what changed between two holds (a table a run made, a twin, a removal)
// is what the next one finds, as a fresh look finds it, table read whole
// (ReadWhole) or by Read.
TEST_F(PosixFileSystemTest, NamesHoldForOneSharedHold) {
  dir_.Write("TRACKS/oval.HSC", "oval table");
  dir_.Write("TRACKS/OVAL.TXT", "FNAME Oval");
  dir_.Write("UPPER/RING.HSC", "RING table");
  ::usleep(2'100'000);  // folders to be kept: see NamesReadBeforeFindWhatAFreshLookFinds
  const std::string not_found = "<" + std::to_string(static_cast<int>(OsResult::NotFound)) + ">";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string name, content;
  };
  const Step steps[] = {
      {"read the folder", nullptr, "C:\\TRACKS\\OVAL.hsc", "oval table"},
      {"a file read by the names", nullptr, "C:\\TRACKS\\OVAL.TXT", "FNAME Oval"},
      {"none", nullptr, "C:\\TRACKS\\HILL.hsc", not_found},
      {"made between holds", [&] { dir_.Write("TRACKS/HILL.HSC", "hill table"); },
       "C:\\TRACKS\\HILL.hsc", "hill table"},
      {"an upper-case twin made between holds",
       [&] { dir_.Write("TRACKS/OVAL.HSC", "OVAL table"); }, "C:\\TRACKS\\OVAL.hsc", "OVAL table"},
      {"the exact spelling made between holds", [&] { dir_.Write("TRACKS/OVAL.hsc", "exact"); },
       "C:\\TRACKS\\OVAL.hsc", "exact"},
      {"a folder all in upper case", nullptr, "C:\\UPPER\\RING.hsc", "RING table"},
      {"none in it", nullptr, "C:\\UPPER\\HILL.hsc", not_found},
      {"made in it between holds", [&] { dir_.Write("UPPER/HILL.HSC", "HILL table"); },
       "C:\\UPPER\\HILL.hsc", "HILL table"},
      {"a lower-case twin made in it", [&] { dir_.Write("UPPER/RING.hsc", "ring exact"); },
       "C:\\UPPER\\RING.hsc", "ring exact"},
      {"removed between holds",
       [&] {
         ASSERT_EQ(0, ::unlink(dir_.Abs("TRACKS/OVAL.hsc").c_str()));
         ASSERT_EQ(0, ::unlink(dir_.Abs("TRACKS/OVAL.HSC").c_str()));
       },
       "C:\\TRACKS\\OVAL.hsc", "oval table"},
  };
  auto whole = [&](FileSystem& fs, const std::string& name) {
    Handle h;
    OsResult r = fs.Open(name, Access::Read, h);
    if (r != OsResult::Ok) return "<" + std::to_string(static_cast<int>(r)) + ">";
    std::string data;
    std::int64_t length = -1;
    r = fs.ReadWhole(h, 4096, 1 << 20, data, length);
    fs.Close(h);
    if (r != OsResult::Ok || length != static_cast<std::int64_t>(data.size()))
      return std::string("<bad read>");
    return data;
  };
  for (const Step& step : steps) {
    if (step.change) step.change();
    fs_->HeldShared(true);
    // Twice in one hold: the second by the names found to hold.
    for (int use = 0; use < 2; ++use) {
      EXPECT_EQ(step.content, whole(*fs_, step.name)) << step.what << ", use " << use;
      EXPECT_EQ(step.content, OpenedContent(step.name)) << step.what << ", by Read";
    }
    fs_->HeldShared(false);
    auto fresh = NewPosixFileSystem(dir_.path());
    EXPECT_EQ(step.content, whole(*fresh, step.name)) << step.what << ", a fresh look";
  }
}

// A file is read whole by ReadWhole, up to the most asked, whatever its
// length beside the first read's: shorter, as long, longer; and the same
// by the names of a shared hold, where a short first read ends it.
TEST_F(PosixFileSystemTest, ReadWholeReadsTheWholeFile) {
  for (std::size_t size : {0, 750, 4095, 4096, 4097, 375000}) {
    std::string content(size, 'x');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string file = "T/F" + std::to_string(size) + ".HSC";
    dir_.Write(file, content);
    for (bool held : {false, true}) {
      fs_->HeldShared(held);
      Handle h;
      ASSERT_EQ(OsResult::Ok,
                fs_->Open("C:\\T\\F" + std::to_string(size) + ".hsc", Access::Read, h));
      std::string data = "old";
      std::int64_t length = -1;
      EXPECT_EQ(OsResult::Ok, fs_->ReadWhole(h, 4096, 1 << 20, data, length));
      EXPECT_EQ(content, data) << size << (held ? ", held" : "");
      EXPECT_EQ(static_cast<std::int64_t>(size), length) << size;
      data.clear();
      EXPECT_EQ(OsResult::Ok, fs_->ReadWhole(h, 4096, 1000, data, length));
      EXPECT_EQ(content.substr(0, 1000), data) << size << ", at most 1000";
      EXPECT_EQ(static_cast<std::int64_t>(size), length) << size << ", at most 1000";
      fs_->Close(h);
    }
  }
}

TEST_F(PosixFileSystemTest, EntriesTellWhatTheyAreAndWhatLinksLeadTo) {
  dir_.Write("d/file.txt", "x");
  dir_.MakeDir("d/sub");
  ASSERT_EQ(0, ::symlink("sub", dir_.Abs("d/to-sub").c_str()));
  ASSERT_EQ(0, ::symlink("file.txt", dir_.Abs("d/to-file").c_str()));
  ASSERT_EQ(0, ::symlink("none", dir_.Abs("d/dangling").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir_.Abs("d/fifo").c_str(), 0644));
  // Each read of a directory opened afresh.
  Handle d;
  ASSERT_EQ(OsResult::Ok, fs_->OpenDirectory("C:\\D", d));
  struct Described final : EntryReceiver {
    void Take(std::string_view name, EntryKind kind, bool link) override {
      const char* kinds[] = {"file", "directory", "other"};
      names.push_back(std::string(name) + " " + kinds[static_cast<int>(kind)] +
                      (link ? " link" : ""));
    }
    std::vector<std::string> names;
  } read, kept;
  ASSERT_EQ(OsResult::Ok, fs_->ReadEntries(d, read));
  fs_->CloseDirectory(d);
  ASSERT_EQ(OsResult::Ok, fs_->OpenDirectory("C:\\D", d));
  std::vector<DirEntry> one_by_one;
  ASSERT_EQ(OsResult::Ok, fs_->ReadDirectory(d, one_by_one));
  fs_->CloseDirectory(d);
  for (const DirEntry& e : one_by_one) kept.Take(e.name, e.kind, e.link);
  std::sort(read.names.begin(), read.names.end());
  EXPECT_EQ(
      (std::vector<std::string>{"dangling other link", "fifo other", "file.txt file",
                                "sub directory", "to-file file link", "to-sub directory link"}),
      read.names);
  std::sort(kept.names.begin(), kept.names.end());
  EXPECT_EQ(read.names, kept.names);
}

// A folder that takes several reads of entries, their names of every
// length, so that reads end at every filling of the buffer: each way of
// reading it gives every name, however the last read ended.
TEST_F(PosixFileSystemTest, WideFoldersAreReadWhole) {
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i) {
    names.push_back(std::to_string(i) + "_" +
                    std::string(static_cast<std::size_t>(i * 7 % 250), 'x'));
    dir_.Write("w/wide/" + names.back(), "");
  }
  std::sort(names.begin(), names.end());
  struct Names final : EntryReceiver, DirectoryReader::Receiver {
    void Take(std::string_view name, EntryKind, bool) override { got.emplace_back(name); }
    void Take(std::string_view name, EntryKind, bool, std::uint64_t) override {
      got.emplace_back(name);
    }
    std::vector<std::string> Sorted() {
      std::sort(got.begin(), got.end());
      return got;
    }
    std::vector<std::string> got;
  } by_name, entered, ahead;
  Handle d, w, root;
  ASSERT_EQ(OsResult::Ok, fs_->OpenDirectory("C:\\W\\WIDE", d));
  ASSERT_EQ(OsResult::Ok, fs_->ReadEntries(d, by_name));
  fs_->CloseDirectory(d);
  EXPECT_EQ(names, by_name.Sorted());

  Names above;
  std::uint64_t device = 0, inode = 0;
  ASSERT_EQ(OsResult::Ok, fs_->OpenDirectory("C:\\W", w));
  ASSERT_EQ(OsResult::Ok, fs_->ReadEntries(w, above));
  ASSERT_EQ(OsResult::Ok, fs_->DirectoryIdentity(w, device, inode));
  ASSERT_EQ(OsResult::Ok, fs_->OpenSubdirectory(w, "wide", d));
  ASSERT_EQ(OsResult::Ok, fs_->ReadEntries(d, entered));
  fs_->CloseDirectory(d);
  fs_->CloseDirectory(w);
  EXPECT_EQ(names, entered.Sorted());

  struct stat st;
  ASSERT_EQ(0, ::stat(dir_.Abs("w/wide").c_str(), &st));
  ASSERT_EQ(OsResult::Ok, fs_->OpenDirectory(fs_->CurrentDirectory(), root));
  std::unique_ptr<DirectoryReader> reader = fs_->ReaderBelow(root);
  fs_->CloseDirectory(root);
  ASSERT_TRUE(reader);
  ASSERT_EQ(OsResult::Ok, reader->Read("w/wide", st.st_ino, st.st_dev, ahead, device, inode));
  EXPECT_EQ(names, ahead.Sorted());

  // Names asked in another case are found by the folder's names.
  for (const std::string& name : names) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    DirEntry entry;
    EXPECT_EQ(OsResult::Ok, fs_->Lookup("C:\\W\\WIDE\\" + upper, entry)) << name;
  }
}

// A Lookup's look serves only the Remove or Create that follows it at
// once: after any other call the name is looked up again, and what
// changed in between is seen.
TEST_F(PosixFileSystemTest, ALookServesOnlyTheCallThatFollowsIt) {
  struct Case {
    const char* what;
    std::function<void(FileSystem&)> between;
  };
  const Case cases[] = {
      {"a folder opened and closed",
       [](FileSystem& fs) {
         Handle d;
         if (fs.OpenDirectory("C:\\A", d) == OsResult::Ok) fs.CloseDirectory(d);
       }},
      {"another file's length asked",
       [](FileSystem& fs) {
         Handle h;
         if (fs.Open("C:\\OTHER.TXT", Access::Read, h) != OsResult::Ok) return;
         std::int64_t length;
         fs.Length(h, length);
         fs.Close(h);
       }},
  };
  dir_.Write("OTHER.TXT", "other");
  for (const Case& c : cases) {
    // Removal: the entry looked at is renamed to another spelling.
    dir_.Write("a/X.TXT", "x");
    DirEntry entry;
    ASSERT_EQ(OsResult::Ok, fs_->Lookup("C:\\A\\x.txt", entry)) << c.what;
    ASSERT_EQ(0, ::rename(dir_.Abs("a/X.TXT").c_str(), dir_.Abs("a/x.txt").c_str()));
    c.between(*fs_);
    EXPECT_EQ(OsResult::Ok, fs_->Remove("C:\\A\\x.txt")) << c.what;
    EXPECT_FALSE(dir_.Exists("a/x.txt")) << c.what;
    // Creation: the name missing when looked up is made in another spelling.
    ASSERT_EQ(OsResult::NotFound, fs_->Lookup("C:\\A\\new.txt", entry)) << c.what;
    dir_.Write("a/new.txt", "made");
    c.between(*fs_);
    EXPECT_EQ(OsResult::Ok, fs_->Create("C:\\A\\new.txt")) << c.what;
    EXPECT_FALSE(dir_.Exists("a/NEW.TXT")) << c.what;
    ASSERT_EQ(0, ::unlink(dir_.Abs("a/new.txt").c_str()));
  }
}

// The descriptors the process has open.
int OpenDescriptors() {
  int open = 0;
  for (int fd = 0; fd < 1024; ++fd) open += ::fcntl(fd, F_GETFD) >= 0;
  return open;
}

// A receiver that fails part way (a name it cannot keep) stops the listing
// with nothing of the listing's own left open.
TEST_F(PosixFileSystemTest, ListingStoppedByAThrowLeavesNothingOpen) {
  dir_.Write("d/a.txt", "a");
  dir_.Write("d/b.txt", "b");
  struct Failing final : EntryReceiver {
    void Take(std::string_view, EntryKind, bool) override { throw std::runtime_error("full"); }
  } failing;
  const int before = OpenDescriptors();
  Handle d;
  ASSERT_EQ(OsResult::Ok, fs_->OpenDirectory("C:\\D", d));
  EXPECT_THROW(fs_->ReadEntries(d, failing), std::runtime_error);
  fs_->CloseDirectory(d);
  EXPECT_EQ(before, OpenDescriptors());
}

// Reads on threads of the folder reader, each after every byte of address
// space is taken (`ulimit -v` at what is mapped): in the child, each read
// either lists the folder or throws bad_alloc for its thread's body to
// take, and the process goes on to exit 0. The C library ends a process
// outright where a thread finds no memory to register a destructor of its
// own (a thread_local's).
void ReadOnThreadsWithoutMemory(FileSystem& fs) {
  Handle root;
  if (fs.OpenDirectory(fs.CurrentDirectory(), root) != OsResult::Ok) ::_exit(2);
  std::unique_ptr<DirectoryReader> reader = fs.ReaderBelow(root);
  if (!reader) ::_exit(2);
  struct Ignored final : DirectoryReader::Receiver {
    void Take(std::string_view, EntryKind, bool, std::uint64_t) override {}
  } ignored;
  constexpr int kThreads = 4;
  std::atomic<bool> go{false};
  std::atomic<int> ended{0}, read{0}, no_memory{0};
  for (int i = 0; i < kThreads; ++i) {
    bool started = reader->Start([&] {
      while (!go.load()) std::this_thread::yield();
      std::uint64_t device = 0, inode = 0;
      OsResult r = OsResult::Other;
      Caught caught = CatchAtEntry([&] { r = reader->Read("d", 0, 0, ignored, device, inode); });
      if (caught.kind == Caught::Kind::NoMemory) ++no_memory;
      if (!caught && r == OsResult::Ok) ++read;
      ++ended;
    });
    if (!started) ::_exit(3);
  }
  // The pages mapped now, read without a stream, which would take memory.
  char statm[64] = {};
  int fd = ::open("/proc/self/statm", O_RDONLY);
  if (fd < 0 || ::read(fd, statm, sizeof statm - 1) <= 0) ::_exit(2);
  ::close(fd);
  rlim_t mapped = std::strtoull(statm, nullptr, 10) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
  limit.rlim_cur = mapped;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
  go.store(true);
  while (ended.load() < kThreads) std::this_thread::yield();
  reader->Join();
  // Every read ended one way or the other, and memory did run out.
  ::_exit(read + no_memory == kThreads && no_memory > 0 ? 0 : 4);
}

TEST_F(PosixFileSystemTest, ReadingThreadsWithoutMemoryFailTheirReadsAndGoOn) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs address space of its own";
  dir_.Write("d/a.txt", "a");
  EXPECT_EXIT(ReadOnThreadsWithoutMemory(*fs_), ::testing::ExitedWithCode(0), "");
}

TEST_F(PosixFileSystemTest, DirectoriesAreNotOpenedAsFiles) {
  dir_.MakeDir("sub");
  Handle h;
  for (Access access : {Access::Write, Access::ReadWrite, Access::ReadBeneath})
    EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\SUB", access, h));
  // A file to read is opened unseen, the cheap way; a directory refuses its
  // first read instead.
  ASSERT_EQ(OsResult::Ok, fs_->Open("C:\\SUB", Access::Read, h));
  char byte;
  std::size_t got = 0;
  EXPECT_EQ(OsResult::AccessDenied, fs_->Read(h, 0, &byte, 1, got));
  EXPECT_EQ(0u, got);
  fs_->Close(h);
  EXPECT_EQ(OsResult::AccessDenied, fs_->Remove("C:\\SUB"));
}

TEST_F(PosixFileSystemTest, LinksOutOfTheDriveAreReadNeverWritten) {
  test::TempDir outside;
  outside.Write("tracks/oval.txt", "outside");
  ASSERT_EQ(0, ::symlink(outside.Abs("tracks").c_str(), dir_.Abs("TRACKS").c_str()));
  ASSERT_EQ(0, ::symlink(outside.Abs("tracks/oval.txt").c_str(), dir_.Abs("LINK.TXT").c_str()));
  EXPECT_EQ("outside", OpenedContent("C:\\TRACKS\\OVAL.TXT"));
  EXPECT_EQ("outside", OpenedContent("C:\\LINK.TXT"));
  Handle h;
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\TRACKS\\OVAL.TXT", Access::ReadWrite, h));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\LINK.TXT", Access::Write, h));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Create("C:\\TRACKS\\OVAL.HSC"));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Remove("C:\\TRACKS\\OVAL.TXT"));
  EXPECT_EQ(std::vector<std::string>{"tracks/oval.txt"}, outside.Files());
  // The link itself is an entry of the drive and may go.
  EXPECT_EQ(OsResult::Ok, fs_->Remove("C:\\LINK.TXT"));
}

// A drive with links of every sort, and a directory beside it.
class LinkedDrive {
 public:
  LinkedDrive() {
    std::string beside = "../" + outside.path().substr(outside.path().rfind('/') + 1);
    outside.Write("x.txt", "outside");
    outside.Write("pack/t.txt", "pack");
    root.Write("A.TXT", "a");
    root.Write("sub/real.txt", "real");
    Link("sub/real.txt", "INSIDE.TXT");
    Link(beside + "/x.txt", "OUT.TXT");
    Link(root.Abs("A.TXT"), "ABS.TXT");  // absolute, though it leads inside
    Link("..", "sub/up");
    Link("../..", "sub/out");
    Link("..", "UP");
    Link("LOOP2", "LOOP1");
    Link("LOOP1", "LOOP2");
    Link("sub", "LINKED");
    Link(outside.Abs("pack"), "PACK");
    Link(beside + "/pack", "NEXTDOOR");
    // CHAIN1 is 40 links from A.TXT, as many as one lookup follows.
    Link("A.TXT", "CHAIN40");
    for (int i = 39; i >= 0; --i)
      Link("CHAIN" + std::to_string(i + 1), "CHAIN" + std::to_string(i));
  }
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(0, ::symlink(target.c_str(), root.Abs(rel).c_str())) << rel;
  }
  // The start directory's name seen from beside it.
  std::string Name() const { return root.path().substr(root.path().rfind('/') + 1); }

  test::TempDir root, outside;
};

TEST(PosixConfinementTest, WritesStayBeneathTheDriveUnderBothConfinements) {
  enum class Op { Read, Write, Create, Remove };
  struct Case {
    const char* what;
    Op op;
    std::string name;
    OsResult result;
    std::string changed;  // below the root: written with `what`, created or removed
  };
  for (Confinement confinement : {Confinement::Openat2, Confinement::Walk}) {
    LinkedDrive drive;
    SCOPED_TRACE(confinement == Confinement::Walk ? "walk" : "openat2");
    std::string up = "C:\\UP\\" + drive.Name() + "\\A.TXT";
    std::string out = "C:\\SUB\\OUT\\" + drive.Name() + "\\A.TXT";
    const Case cases[] = {
        {"plain file", Op::Write, "C:\\A.TXT", OsResult::Ok, "A.TXT"},
        {"link inside", Op::Write, "C:\\INSIDE.TXT", OsResult::Ok, "sub/real.txt"},
        {"link out", Op::Write, "C:\\OUT.TXT", OsResult::AccessDenied, ""},
        {"link out, read", Op::Read, "C:\\OUT.TXT", OsResult::Ok, ""},
        {"absolute link", Op::Write, "C:\\ABS.TXT", OsResult::AccessDenied, ""},
        {".. inside", Op::Write, "C:\\SUB\\UP\\A.TXT", OsResult::Ok, "A.TXT"},
        {".. above the root", Op::Write, up, OsResult::AccessDenied, ""},
        {"../.. above the root", Op::Write, out, OsResult::AccessDenied, ""},
        {"loop", Op::Write, "C:\\LOOP1", OsResult::PathNotFound, ""},
        {"create in a loop", Op::Create, "C:\\LOOP1\\X.HSC", OsResult::PathNotFound, ""},
        {"40 links", Op::Write, "C:\\CHAIN1", OsResult::Ok, "A.TXT"},
        {"41 links", Op::Write, "C:\\CHAIN0", OsResult::PathNotFound, ""},
        {"create in a linked folder", Op::Create, "C:\\LINKED\\NEW.HSC", OsResult::Ok,
         "sub/NEW.HSC"},
        {"create in a folder out", Op::Create, "C:\\PACK\\NEW.HSC", OsResult::AccessDenied, ""},
        {"create in a folder beside", Op::Create, "C:\\NEXTDOOR\\NEW.HSC", OsResult::AccessDenied,
         ""},
        {"records in a folder out", Op::Write, "C:\\PACK\\T.TXT", OsResult::AccessDenied, ""},
        {"remove in a folder out", Op::Remove, "C:\\PACK\\T.TXT", OsResult::AccessDenied, ""},
        {"remove in a linked folder", Op::Remove, "C:\\LINKED\\REAL.TXT", OsResult::Ok,
         "sub/real.txt"},
    };
    auto fs = NewPosixFileSystem(drive.root.path(), confinement);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Handle h = -1;
      OsResult r;
      std::size_t done = 0;
      std::string bytes = c.what;
      switch (c.op) {
        case Op::Read:
        case Op::Write:
          r = fs->Open(c.name, c.op == Op::Read ? Access::Read : Access::ReadWrite, h);
          if (r == OsResult::Ok && c.op == Op::Write) {
            EXPECT_EQ(OsResult::Ok, fs->Write(h, 0, bytes.data(), bytes.size(), done));
            EXPECT_EQ(OsResult::Ok, fs->SetLength(h, static_cast<std::int64_t>(done)));
          }
          if (r == OsResult::Ok) fs->Close(h);
          break;
        case Op::Create:
          r = fs->Create(c.name);
          break;
        case Op::Remove:
          r = fs->Remove(c.name);
          break;
      }
      EXPECT_EQ(c.result, r);
      if (c.changed.empty()) continue;
      if (c.op == Op::Write) {
        EXPECT_EQ(bytes, drive.root.Read(c.changed));
      } else {
        EXPECT_EQ(c.op == Op::Create, drive.root.Exists(c.changed));
      }
    }
    EXPECT_EQ((std::vector<std::string>{"pack/t.txt", "x.txt"}), drive.outside.Files());
    EXPECT_EQ("outside", drive.outside.Read("x.txt"));
    EXPECT_EQ("pack", drive.outside.Read("pack/t.txt"));
  }
}

TEST_F(PosixFileSystemTest, OneRunHoldsTheDrive) {
  auto other = NewPosixFileSystem(dir_.path());
  ASSERT_EQ(OsResult::Ok, fs_->LockDrive(0));
  EXPECT_EQ(OsResult::SharingViolation, other->LockDrive(0));
  fs_->UnlockDrive();
  EXPECT_EQ(OsResult::Ok, other->LockDrive(0));
}

}  // namespace
}  // namespace zh
