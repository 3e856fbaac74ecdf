#include "tracks/track_catalogue_builder.h"

#include <unistd.h>

#include <algorithm>

#include "support/failure_of.h"
#include "support/memory_stage_fixture.h"
#include "support/stage_fixture.h"

namespace zh {
namespace {

using test::FailureOf;

// The catalogue's rules, on a directory held in memory.
class CatalogueTest : public test::MemoryStageTest {
 protected:
  std::string Build() {
    failure_ = FailureOf([&] { BuildTrackCatalogue(files_, commands_); });
    EXPECT_FALSE(disk_.Exists("TEMPTRAK.DAT"));
    EXPECT_FALSE(disk_.Exists("TempTrak.Dat"));
    // An existing catalogue of any letter case is the one rewritten.
    EXPECT_FALSE(disk_.Exists("ZEL-HISC.D01") && disk_.Exists("ZEL-Hisc.D01"));
    return disk_.Read(disk_.Exists("ZEL-Hisc.D01") ? "ZEL-Hisc.D01" : "ZEL-HISC.D01");
  }
  ErrorNumber failure_ = 0;
};

// The catalogue from a listing that a real program writes into the real
// start directory.
class CatalogueOnDiskTest : public test::StageTest {
 protected:
  // Runs the stage from the start directory, as the tool does, since the
  // interpreter writes its listing to the current directory.
  std::string Build() {
    char previous[4096];
    EXPECT_NE(nullptr, ::getcwd(previous, sizeof previous));
    EXPECT_EQ(0, ::chdir(dir_.path().c_str()));
    ErrorNumber e = FailureOf([&] { BuildTrackCatalogue(files_, commands_); });
    EXPECT_EQ(0, ::chdir(previous));
    failure_ = e;
    EXPECT_FALSE(dir_.Exists("TEMPTRAK.DAT"));
    EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
    return dir_.Read("ZEL-HISC.D01");
  }
  ErrorNumber failure_ = 0;
};

TEST_F(CatalogueTest, TitlesFromTheFirstFnameLine) {
  static const struct {
    std::string line, title;
  } cases[] = {
      {"FNAME Oval", "Oval"},
      {"FNAME    Oval  ", "Oval"},
      {"  FNAME Oval", "ME Oval"},
      {"FNAME", ""},
      {"FNAM", ""},
      {"FNAME\tOval\t", "\tOval\t"},
      {"FNAME Oval\nLENGTH 2\n", "Oval"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.title, TrackTitle(c.line)) << c.line;
}

TEST_F(CatalogueTest, CatalogueOfASmallTree) {
  disk_.Write("tracks/oval.txt",
              "; data\r\nfname lower\r\nFNAME Oval Speedway\r\nFNAME Second\r\n");
  disk_.Write("TRACKS/SUB/B.TXT", "FNAME  Hill  \r\n");
  disk_.Write("mods/Tracks/notes.txt", "no title here\r\n");           // gives no line
  disk_.Write("mods/Tracks/unix.txt", "FNAME Unix Ring\nLENGTH 3\n");  // LF only
  disk_.Write("TRACK/A.TXT", "FNAME Dropped\r\n");
  disk_.Write("TRACKS.TXT", "FNAME Dropped too\r\n");
  disk_.Write("results.txt", "x");
  disk_.Write("ZEL-Hisc.D01", "old catalogue");
  // tracks/ and TRACKS/ side by side: OVAL.TXT is found in the one that
  // holds it.
  EXPECT_EQ(
      "C:\\MODS\\TRACKS\\UNIX.TXT=Unix Ring\r\n"
      "C:\\TRACKS\\SUB\\B.TXT=Hill\r\n"
      "C:\\TRACKS\\OVAL.TXT=Oval Speedway\r\n",
      Build());
  EXPECT_EQ(0, failure_);
}

TEST_F(CatalogueTest, EmptyListingGivesAnEmptyCatalogue) {
  disk_.Write("ZEL-HISC.D01", "old");
  disk_.Write("a.txt", "FNAME Not in a tracks folder\r\n");
  EXPECT_EQ("", Build());
  EXPECT_TRUE(disk_.Exists("ZEL-HISC.D01"));
}

// A listed file that cannot be opened or read costs its own line only: the
// tracks listed after it are catalogued all the same.
TEST_F(CatalogueTest, AListedFileThatCannotBeReadCostsOnlyItsLine) {
  // As listed below C:\TRACKS\; none of them can be read.
  static const char* const lines[] = {
      "GONE.TXT",             // missing
      "NO\\WHERE.TXT",        // a folder on the way missing
      "\x9d\xa2\x64\xab.TXT",  // "Łódź" as code page 852 spells it
      "B<D.TXT",              // a name no DOS name holds
      "FOLDER.TXT",           // a folder
      "HELD.TXT",             // held by another program
  };
  std::string listing = "C:\\TRACKS\\A.TXT\r\n";
  for (const char* line : lines) listing += std::string("C:\\TRACKS\\") + line + "\r\n";
  GivenListing(listing + "C:\\TRACKS\\C.TXT\r\n");
  disk_.Write("TRACKS/A.TXT", "FNAME A\r\n");
  disk_.Write("TRACKS/C.TXT", "FNAME C\r\n");
  disk_.MakeDir("TRACKS/FOLDER.TXT");
  disk_.Write("TRACKS/HELD.TXT", "FNAME Held\r\n");
  fs_.refused = {"C:\\TRACKS\\HELD.TXT"};
  EXPECT_EQ("C:\\TRACKS\\A.TXT=A\r\nC:\\TRACKS\\C.TXT=C\r\n", Build());
  EXPECT_EQ(0, failure_);
  EXPECT_FALSE(files_.IsOpen(1));
}

TEST_F(CatalogueTest, NoListingLeftBehindIsFileNotFound) {
  interpreter_.environment = {"COMSPEC=C:\\COMMAND.COM"};
  Build();
  EXPECT_EQ(kFileNotFound, failure_);
}

TEST_F(CatalogueTest, ReadOnlyCatalogue) {
  disk_.Write("ZEL-HISC.D01", "kept");
  disk_.SetReadOnly("ZEL-HISC.D01");
  Build();
  EXPECT_EQ(kPathFileAccessError, failure_);
  EXPECT_EQ("kept", disk_.Read("ZEL-HISC.D01"));
}

// A line too long for a text gives no title and does not end the run: the
// search goes on with the next line, in the run's catalogue and the one made
// in memory alike.
TEST_F(CatalogueTest, OverLongLinesArePassedOver) {
  // A CR right after an LF stays in the line, so each long line below ends
  // with a byte before its CR.
  std::string notes;  // 43 KB of notes with LF line ends: one line
  while (notes.size() < 43 * 1024) notes += "Pack notes: drive carefully on lap one.\n";
  // 40,000 bytes of every value but CR and 1Ah (which would end the data).
  std::string binary;
  for (int i = 0; binary.size() < 40000; ++i) {
    char c = static_cast<char>(i * 7 % 256);
    binary += c == '\r' || c == 0x1A ? '\0' : c;
  }
  static const struct {
    const char* name;
    std::string bytes;
    const char* title;  // none: no catalogue line
  } cases[] = {
      {"A_NOTES.TXT", notes + "End.\r\nFNAME Notes Ring\r\n", "Notes Ring"},
      {"B_LFONLY.TXT", notes + "FNAME Lost In Notes\n", nullptr},
      {"C_BINARY.TXT", binary, nullptr},
      {"D_BINFN.TXT", binary + "!\r\nFNAME After Binary\r\n", "After Binary"},
      {"E_LONG.TXT", std::string(32768, 'x') + "\r\nFNAME Long Way\r\n", "Long Way"},
      {"F_LONGFN.TXT", "FNAME In The Long Line" + std::string(32768 - 22, ' ') + "\r\n", nullptr},
      {"G_LONGEST.TXT", "FNAME Edge" + std::string(32767 - 10, ' ') + "\r\nFNAME No\r\n", "Edge"},
      {"H_LONGEST.TXT", std::string(32767, 'x') + "\r\nFNAME Next\r\n", "Next"},
      {"I_TWO.TXT", notes + "End.\r" + notes + "End.\r\nFNAME Third\r\n", "Third"},
  };
  std::string expected;
  for (const auto& c : cases) {
    disk_.Write(std::string("TRACKS/") + c.name, c.bytes);
    if (c.title != nullptr)
      expected += std::string("C:\\TRACKS\\") + c.name + "=" + c.title + "\r\n";
  }
  disk_.Write("results.txt", "x");
  std::vector<Text> lines = CatalogueLines(files_, fs_);
  EXPECT_EQ(expected, Build());
  EXPECT_EQ(0, failure_);
  std::string joined;
  for (const Text& line : lines) joined += line + "\r\n";
  EXPECT_EQ(expected, joined);
}

// The catalogue made in memory holds the lines a run writes, in the same
// order, and nothing is written to make it.
TEST_F(CatalogueTest, InMemoryAsTheRunWritesIt) {
  disk_.Write("TRACKS/OVAL.TXT", "; oval\r\nFNAME  Oval \r\n");
  disk_.Write("TRACKS/readme.txt", "no title here\r\n");
  disk_.Write("Tracks/b.txt", "FNAME Bravo\r\nFNAME again\r\n");
  disk_.Write("mods/tracks/Sub/z.txt", "FNAME Zulu\n");
  disk_.Write("notes.txt", "FNAME Not a track\r\n");
  disk_.Write("TRACKS/x.dat", "FNAME Not a text\r\n");
  const std::vector<std::string> before = disk_.Files();
  std::vector<Text> lines = CatalogueLines(files_, fs_);
  EXPECT_EQ(before, disk_.Files());
  EXPECT_FALSE(files_.IsOpen(1));

  std::string written = Build();
  ASSERT_EQ(0, failure_);
  std::string joined;
  for (const Text& line : lines) joined += line + "\r\n";
  EXPECT_EQ(written, joined);
  EXPECT_EQ(3u, lines.size());  // the readme has no title
}

// A folder named like a track file, as cmd's listing names it: POSIX opens
// it to read and refuses only its first read, which costs its line alone.
TEST_F(CatalogueOnDiskTest, AListedFolderCostsOnlyItsLine) {
  dir_.Write("sim/tracks/a.txt", "FNAME A\r\n");
  dir_.Write("sim/tracks/folder.txt/inside", "");
  dir_.Write("sim/tracks/c.txt", "FNAME C\r\n");
  GivenListing(
      "C:\\SIM\\TRACKS\\A.TXT\r\nC:\\SIM\\TRACKS\\FOLDER.TXT\r\nC:\\SIM\\TRACKS\\C.TXT\r\n");
  EXPECT_EQ("C:\\SIM\\TRACKS\\A.TXT=A\r\nC:\\SIM\\TRACKS\\C.TXT=C\r\n", Build());
  EXPECT_EQ(0, failure_);
}

TEST_F(CatalogueOnDiskTest, ListingFilterAndNoCap) {
  std::string listing =
      "Volume in drive C\r\n\r\nc:\\sim\\tracks\\lower.txt\r\n"
      "C:\\SIM\\TRACK\\A.TXT\r\nC:\\SIM\\TRACKS.TXT\r\n";
  std::string expected = "C:\\SIM\\TRACKS\\LOWER.TXT=Lower\r\n";
  dir_.Write("sim/tracks/lower.txt", "FNAME Lower\r\n");
  for (int i = 1; i <= 30; ++i) {
    std::string name = "T" + std::to_string(i) + ".TXT";
    listing += "C:\\SIM\\TRACKS\\" + name + "\r\n";
    dir_.Write("sim/tracks/" + name, "FNAME Track " + std::to_string(i) + "\r\n");
    expected += "C:\\SIM\\TRACKS\\" + name + "=Track " + std::to_string(i) + "\r\n";
  }
  GivenListing(listing);
  EXPECT_EQ(expected, Build());
}

// Track files are opened as the built-in listing spells them, in folders
// and with names of any letter case; twins, which the upper-cased path
// cannot tell apart, each give the line of the file the tool sees by it.
TEST_F(CatalogueOnDiskTest, TrackFilesOfAnyCaseAndTheirTwins) {
  dir_.Write("TRACKS/OVAL.TXT", "FNAME Upper Oval\r\n");
  dir_.Write("TRACKS/oval.txt", "FNAME Lower Oval\r\n");
  dir_.Write("tracks/oval.txt", "FNAME Folder Oval\r\n");
  dir_.Write("tracks/hill.txt", "FNAME Hill\r\n");
  dir_.Write("mods/Tracks/Ring.Txt", "FNAME Ring\r\n");
  dir_.Write("mods/tracks/dune.txt", "; no title\r\n");
  std::string built = Build();
  ASSERT_EQ(0, failure_);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = built.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(built.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> expected = {
      "C:\\MODS\\TRACKS\\RING.TXT=Ring",        "C:\\TRACKS\\HILL.TXT=Hill",
      "C:\\TRACKS\\OVAL.TXT=Upper Oval",        "C:\\TRACKS\\OVAL.TXT=Upper Oval",
      "C:\\TRACKS\\OVAL.TXT=Upper Oval"};
  EXPECT_EQ(expected, lines);
}

}  // namespace
}  // namespace zh
