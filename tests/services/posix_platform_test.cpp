/*
 * Runs the POSIX file system on a temporary directory that plays drive C:. Tests set up files on
 * the host side through TempDir, call the file system with backslash names, and check the result
 * codes and what is left on disk. They cover lookup without regard to case, naming of new files,
 * refusals for read-only files, directories and links out of the drive, and the drive lock.
 */
#include "services/posix_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zh {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystemTest() : fs_(NewPosixFileSystem(dir_.path())) {}

  // The content of the file that opening name finds, or "<result>".
  std::string OpenedContent(const std::string& name) {
    Handle h;
    OsResult r = fs_->Open(name, Access::Read, h);
    // The code goes in angle brackets so that one string comparison covers both content and
    // failure.
    if (r != OsResult::Ok) return "<" + std::to_string(static_cast<int>(r)) + ">";
    char buf[64];
    std::size_t got = 0;
    fs_->Read(h, 0, buf, sizeof buf, got);
    fs_->Close(h);
    return std::string(buf, got);
  }

  // Declared before fs_, so the directory exists when fs_ is built on its path and outlives it on
  // destruction.
  test::TempDir dir_;
  std::unique_ptr<FileSystem> fs_;
};

TEST_F(PosixFileSystemTest, NamesResolveWithoutRegardToCase) {
  // The three spellings are separate folders only on a host file system that tells case apart.
  dir_.Write("tracks/oval.txt", "oval");
  dir_.Write("Tracks/hill.txt", "hill");
  dir_.Write("TRACKS/oval.txt", "OVAL");
  // The exact spelling first, then the others in byte order, and the first
  // that holds the rest of the name wins.
  EXPECT_EQ("OVAL", OpenedContent("C:\\TRACKS\\OVAL.TXT"));
  EXPECT_EQ("oval", OpenedContent("C:\\tracks\\oval.txt"));
  // TRACKS is tried first but holds no hill.txt, so the search goes on to Tracks.
  EXPECT_EQ("hill", OpenedContent("C:\\TRACKS\\HILL.TXT"));
  // NotFound means the folder exists but the file does not; PathNotFound means a folder on the way
  // is missing.
  EXPECT_EQ("<" + std::to_string(static_cast<int>(OsResult::NotFound)) + ">",
            OpenedContent("C:\\TRACKS\\NONE.TXT"));
  EXPECT_EQ("<" + std::to_string(static_cast<int>(OsResult::PathNotFound)) + ">",
            OpenedContent("C:\\NODIR\\OVAL.TXT"));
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

TEST_F(PosixFileSystemTest, FileWithoutWriteBitsIsReadOnlyForEveryone) {
  dir_.Write("ro.txt", "x");
  dir_.Chmod("ro.txt", 0444);
  Handle h;
  // The kernel lets root write despite the mode bits, so for root this holds only if the file
  // system looks at the mode itself.
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\RO.TXT", Access::Write, h));
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\RO.TXT", Access::ReadWrite, h));
  ASSERT_EQ(OsResult::Ok, fs_->Open("C:\\RO.TXT", Access::Read, h));
  fs_->Close(h);
  // POSIX unlink asks for write permission on the folder, not on the file, so this refusal cannot
  // come from the kernel's check of the file's mode.
  EXPECT_EQ(OsResult::AccessDenied, fs_->Remove("C:\\RO.TXT"));
  EXPECT_TRUE(dir_.Exists("ro.txt"));
}

TEST_F(PosixFileSystemTest, DirectoriesAreNotOpenedAsFiles) {
  dir_.MakeDir("sub");
  Handle h;
  // A plain POSIX open for reading succeeds on a directory, so the refusal needs a check of its
  // own.
  EXPECT_EQ(OsResult::AccessDenied, fs_->Open("C:\\SUB", Access::Read, h));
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
  // Shows that the refused calls changed nothing outside: no OVAL.HSC was made and oval.txt is
  // still there.
  EXPECT_EQ(std::vector<std::string>{"tracks/oval.txt"}, outside.Files());
  // The link itself is an entry of the drive and may go.
  EXPECT_EQ(OsResult::Ok, fs_->Remove("C:\\LINK.TXT"));
}

TEST_F(PosixFileSystemTest, OneRunHoldsTheDrive) {
  // A second object in the same process plays the other run, so the lock must conflict between
  // objects and not just between processes.
  auto other = NewPosixFileSystem(dir_.path());
  ASSERT_EQ(OsResult::Ok, fs_->LockDrive(0));
  EXPECT_EQ(OsResult::SharingViolation, other->LockDrive(0));
  fs_->UnlockDrive();
  EXPECT_EQ(OsResult::Ok, other->LockDrive(0));
}

}  // namespace
}  // namespace zh
