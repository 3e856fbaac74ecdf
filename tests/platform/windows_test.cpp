// The Windows seam on a real (wine's) file system: code page 437 names, the
// error mapping, the attributes, confinement beneath the start directory
// and the run's lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/windows_platform.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

namespace fs = std::filesystem;

// Bytes 32 to 255 are taken through both conversions. The string starts at byte 32, so the
// character for byte b stands at index b - 32: 0x82 is 130 and is found at 98.
TEST(WindowsNamesTest, Cp437RoundTrip) {
  std::string all;
  for (int b = 32; b < 256; ++b) all += static_cast<char>(b);
  std::wstring wide = WideFromCp437(all);
  // One wide character per byte, 224 in all. This is an ASSERT because the indexed checks below
  // would read past the end of a shorter string.
  ASSERT_EQ(all.size(), wide.size());
  EXPECT_EQ(L'\u00e9', wide[0x82 - 32]);  // e acute
  EXPECT_EQ(L'\u2500', wide[0xC4 - 32]);  // the rule
  EXPECT_EQ(all, Cp437FromWide(wide));
  // What code page 437 cannot hold is no DOS name.
  EXPECT_EQ("a?b", Cp437FromWide(L"a\u4e2db"));
}

// cmd is known by its file's name, wherever COMSPEC finds it.
TEST(WindowsInterpreterTest, CmdIsTheSystemsInterpreter) {
  // Letter case, a missing extension, surrounding quotes and forward slashes make no difference.
  // The last part of the path must match whole: a folder named cmd or a name that merely ends in
  // cmd.exe does not count.
  static const struct {
    const char* program;
    bool system;
  } cases[] = {
      {"C:\\WINDOWS\\system32\\cmd.exe", true},
      {"c:\\windows\\SYSTEM32\\CMD.EXE", true},
      {"cmd", true},
      {"\"C:\\Program Files\\Shell\\cmd.exe\"", true},
      {"C:/Windows/System32/cmd.exe", true},
      {"C:\\TOOLS\\TCC.EXE", false},
      {"C:\\cmd\\lister.exe", false},
      {"C:\\TOOLS\\xcmd.exe", false},
      {"C:\\COMMAND.COM", false},
  };
  std::unique_ptr<Interpreter> interpreter = NewInterpreter();
  for (const auto& c : cases)
    EXPECT_EQ(c.system, interpreter->IsSystemInterpreter(c.program)) << c.program;
}

TEST(WindowsErrorsTest, MappedInOnePlace) {
  // The mapping is many to one: both disk-full codes give DiskFull, and ERROR_INVALID_FUNCTION
  // shows a code that falls to Other.
  static const struct {
    DWORD error;
    OsResult result;
  } cases[] = {
      {ERROR_SUCCESS, OsResult::Ok},
      {ERROR_FILE_NOT_FOUND, OsResult::NotFound},
      {ERROR_PATH_NOT_FOUND, OsResult::PathNotFound},
      {ERROR_ACCESS_DENIED, OsResult::AccessDenied},
      {ERROR_SHARING_VIOLATION, OsResult::SharingViolation},
      {ERROR_WRITE_PROTECT, OsResult::WriteProtected},
      {ERROR_DISK_FULL, OsResult::DiskFull},
      {ERROR_HANDLE_DISK_FULL, OsResult::DiskFull},
      {ERROR_TOO_MANY_OPEN_FILES, OsResult::NoHandles},
      {ERROR_NOT_ENOUGH_MEMORY, OsResult::NoMemory},
      {ERROR_INVALID_DRIVE, OsResult::NoDrive},
      {ERROR_CRC, OsResult::IoError},
      {ERROR_INVALID_FUNCTION, OsResult::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, FromWin32(c.error)) << c.error;
}

// Gives each test a temporary directory of its own and a file system that starts in it. Tests set
// up and inspect files through dir_, and act through fs_, so the results are checked by a second
// route.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  WindowsFileSystemTest() : fs_(NewFileSystem(dir_.path())) {}
  // Joins without a separator, since CurrentDirectory() ends in a backslash; an empty rel
  // therefore names the directory itself.
  std::string Name(const std::string& rel) { return fs_->CurrentDirectory() + rel; }
  // Must stay declared before fs_: members are built in this order, and fs_ is initialised from
  // dir_.path(). Destruction runs the other way, so fs_ goes before the directory does.
  test::TempDir dir_;
  std::unique_ptr<FileSystem> fs_;
};

TEST_F(WindowsFileSystemTest, CurrentDirectoryIsTheRealOne) {
  EXPECT_EQ(dir_.path() + "\\", fs_->CurrentDirectory());
  EXPECT_EQ(':', fs_->CurrentDirectory()[1]);
}

TEST_F(WindowsFileSystemTest, NewFilesInUpperCaseFoundInAnyCase) {
  dir_.MakeDir("Tracks");
  // The new file's name is put in upper case, while the folder already there is matched in any
  // case and keeps its spelling "Tracks".
  ASSERT_EQ(OsResult::Ok, fs_->Create(Name("tracks\\oval.hsc")));
  EXPECT_EQ(std::vector<std::string>{"Tracks/OVAL.HSC"}, dir_.Files());
  Handle h;
  ASSERT_EQ(OsResult::Ok, fs_->Open(Name("TRACKS\\Oval.Hsc"), Access::ReadWrite, h));
  std::size_t n = 0;
  // Writing starts at offset 3 of an empty file, so the length becomes 3 + 3 = 6 and the gap reads
  // as zero bytes.
  ASSERT_EQ(OsResult::Ok, fs_->Write(h, 3, "abc", 3, n));
  std::int64_t length = 0;
  EXPECT_EQ(OsResult::Ok, fs_->Length(h, length));
  EXPECT_EQ(6, length);
  char buffer[8] = {};
  // Asks for 8 bytes at offset 4 of 6: a read that meets the end of the file is Ok and reports the
  // 2 bytes it got.
  EXPECT_EQ(OsResult::Ok, fs_->Read(h, 4, buffer, 8, n));
  EXPECT_EQ("bc", std::string(buffer, n));
  EXPECT_EQ(OsResult::Ok, fs_->SetLength(h, 4));
  EXPECT_EQ(OsResult::Ok, fs_->Flush(h));
  fs_->Close(h);
  // The length 4 is given because a plain literal would end at its first zero byte. Cutting 6
  // bytes to 4 leaves the gap and the "a".
  EXPECT_EQ(std::string("\0\0\0a", 4), dir_.Read("Tracks/OVAL.HSC"));
  DirEntry entry;
  ASSERT_EQ(OsResult::Ok, fs_->Lookup(Name("tracks\\oval.hsc"), entry));
  EXPECT_EQ("OVAL.HSC", entry.name);
  EXPECT_EQ(EntryKind::File, entry.kind);
  // A missing last name gives NotFound; a missing folder on the way gives PathNotFound, for
  // opening and creating alike.
  EXPECT_EQ(OsResult::NotFound, fs_->Open(Name("none.txt"), Access::Read, h));
  EXPECT_EQ(OsResult::PathNotFound, fs_->Open(Name("none\\x.txt"), Access::Read, h));
  EXPECT_EQ(OsResult::PathNotFound, fs_->Create(Name("none\\x.txt")));
}

TEST_F(WindowsFileSystemTest, ReadOnlyAttribute) {
  dir_.Write("RO.TXT", "kept");
  dir_.Chmod("RO.TXT", 0444);
  Handle h;
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open(Name("ro.txt"), Access::Write, h));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open(Name("ro.txt"), Access::ReadWrite, h));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Remove(Name("ro.txt")));
  ASSERT_EQ(OsResult::Ok, fs_->Open(Name("ro.txt"), Access::Read, h));
  fs_->Close(h);
  EXPECT_EQ("kept", dir_.Read("RO.TXT"));
  dir_.Write("GONE.TXT", "x");
  EXPECT_EQ(OsResult::Ok, fs_->Remove(Name("gone.txt")));
  EXPECT_FALSE(dir_.Exists("GONE.TXT"));
  // The empty name stands for the start directory, which cannot be opened as a file.
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open(Name(""), Access::Read, h));
}

// A file rewritten whole takes the name through its handle too, and
// leaves nothing aside; a second name is not parted from it, and the
// read-only attribute is refused.
TEST_F(WindowsFileSystemTest, RewriteGivesTheNameTheNewFileWhole) {
  dir_.MakeDir("Tracks");
  dir_.Write("Tracks/COTE.HSC", "old");
  // A leftover under the temporary name must not stop the rewrite, and must be gone afterwards.
  dir_.Write("Tracks/COTE.HS$", "left by a power cut");
  Handle h;
  ASSERT_EQ(OsResult::Ok, fs_->Open(Name("tracks\\cote.hsc"), Access::ReadWrite, h));
  bool replaced = false;
  EXPECT_EQ(OsResult::Ok, fs_->Rewrite(Name("tracks\\cote.hsc"), "COTE.HS$", h, "new", 3, replaced));
  EXPECT_TRUE(replaced);
  char buffer[8];
  std::size_t got = 0;
  // Reads through h without opening the name again: after the rewrite, h must lead to the new
  // contents and not to the file that was replaced.
  EXPECT_EQ(OsResult::Ok, fs_->Read(h, 0, buffer, sizeof buffer, got));
  EXPECT_EQ("new", std::string(buffer, got));
  fs_->Close(h);
  EXPECT_EQ(std::vector<std::string>{"Tracks/COTE.HSC"}, dir_.Files());
  EXPECT_EQ("new", dir_.Read("Tracks/COTE.HSC"));

  // Made only after the successful rewrite above, as a second name on the file would have had it
  // refused as Linked.
  ASSERT_TRUE(::CreateHardLinkW(WideFromCp437(Name("tracks\\twin.hsc")).c_str(),
                                WideFromCp437(Name("tracks\\cote.hsc")).c_str(), nullptr));
  dir_.Write("Tracks/RO.HSC", "old");
  dir_.Chmod("Tracks/RO.HSC", 0444);
  const struct {
    const char* name;
    OsResult answer;
  } refused[] = {{"tracks\\twin.hsc", OsResult::Linked}, {"tracks\\ro.hsc", OsResult::AccessDenied}};
  for (const auto& r : refused) {
    // Opened for reading only, because the read-only file would refuse write access here and the
    // rewrite would never be tried.
    ASSERT_EQ(OsResult::Ok, fs_->Open(Name(r.name), Access::Read, h));
    EXPECT_EQ(r.answer, fs_->Rewrite(Name(r.name), "X.HS$", h, "x", 1, replaced)) << r.name;
    // replaced is still true from the first rewrite, so this also shows that a refused call sets
    // it to false.
    EXPECT_FALSE(replaced) << r.name;
    fs_->Close(h);
  }
  EXPECT_EQ("new", dir_.Read("Tracks/TWIN.HSC"));
  EXPECT_EQ("old", dir_.Read("Tracks/RO.HSC"));
  EXPECT_FALSE(dir_.Exists("Tracks/X.HS$"));
}

TEST_F(WindowsFileSystemTest, HiddenEntriesAreNotListed) {
  dir_.Write("SHOWN.TXT", "");
  dir_.Write("SECRET.TXT", "");
  dir_.MakeDir("Sub");
  ASSERT_TRUE(
      ::SetFileAttributesW((fs::path(dir_.Abs("SECRET.TXT"))).c_str(), FILE_ATTRIBUTE_HIDDEN));
  Handle d;
  ASSERT_EQ(OsResult::Ok, fs_->OpenDirectory(fs_->CurrentDirectory(), d));
  std::vector<DirEntry> entries;
  ASSERT_EQ(OsResult::Ok, fs_->ReadDirectory(d, entries));
  std::vector<std::string> names;
  for (const DirEntry& e : entries)
    names.push_back(e.name + (e.kind == EntryKind::Directory ? "/" : ""));
  // Sorted so that the test does not depend on the order in which the directory is listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"SHOWN.TXT", "Sub/"}), names);
  Handle sub, up;
  ASSERT_EQ(OsResult::Ok, fs_->OpenSubdirectory(d, "Sub", sub));
  // Going down and back up yields a separate handle to the same directory, so d and up must share
  // one identity pair while sub differs.
  ASSERT_EQ(OsResult::Ok, fs_->OpenSubdirectory(sub, "..", up));
  std::uint64_t dev1, ino1, dev2, ino2, dev3, ino3;
  ASSERT_EQ(OsResult::Ok, fs_->DirectoryIdentity(d, dev1, ino1));
  ASSERT_EQ(OsResult::Ok, fs_->DirectoryIdentity(up, dev2, ino2));
  ASSERT_EQ(OsResult::Ok, fs_->DirectoryIdentity(sub, dev3, ino3));
  EXPECT_EQ(std::make_pair(dev1, ino1), std::make_pair(dev2, ino2));
  EXPECT_NE(std::make_pair(dev1, ino1), std::make_pair(dev3, ino3));
  std::string real;
  ASSERT_EQ(OsResult::Ok, fs_->RealPath(sub, real));
  // The real path comes with forward slashes, unlike the names passed in.
  EXPECT_EQ("/Sub", real.substr(real.size() - 4));
  EXPECT_EQ(std::string::npos, real.find('\\'));
  for (Handle h : {d, sub, up}) fs_->CloseDirectory(h);
}

// A link that leads out of the start directory is read through, never
// written through.
TEST_F(WindowsFileSystemTest, WritesStayBeneath) {
  test::TempDir outside;
  outside.Write("OVAL.TXT", "FNAME Oval\r\n");
  outside.Write("OVAL.HSC", "theirs");
  std::wstring link = fs::path(dir_.Abs("PACK")).wstring();
  if (!::CreateSymbolicLinkW(
          link.c_str(), fs::path(outside.path()).wstring().c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no symbolic links here";
  Handle h;
  // wine makes such links but does not lead through them; the same check
  // runs there on a link made by the host (windows_link_test.sh).
  if (fs_->Open(Name("PACK\\OVAL.TXT"), Access::Read, h) != OsResult::Ok)
    GTEST_SKIP() << "symbolic links here do not lead anywhere";
  fs_->Close(h);
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open(Name("PACK\\OVAL.HSC"), Access::ReadWrite, h));
  // ReadBeneath is refused where plain Read succeeded: it reads, but is confined as writes are.
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open(Name("PACK\\OVAL.HSC"), Access::ReadBeneath, h));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Create(Name("PACK\\NEW.HSC")));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Remove(Name("PACK\\OVAL.HSC")));
  EXPECT_EQ((std::vector<std::string>{"OVAL.HSC", "OVAL.TXT"}), outside.Files());
  EXPECT_EQ("theirs", outside.Read("OVAL.HSC"));
}

// One run at a time: a second waits for the lock and then gives up.
TEST_F(WindowsFileSystemTest, OneRunAtATime) {
  ASSERT_EQ(OsResult::Ok, fs_->LockDrive(1));
  OsResult second = OsResult::Ok;
  // The rival has a file system object of its own. Joining before UnlockDrive keeps the first lock
  // held throughout the attempt, and makes second safe to read here.
  std::thread other([&] {
    auto fs = NewFileSystem(dir_.path());
    second = fs->LockDrive(1);
  });
  other.join();
  EXPECT_EQ(OsResult::SharingViolation, second);
  fs_->UnlockDrive();
  std::thread after([&] {
    auto fs = NewFileSystem(dir_.path());
    // second holds SharingViolation until this call, so the Ok below can come only from the lock
    // being free again.
    second = fs->LockDrive(1);
    fs->UnlockDrive();
  });
  after.join();
  EXPECT_EQ(OsResult::Ok, second);
}

}  // namespace
}  // namespace zh
