#include "services/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "base/ascii.h"
#include "platform/posix.h"
#include "support/failure_of.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

using test::FailureOf;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : real_(NewPosixFileSystem(dir_.path())), fs_(*real_), files_(fs_) {}

  // Writes the bytes exactly as given, under the given letter case, past the Files object and its
  // buffers.
  void GivenFile(const std::string& rel, const std::string& bytes) { dir_.Write(rel, bytes); }

  // Reads the file through number 1, which must be free, and closes it again.
  std::vector<Text> ReadAllLines(const Text& name) {
    std::vector<Text> lines;
    files_.OpenFile(name, 1, FileMode::ForReading);
    while (!files_.AtEndOfFile(1)) lines.push_back(files_.ReadLine(1));
    // At the end AtEndOfFile is true and one more read must fail instead of giving an empty line.
    EXPECT_EQ(kInputPastEndOfFile, FailureOf([&] { files_.ReadLine(1); }));
    files_.CloseFile(1);
    return lines;
  }

  // Each member is built from the one above it, so this order matters: the folder must exist first
  // and is removed last, after the files in it are closed.
  test::TempDir dir_;
  std::unique_ptr<FileSystem> real_;
  test::FaultyFileSystem fs_;
  Files files_;
};

TEST_F(FilesTest, LineRules) {
  // A CR ends a line and takes a directly following LF with it. An LF alone is text, and so is a
  // CR right after such an LF, so "A\n\rB" is one line. NULs are dropped and 1Ah ends the file. In
  // "A\r\r\n" the second CR ends an empty line, giving "A" and "". A last line needs no line end,
  // but an empty file has no lines.
  static const struct {
    std::string bytes;
    std::vector<Text> lines;
  } cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\nB", {"A", "B"}},
      {"A\nB\nC\n", {"A\nB\nC\n"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\r\rB", {"A", "", "B"}},
      {"A\r\r\n", {"A", ""}},
      {std::string("A\0B\r\n", 5), {"AB"}},
      {"AB\x1a"
       "CD\r\n",
       {"AB"}},
      {"", {}},
      {"\x1a"
       "A",
       {}},
      {"A\rB", {"A", "B"}},
      {"\r\n", {""}},
      {"A\r\n\nB\r\n", {"A", "\nB"}},
  };
  for (const auto& c : cases) {
    // Opened in another letter case than it was written in, so each round also shows that opening
    // ignores case.
    GivenFile("T.TXT", c.bytes);
    EXPECT_EQ(c.lines, ReadAllLines("t.txt")) << testing::PrintToString(c.bytes);
  }
}

TEST_F(FilesTest, LinesCrossTheBuffer) {
  // With 511 bytes before it, the CR is byte 512 of the file and its LF begins the next 512.
  std::string big(511, 'x');
  GivenFile("T.TXT", big + "\r\n" + std::string(700, 'y') + "\r\nz");
  std::vector<Text> lines = ReadAllLines("T.TXT");
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(big, lines[0]);
  EXPECT_EQ(std::string(700, 'y'), lines[1]);
  EXPECT_EQ("z", lines[2]);
}

// The line rules where a line meets the end of a read block (64 KB): the
// file is whole lines up to a few bytes before a block's end, then the case.
TEST_F(FilesTest, LinesAcrossReadBlocks) {
  const std::size_t block = 64 * 1024;
  // The offset says how many bytes of the case still lie in the first block, so the same line end
  // is split in different places from row to row.
  static const struct {
    std::size_t before_end;  // bytes of the case in the first block
    std::string bytes;
    std::vector<Text> lines;
  } cases[] = {
      {2, "a\r\nb", {"a", "b"}},  // CR last in the block, its LF first in the next
      {1, "a\r\nb", {"a", "b"}},  // the CR first in the next
      {3, "a\r\nb", {"a", "b"}},  // the line end last in the block
      {1, "a\n\rb", {"a\n\rb"}},  // a CR after the line's LF, across
      {1, std::string("a\0b", 3), {"ab"}},
      {2,
       "a\r\x1a"
       "b",
       {"a"}},              // 1Ah first in the next block
      {2, "a\r", {"a"}},    // the file ends with the block
      {1, "a", {"a"}},      // and its last line has no end
      {0, "a\r\n", {"a"}},  // the first byte of the next block
      {4, std::string(block + 9, 'z') + "\r\nq", {Text(kMaxTextLength + 1, 'z')}},
  };
  for (const auto& c : cases) {
    std::string bytes;
    std::vector<Text> lines;
    while (bytes.size() < block - c.before_end) {
      std::size_t room = block - c.before_end - bytes.size();
      // Fills up to exactly before_end bytes before the block's end. A line of 999 takes 1001 with
      // its CR LF, so from 1003 on at least 2 bytes remain, enough for one more line end. For an
      // offset of 2 the goal is 65534: 65 such lines make 65065, and the last one gets 467
      // characters.
      std::size_t length = room >= 1003 ? 999 : room - 2;  // never a last line of less than 2
      lines.push_back(Text(length, 'x'));
      bytes += lines.back() + "\r\n";
    }
    bytes += c.bytes;
    GivenFile("T.TXT", bytes);
    // An expected line above the limit is only a sign that reading must fail. It is not the line's
    // real content, which is longer still.
    if (c.lines.size() == 1 && c.lines[0].size() > kMaxTextLength) {
      // A line too long for a text fails, however many blocks it spans.
      files_.OpenFile("T.TXT", 1, FileMode::ForReading);
      for (const Text& line : lines) EXPECT_EQ(line, files_.ReadLine(1));
      EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { files_.ReadLine(1); }));
      files_.CloseFile(1);
      continue;
    }
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, ReadAllLines("T.TXT")) << testing::PrintToString(c.bytes);
  }
}

TEST_F(FilesTest, LineLongerThanTheLongestTextFails) {
  // Over the limit of 32767 bytes for a text, with no line end to stop at.
  GivenFile("T.TXT", std::string(40000, 'x'));
  files_.OpenFile("T.TXT", 1, FileMode::ForReading);
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { files_.ReadLine(1); }));
}

// The lines that hold a mark, searched for in blocks, are the lines that
// ReadLine gives that hold it upper-cased, and a line too long for a text
// fails at the same place: each case follows whole lines, some with the
// mark, that end a few bytes before a read block's end, read in whole
// blocks and in pieces.
TEST_F(FilesTest, LinesHoldingAMarkAreTheLinesReadLineGives) {
  // In capitals because lines are upper-cased before they are compared with it. Its 8 bytes
  // explain the sizes below: with 32760 more the line is one byte too long, with 32767 - 8 more it
  // just fits.
  const std::string mark = "\\TRACKS\\";
  // NULs are dropped before the search, so a mark with a NUL inside still counts, while one cut by
  // a CR or 1Ah does not. "|" is 0x7C and "\" is 0x5C, a difference of 0x20 as between letter
  // cases, so those rows catch a search that folds more than letters.
  const std::string cases[] = {
      "c:\\tracks\\a.txt\r\nC:\\X\\B.TXT\r\nC:\\Tracks\\C.TXT\r\n",
      std::string("C:\\TRA\0CKS\\A.TXT\r\nC:\\TRACKS\0\\B\r\n", 31),
      "C:\\TRACKS\\A\nC:\\B\n\r\nC:\\TRACKS\\C\n",
      "x\n\rC:\\TRACKS\\B\r\n\nC:\\TRACKS\\C\r\n",
      "C:\\TRACKS\\A\r\nC:\\TR\x1a"
      "ACKS\\B\r\nC:\\TRACKS\\C\r\n",
      "C:\\TRACKS\\A\rC:\\TRACKS\\B\r\r\nC:\\TRACKS\\",
      "C:|TRACKS|A\r\nC:\\tRaCkS\\b\r\n\\TRACK\\\r\n\\TRACKS|\r\n|tracks\\\r\n",
      "\\TRA\rCKS\\\r\n\xe4\\TRACKS\\\xc4\r\n\\\\TRACKS\\\\\r\n",
      "\r\n\r\n\\TRACKS\\\r\n\r\n",
      std::string(32768, 'x') + "\r\n\\TRACKS\\\r\n",
      mark + std::string(32760, 'x') + "\r\n\\TRACKS\\A\r\n",
      mark + std::string(32767 - 8, 'x') + "\r\n" + std::string(32767, 'y') + "\r\n" + mark,
      std::string(32767, 'y') + "\n\r\n" + mark + "\r\n",
  };
  // Collects the lines that hold the mark, by the block search or by the plain loop it is measured
  // against, and returns the error number. Lines kept before a failure stay in the list, so both
  // ways must also agree on what came before it.
  auto read_back = [&](std::vector<Text>& kept, bool by_blocks) {
    files_.OpenFile("T.TXT", 1, FileMode::ForReading);
    ErrorNumber e = FailureOf([&] {
      if (by_blocks) {
        // The view does not own its bytes, so the line is copied into the list.
        files_.ReadLinesContaining(1, mark, [&](std::string_view line) { kept.emplace_back(line); });
        return;
      }
      for (Text line; !files_.AtEndOfFile(1);) {
        files_.ReadLine(1, line);
        if (UpperCaseAscii(line).find(mark) != Text::npos) kept.push_back(line);
      }
    });
    // Also reached after a failure, so that number 1 is free for the next run.
    files_.CloseFile(1);
    return e;
  };
  const std::size_t block = 64 * 1024;
  for (const std::string& tail : cases) {
    // Moves the start of the case byte by byte over the last 20 places before the block's end, so
    // the 8-byte mark and the line ends near the start are cut at different points.
    for (std::size_t before_end = 0; before_end <= 20; ++before_end) {
      std::string bytes;
      for (int i = 0; bytes.size() + 60 < block - before_end; ++i)
        bytes += i % 3 == 0 ? "C:\\SIM\\tracks\\PAD.TXT\r\n" : "C:\\SIM\\CARS\\PAD.TXT\r\n";
      // The padding lines are 21 or 23 bytes long and stop once 60 or fewer remain. Between 38 and
      // 60 bytes are then left, so the length here cannot go below zero, and the case starts
      // exactly before_end bytes before the block's end.
      bytes += std::string(block - before_end - bytes.size() - 2, 'p') + "\r\n" + tail;
      GivenFile("T.TXT", bytes);
      // A piece of 0 leaves reads whole; with 1000 they are cut short, which adds many more places
      // where a line can be split.
      for (std::size_t piece : {0, 1000}) {
        fs_.piece = piece;
        std::vector<Text> expected, kept;
        ErrorNumber expected_failure = read_back(expected, false);
        EXPECT_EQ(expected_failure, read_back(kept, true));
        EXPECT_EQ(expected, kept) << testing::PrintToString(tail.substr(0, 60)) << " at "
                                  << before_end << ", pieces of " << piece;
      }
    }
  }
  fs_.piece = 0;
}

// A system that gives a file in pieces (a network or FUSE file system, a
// signal): a short read is not the end, so the lines are those of a system
// that gives each block whole.
TEST_F(FilesTest, ReadsGivenInPiecesAreNotTheEnd) {
  // Covers the line rules in one file: an empty line, a CR kept after an LF, a line ended by a CR
  // alone, one too long for a text, a NUL and an early end at 1Ah.
  GivenFile("T.TXT", "A\r\nBB\r\n\r\nC\n\rD\r" + std::string(70000, 'e') + "\r\nF" +
                         std::string("\0G\r\nH\x1aI\r\n", 10));
  auto lines = [&] {
    std::vector<Text> read;
    files_.OpenFile("T.TXT", 1, FileMode::ForReading);
    // The line is stored in the loop's last part, after the read, so an over-long line is stored
    // too, as "".
    for (Text line; !files_.AtEndOfFile(1); read.push_back(line))
      files_.ReadLineOrPassOver(1, line);
    files_.CloseFile(1);
    return read;
  };
  const std::vector<Text> whole = {"A", "BB", "", "C\n\rD", "", "FG", "H"};
  ASSERT_EQ(whole, lines());
  // Pieces of 1 separate each CR from its LF, and 65535 falls one byte short of a 64 KB block.
  for (std::size_t piece : {1, 2, 3, 5, 4096, 65535}) {
    fs_.piece = piece;
    EXPECT_EQ(whole, lines()) << "pieces of " << piece;
  }
}

// Each line as ReadLineOrPassOver gives it: "" with false for one too long
// for a text, whose bytes are read to its end by the same line rules.
TEST_F(FilesTest, OverLongLinesArePassedOverOnRequest) {
  // 32767 bytes is the longest text and 32768 the shortest line that is passed over.
  const std::string longest(32767, 'x'), over(32768, 'y'), wide(70000, 'z');
  // The pair holds the return value and the text. In the second row the y makes the line too long,
  // and the bare LF does not end it, so B belongs to the same line and C is the next one. The
  // third row works alike, because the CR after the LF is text as well.
  static const struct {
    const char* what;
    std::string bytes;
    std::vector<std::pair<bool, std::string>> lines;
  } cases[] = {
      {"longest, then over",
       longest + "\r\n" + over + "\r\nB\r\n",
       {{true, longest}, {false, ""}, {true, "B"}}},
      {"over by one byte across reads", longest + "y\nB\r\nC", {{false, ""}, {true, "C"}}},
      {"a CR after an LF stays in the long line",
       over + "\n\r\nB\r\nC",
       {{false, ""}, {true, "C"}}},
      {"across read blocks, to the end", "A\r\n" + wide, {{true, "A"}, {false, ""}}},
      {"NULs are not counted",
       std::string(32767, 'x') + std::string(5, '\0') + "\r\n",
       {{true, longest}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GivenFile("T.TXT", c.bytes);
    files_.OpenFile("T.TXT", 1, FileMode::ForReading);
    std::vector<std::pair<bool, std::string>> lines;
    // Starts with other content, so the rows that begin with an over-long line show that the text
    // is emptied.
    Text line = "left over";
    while (!files_.AtEndOfFile(1)) {
      bool whole = files_.ReadLineOrPassOver(1, line);
      lines.emplace_back(whole, line);
    }
    files_.CloseFile(1);
    EXPECT_EQ(c.lines, lines);
  }
  // ReadLine still refuses such a line.
  GivenFile("T.TXT", over + "\r\n");
  files_.OpenFile("T.TXT", 1, FileMode::ForReading);
  // Passing over is only done on request; the plain read fails on the same line.
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { files_.ReadLine(1); }));
}

TEST_F(FilesTest, NumbersAndGuards) {
  EXPECT_EQ(1, files_.LowestFreeNumber());
  files_.OpenFile("A.TXT", 1, FileMode::ForWriting);
  EXPECT_EQ(2, files_.LowestFreeNumber());
  // A number in use is refused even for another file. The next check refuses the same file under
  // another number, whatever its letter case, while it is open for writing.
  EXPECT_EQ(kFileAlreadyOpen,
            FailureOf([&] { files_.OpenFile("B.TXT", 1, FileMode::ForWriting); }));
  EXPECT_EQ(kFileAlreadyOpen,
            FailureOf([&] { files_.OpenFile("a.txt", 2, FileMode::ForWriting); }));
  EXPECT_EQ(kBadFileNameOrNumber,
            FailureOf([&] { files_.OpenFile("B.TXT", 256, FileMode::ForReading); }));
  EXPECT_EQ(kBadFileNameOrNumber, FailureOf([&] { files_.OpenFile("", 2, FileMode::ForReading); }));
  EXPECT_EQ(kBadFileName, FailureOf([&] { files_.OpenFile("a*.txt", 2, FileMode::ForReading); }));
  // On a file open for writing, asking for the end and reading a line fail with different errors,
  // and callers can see which.
  EXPECT_EQ(kBadFileMode, FailureOf([&] { files_.AtEndOfFile(1); }));
  EXPECT_EQ(kInputPastEndOfFile, FailureOf([&] { files_.ReadLine(1); }));
  EXPECT_EQ(kBadFileNameOrNumber, FailureOf([&] { files_.WriteText(3, "x"); }));
  files_.CloseFile(1);
  files_.CloseFile(7);  // not open: nothing happens
  EXPECT_EQ(1, files_.LowestFreeNumber());
  files_.OpenFile("A.TXT", 1, FileMode::ForReading);
  // Writing to a file open for reading is a matter of the mode, while an unopened number above is
  // a matter of the number.
  EXPECT_EQ(kBadFileMode, FailureOf([&] { files_.WriteText(1, "x"); }));
  // Reading and record modes may open a file twice.
  files_.OpenFile("A.TXT", 2, FileMode::ForRecords);
  files_.CloseAllFiles();
  EXPECT_EQ(1, files_.LowestFreeNumber());
}

// What a file opened for writing held goes: the new bytes are written over
// it and the rest is cut off once all is written, at the close or a flush,
// never cut to nothing first.
TEST_F(FilesTest, WritingReplacesWhatTheFileHeld) {
  GivenFile("OLD.TXT", "old contents");
  files_.OpenFile("old.txt", 1, FileMode::ForWriting);
  EXPECT_EQ("old contents", dir_.Read("OLD.TXT"));  // nothing written out yet
  files_.CloseFile(1);
  EXPECT_EQ("", dir_.Read("OLD.TXT"));

  GivenFile("OLD.TXT", "old contents");
  files_.OpenFile("OLD.TXT", 1, FileMode::ForWriting);
  files_.WriteText(1, "ab");
  files_.FlushFile(1);
  EXPECT_EQ("ab", dir_.Read("OLD.TXT"));
  files_.WriteText(1, "cd");
  files_.CloseFile(1);
  EXPECT_EQ("abcd", dir_.Read("OLD.TXT"));

  GivenFile("LONG.TXT", std::string(100'000, 'o'));
  files_.OpenFile("LONG.TXT", 1, FileMode::ForWriting);
  files_.WriteText(1, std::string(70'000, 'q'));
  // A full buffer goes out over the old bytes; the rest of them stay until
  // the end.
  EXPECT_EQ(std::string(65'536, 'q') + std::string(100'000 - 65'536, 'o'), dir_.Read("LONG.TXT"));
  files_.CloseFile(1);
  EXPECT_EQ(std::string(70'000, 'q'), dir_.Read("LONG.TXT"));

  files_.OpenFile("NEW.TXT", 1, FileMode::ForWriting);
  files_.WriteText(1, "abc");
  files_.WriteLine(1, "");
  EXPECT_EQ("", dir_.Read("NEW.TXT"));  // waits in the buffer
  files_.CloseFile(1);
  EXPECT_EQ("abc\r\n", dir_.Read("NEW.TXT"));

  files_.OpenFile("NEW.TXT", 1, FileMode::ForWriting);
  files_.WriteText(1, std::string(70'000, 'q'));
  EXPECT_EQ(std::string(65'536, 'q'), dir_.Read("NEW.TXT"));  // a full buffer goes out
  files_.CloseAllFilesQuietly();
  EXPECT_EQ(std::string(70'000, 'q'), dir_.Read("NEW.TXT"));
}

TEST_F(FilesTest, OpeningFailures) {
  EXPECT_EQ(kFileNotFound,
            FailureOf([&] { files_.OpenFile("NONE.TXT", 1, FileMode::ForReading); }));
  // A missing folder is told apart from a missing file, for writing as well as for reading.
  EXPECT_EQ(kPathNotFound,
            FailureOf([&] { files_.OpenFile("NODIR\\A.TXT", 1, FileMode::ForReading); }));
  EXPECT_EQ(kPathNotFound,
            FailureOf([&] { files_.OpenFile("NODIR\\A.TXT", 1, FileMode::ForWriting); }));
  EXPECT_EQ(kDeviceUnavailable,
            FailureOf([&] { files_.OpenFile("D:\\A.TXT", 1, FileMode::ForReading); }));
  GivenFile("RO.TXT", "x");
  dir_.Chmod("RO.TXT", 0444);
  EXPECT_EQ(kPathFileAccessError,
            FailureOf([&] { files_.OpenFile("RO.TXT", 1, FileMode::ForWriting); }));
  // Writing is refused by the file, so the open succeeds for reading only and the failure moves to
  // the first WriteRecord.
  files_.OpenFile("RO.TXT", 1, FileMode::ForRecords);  // falls back to reading
  EXPECT_EQ(1, files_.FileLength(1));
  EXPECT_EQ(kPathFileAccessError, FailureOf([&] { files_.WriteRecord(1, 1, "y"); }));
  files_.CloseAllFiles();
  // From here on the file exists and the system below refuses it, so the checks show how a refusal
  // is turned into an error number.
  fs_.refused = {"C:\\LOCKED.TXT"};
  GivenFile("LOCKED.TXT", "x");
  EXPECT_EQ(kPermissionDenied,
            FailureOf([&] { files_.OpenFile("LOCKED.TXT", 1, FileMode::ForRecords); }));
  fs_.refusal = OsResult::AccessDenied;
  EXPECT_EQ(kPathFileAccessError,
            FailureOf([&] { files_.OpenFile("LOCKED.TXT", 1, FileMode::ForReading); }));
  // The same refusal gives three different errors, depending on whether the file is opened for
  // reading, writing or records.
  fs_.refusal = OsResult::NoHandles;
  EXPECT_EQ(kFileNotFound,
            FailureOf([&] { files_.OpenFile("LOCKED.TXT", 1, FileMode::ForReading); }));
  EXPECT_EQ(kTooManyFiles,
            FailureOf([&] { files_.OpenFile("LOCKED.TXT", 1, FileMode::ForWriting); }));
  EXPECT_EQ(kPathFileAccessError,
            FailureOf([&] { files_.OpenFile("LOCKED.TXT", 1, FileMode::ForRecords); }));
}

TEST_F(FilesTest, OwnFilesAreOrdinaryFilesBeneathTheDrive) {
  test::TempDir outside;
  outside.Write("far.dat", "far\r\n");
  ASSERT_EQ(0, ::mkfifo(dir_.Abs("PIPE.DAT").c_str(), 0666));
  ASSERT_EQ(0, ::symlink(outside.Abs("far.dat").c_str(), dir_.Abs("FAR.DAT").c_str()));
  GivenFile("RO.DAT", "ro\r\n");
  dir_.Chmod("RO.DAT", 0444);
  GivenFile("FOLDER.DAT/inside", "");
  enum How { kReading, kWriting, kRecords, kOwn };
  static const struct {
    const char* name;
    How how;
    ErrorNumber error;
  } cases[] = {
      {"PIPE.DAT", kReading, 0},  // read as any file is
      {"PIPE.DAT", kWriting, kPathFileAccessError},
      {"PIPE.DAT", kRecords, kPathFileAccessError},  // not opened read-only instead
      {"PIPE.DAT", kOwn, kPathFileAccessError},
      {"FAR.DAT", kReading, 0},
      {"FAR.DAT", kOwn, kPathFileAccessError},
      {"RO.DAT", kOwn, 0},
      // Refused at the open, as DOS and Windows refuse it, not opened
      // read-only to fail at its first read or write.
      {"FOLDER.DAT", kRecords, kPathFileAccessError},
      {"NONE.DAT", kOwn, kFileNotFound},
  };
  for (const auto& c : cases) {
    ErrorNumber e = FailureOf([&] {
      if (c.how == kOwn) {
        files_.OpenOwnFileForReading(c.name, 1);
      } else {
        files_.OpenFile(c.name, 1,
                        c.how == kReading   ? FileMode::ForReading
                        : c.how == kWriting ? FileMode::ForWriting
                                            : FileMode::ForRecords);
      }
    });
    EXPECT_EQ(c.error, e) << c.name << " " << c.how;
    EXPECT_EQ(c.error == 0, files_.IsOpen(1)) << c.name << " " << c.how;
    files_.CloseAllFiles();
  }
  EXPECT_EQ((std::vector<Text>{"ro"}), ReadAllLines("RO.DAT"));
}

TEST_F(FilesTest, CreatingModesMakeMissingFiles) {
  // Files that are created get upper-case names on disk, however the caller spells them.
  files_.OpenFile("made.txt", 1, FileMode::ForRecords);
  files_.OpenFile("Other.Dat", 2, FileMode::ForWriting);
  EXPECT_EQ(0, files_.FileLength(1));
  files_.CloseAllFiles();
  EXPECT_EQ((std::vector<std::string>{"MADE.TXT", "OTHER.DAT"}), dir_.Files());
}

TEST_F(FilesTest, DiskFullWhileWritingText) {
  files_.OpenFile("A.TXT", 1, FileMode::ForWriting);
  // The 300 bytes fit the buffer, so WriteText succeeds and the full disk shows only at the close.
  // The file is closed all the same, and the 100 bytes that fitted stay on disk.
  fs_.disk_room = 100;
  files_.WriteText(1, std::string(300, 'a'));
  EXPECT_EQ(kDiskFull, FailureOf([&] { files_.CloseFile(1); }));
  EXPECT_FALSE(files_.IsOpen(1));
  EXPECT_EQ(std::string(100, 'a'), dir_.Read("A.TXT"));
}

TEST_F(FilesTest, Records) {
  // Record n starts at (n - 1) * 75, counted from 1. With 80 bytes, record 2 has only 5, and the
  // rest of it is read as NULs, as is the whole of record 5 past the end.
  GivenFile("T.HSC", std::string(75, 'a') + "bbbbb");
  files_.OpenFile("t.hsc", 1, FileMode::ForRecords, 75);
  EXPECT_EQ(80, files_.FileLength(1));
  EXPECT_EQ(std::string(75, 'a'), files_.ReadRecord(1, 1));
  EXPECT_EQ("bbbbb" + std::string(70, '\0'), files_.ReadRecord(1, 2));
  EXPECT_EQ(std::string(75, '\0'), files_.ReadRecord(1, 5));
  files_.WriteRecord(1, 2, std::string(75, 'c'));
  EXPECT_EQ(150, files_.FileLength(1));
  EXPECT_EQ(kBadRecordNumber, FailureOf([&] { files_.ReadRecord(1, 0); }));
  // Room for 30 of the 75 bytes: the partial record stays on disk, after the 150 bytes already
  // there.
  fs_.disk_room = 30;
  EXPECT_EQ(kDiskFull, FailureOf([&] { files_.WriteRecord(1, 3, std::string(75, 'd')); }));
  EXPECT_FALSE(files_.IsOpen(1));  // closed before the report
  EXPECT_EQ(std::string(75, 'a') + std::string(75, 'c') + std::string(30, 'd'), dir_.Read("T.HSC"));
}

TEST_F(FilesTest, RefusedRecordReadsAndWrites) {
  GivenFile("T.HSC", std::string(75, 'a'));
  files_.OpenFile("T.HSC", 1, FileMode::ForRecords, 75);
  static const struct {
    OsResult refusal;
    ErrorNumber error;
  } cases[] = {{OsResult::SharingViolation, kPermissionDenied},
               {OsResult::AccessDenied, kPathFileAccessError},
               {OsResult::IoError, kDeviceIoError}};
  for (const auto& c : cases) {
    // Refuses the transfer itself on a file that is already open. Unlike a full disk, this leaves
    // the file open, and the last read finds the record unchanged.
    fs_.transfer_refusal = c.refusal;
    EXPECT_EQ(c.error, FailureOf([&] { files_.ReadRecord(1, 1); }));
    EXPECT_EQ(c.error, FailureOf([&] { files_.WriteRecord(1, 1, std::string(75, 'b')); }));
  }
  fs_.transfer_refusal = OsResult::Ok;
  EXPECT_EQ(std::string(75, 'a'), files_.ReadRecord(1, 1));
}

TEST_F(FilesTest, DeleteFile) {
  GivenFile("A.TXT", "");
  GivenFile("b.txt", "");
  GivenFile(".hidden.txt", "");
  GivenFile("KEEP.DAT", "");
  GivenFile("SUB/C.TXT", "");
  // The pattern matches in any letter case, but passes over names that start with a dot and does
  // not go down into folders.
  files_.DeleteFile("*.TXT");
  EXPECT_EQ((std::vector<std::string>{".hidden.txt", "KEEP.DAT", "SUB/C.TXT"}), dir_.Files());
  EXPECT_EQ(kFileNotFound, FailureOf([&] { files_.DeleteFile("none.txt"); }));
  // A folder is not a file to be deleted, so its name counts as not found.
  EXPECT_EQ(kFileNotFound, FailureOf([&] { files_.DeleteFile("SUB"); }));
  EXPECT_EQ(kBadFileName, FailureOf([&] { files_.DeleteFile("a+b"); }));
  files_.OpenFile("keep.dat", 1, FileMode::ForReading);
  EXPECT_EQ(kFileAlreadyOpen, FailureOf([&] { files_.DeleteFile("KEEP.DAT"); }));
  files_.CloseAllFiles();
  dir_.Chmod("KEEP.DAT", 0444);
  EXPECT_EQ(kPathFileAccessError, FailureOf([&] { files_.DeleteFile("KEEP.DAT"); }));
  files_.DeleteFile("sub\\c.txt");
  EXPECT_FALSE(dir_.Exists("SUB/C.TXT"));
}

// A name without wildcards deletes the file that opening it opens (the exact
// spelling, else the first other spelling in byte order), never a twin in
// another letter case; a name with wildcards deletes every match. Each file
// holds its own name, so the one the name opens is known by reading it.
TEST_F(FilesTest, DeleteFileAmongCaseTwins) {
  // Capitals come before small letters in byte order, so "RESULTS.TXT" is tried before
  // "Results.txt". The folder TRACKS exists but has no b.txt, so the search goes on to Tracks. A
  // folder with the exact spelling takes the name, and the file beside it in another case is left
  // alone.
  static const struct {
    std::vector<std::string> files;  // a trailing "/" makes a folder
    Text name;
    std::vector<std::string> deleted;
    ErrorNumber error;
  } cases[] = {
      {{"results.txt", "RESULTS.TXT"}, "results.txt", {"results.txt"}, 0},
      {{"RESULTS.TXT", "Results.txt"}, "results.txt", {"RESULTS.TXT"}, 0},
      {{"Results.txt", "results.TXT"}, "RESULTS.TXT", {"Results.txt"}, 0},
      {{"Results.txt", "results.TXT", "RESULTS.TXT"}, "Results.TXT", {"RESULTS.TXT"}, 0},
      {{"TRACKS/A.TXT", "Tracks/B.TXT", "tracks/B.TXT"}, "TRACKS\\b.txt", {"Tracks/B.TXT"}, 0},
      {{"a.txt", "A.TXT", "b.dat"}, "A.T?T", {"A.TXT", "a.txt"}, 0},
      {{"results.txt/", "RESULTS.TXT"}, "results.txt", {}, kFileNotFound},
      {{"results.txt", "RESULTS.TXT"}, "RESULTS.TXT\\x", {}, kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto real = NewPosixFileSystem(dir.path());
    Files files(*real);
    for (const std::string& f : c.files) {
      if (f.back() == '/')
        dir.MakeDir(f);
      else
        dir.Write(f, f);
    }
    // With a single victim, opening the name first shows that opening and deleting choose the same
    // file. Closing it is needed, as an open file cannot be deleted.
    if (c.deleted.size() == 1) {
      files.OpenFile(c.name, 1, FileMode::ForReading);
      EXPECT_EQ(c.deleted[0], files.ReadLine(1));
      files.CloseFile(1);
    }
    std::vector<std::string> before = dir.Files();
    EXPECT_EQ(c.error, FailureOf([&] { files.DeleteFile(c.name); }));
    // Built in the order in which the folder lists its files, so the expected names have to be in
    // that order too.
    std::vector<std::string> gone;
    for (const std::string& f : before) {
      if (!dir.Exists(f)) gone.push_back(f);
    }
    EXPECT_EQ(c.deleted, gone);
  }
}

TEST_F(FilesTest, DeleteFileRefusesTheFileItMeansOnly) {
  // The read-only file is the one the name means; its twin stays too.
  GivenFile("results.txt", "");
  GivenFile("RESULTS.TXT", "race");
  // The refusal must be reported, without turning to the twin that could be deleted.
  dir_.Chmod("results.txt", 0444);
  EXPECT_EQ(kPathFileAccessError, FailureOf([&] { files_.DeleteFile("results.txt"); }));
  files_.OpenFile("RESULTS.TXT", 1, FileMode::ForReading);
  EXPECT_EQ(kFileAlreadyOpen, FailureOf([&] { files_.DeleteFile("RESULTS.TXT"); }));
  files_.CloseAllFiles();
  EXPECT_EQ((std::vector<std::string>{"RESULTS.TXT", "results.txt"}), dir_.Files());
  GivenFile(".HIDDEN", "");
  GivenFile(".hidden", "");
  // A name that starts with a dot is not found even when it is spelled exactly.
  EXPECT_EQ(kFileNotFound, FailureOf([&] { files_.DeleteFile(".hidden"); }));
}

}  // namespace
}  // namespace zh
