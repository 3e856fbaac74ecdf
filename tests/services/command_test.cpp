#include "services/command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/builtin_interpreter.h"
#include "support/failure_of.h"
#include "support/folder_chain.h"
#include "support/stage_fixture.h"

namespace zh {
namespace {

using test::FailureOf;

class CommandTest : public test::StageTest {
 protected:
  std::string Listing() {
    runner_.RunCommand("dir *.txt/s/b > TempTrak.Dat");
    return dir_.Read("TEMPTRAK.DAT");
  }
  CommandRunner& runner_ = commands_;
};

TEST_F(CommandTest, BuiltInListingOrder) {
  dir_.Write("b.txt", "");
  dir_.Write("A.TXT", "");
  dir_.Write("notes.doc", "");
  dir_.Write("tracks/oval.txt", "");
  dir_.Write("tracks/Hill.TXT", "");
  dir_.Write("tracks/sub/deep.txt", "");
  dir_.Write("Alpha/x.txt", "");
  dir_.Write(".git/hidden.txt", "");
  dir_.Write(".dot.txt", "");
  dir_.Write("bad[1].txt", "");
  dir_.Write("folder.txt/inner.txt", "");  // a directory is no match itself
  EXPECT_EQ(
      "C:\\A.TXT\r\nC:\\b.txt\r\n"
      "C:\\Alpha\\x.txt\r\n"
      "C:\\folder.txt\\inner.txt\r\n"
      "C:\\tracks\\Hill.TXT\r\nC:\\tracks\\oval.txt\r\n"
      "C:\\tracks\\sub\\deep.txt\r\n",
      Listing());
  EXPECT_EQ("", terminal_.output);
}

TEST_F(CommandTest, NamesEqualOnceUpperCasedKeepByteOrder) {
  dir_.Write("a.txt", "");
  dir_.Write("A.txt", "");
  EXPECT_EQ("C:\\A.txt\r\nC:\\a.txt\r\n", Listing());
}

TEST_F(CommandTest, NamesAreOrderedByTheirUpperCasedBytes) {
  // Each case in a folder of its own: the names as made, then as listed.
  struct Case {
    const char* folder;
    std::vector<std::string> made, listed;
  };
  const Case cases[] = {
      // "_" sorts after the letters once they are upper-cased.
      {"c1", {"_a.txt", "b.txt", "^.txt"}, {"b.txt", "^.txt", "_a.txt"}},
      // Bytes compare unsigned.
      {"c2", {"\x82.txt", "z.txt"}, {"z.txt", "\x82.txt"}},
      // A name before the longer names it begins.
      {"c3", {"ab.txt", "a.txt.txt", "a.txt"}, {"a.txt", "a.txt.txt", "ab.txt"}},
      // Names equal once upper-cased: their bytes.
      {"c4", {"aB.txt", "ab.txt", "AB.txt", "Ab.txt"}, {"AB.txt", "Ab.txt", "aB.txt", "ab.txt"}},
      // Folders alike, each listed before the next.
      {"c5",
       {"_d/x.txt", "e/x.txt", "abc/x.txt", "ab/x.txt", "Ab/x.txt"},
       {"Ab/x.txt", "ab/x.txt", "abc/x.txt", "e/x.txt", "_d/x.txt"}},
  };
  std::string expected;
  for (const Case& c : cases) {
    for (const std::string& name : c.made) dir_.Write(std::string(c.folder) + "/" + name, "");
    for (const std::string& name : c.listed) {
      std::string line = "C:\\" + std::string(c.folder) + "\\" + name;
      std::replace(line.begin(), line.end(), '/', '\\');
      expected += line + "\r\n";
    }
  }
  EXPECT_EQ(expected, Listing());
}

TEST_F(CommandTest, WideFoldersAreListedWholeAndTheWalkGoesOn) {
  // More names in one folder than the walk keeps room for, and more lines
  // than one written piece, between narrow folders.
  auto numbered = [](const char* format, int i) {
    char name[64];
    std::snprintf(name, sizeof name, format, i);
    return std::string(name);
  };
  std::string expected = "C:\\a\\x.txt\r\n";
  dir_.Write("a/x.txt", "");
  for (int i = 0; i < 1500; ++i) {
    std::string file = numbered("b/files/track-%04d-with-a-longer-name.txt", i);
    dir_.Write(file, "");
    dir_.Write(file.substr(0, file.size() - 4) + ".dat", "");
  }
  for (int i = 0; i < 1500; ++i) {
    std::string file = numbered("b/files/track-%04d-with-a-longer-name.txt", i);
    std::replace(file.begin(), file.end(), '/', '\\');
    expected += "C:\\" + file + "\r\n";
  }
  for (int i = 0; i < 1500; ++i) {
    std::string file = numbered("b/folders/folder-%04d-with-a-longer-name/y.txt", i);
    dir_.Write(file, "");
    std::replace(file.begin(), file.end(), '/', '\\');
    expected += "C:\\" + file + "\r\n";
  }
  dir_.Write("c/z.txt", "");
  expected += "C:\\c\\z.txt\r\n";
  EXPECT_EQ(expected, Listing());
}

TEST_F(CommandTest, AFailedWriteOfTheListingEndsTheWalk) {
  // The first folder's lines fill more than one written piece.
  for (int i = 0; i < 600; ++i)
    dir_.Write("a/track-" + std::to_string(1000 + i) + "-of-a-longer-pack.txt", "");
  for (const char* folder : {"b", "c", "d"}) dir_.Write(std::string(folder) + "/x.txt", "");
  std::vector<std::string> opened;
  fs_.before_open_subdirectory = [&](const std::string& name) { opened.push_back(name); };
  fs_.failing_write = 1;
  runner_.RunCommand("dir *.txt/s/b > TempTrak.Dat");
  console_.Show();
  EXPECT_EQ("Insufficient disk space\r\n", terminal_.output);
  EXPECT_FALSE(dir_.Exists("TEMPTRAK.DAT"));
  EXPECT_EQ(std::vector<std::string>{"a"}, opened);
}

TEST_F(CommandTest, AWalkStoppedPartWayLeavesNoDirectoryOpen) {
  // Deep in the tree, lines enough to fill more than one written piece.
  for (int i = 0; i < 600; ++i)
    dir_.Write("a/b/c/track-" + std::to_string(1000 + i) + "-of-a-longer-pack.txt", "");
  dir_.Write("d/x.txt", "");
  auto listing = [&] { runner_.RunCommand("dir *.txt/s/b > TempTrak.Dat"); };
  struct Case {
    const char* stop;
    int failing_write;
    int open_directory_limit;
    std::function<void()> run;
    ErrorNumber raised;
  };
  const Case cases[] = {
      {"a failed write", 1, 0, listing, 0},
      {"no descriptor left to close", 0, 2, listing, kTooManyFiles},
      {"a failure raised for a line", 0, 0,
       [&] { ListMatchingFiles(fs_, "*.txt", [](const Text&) { Raise(kTooManyFiles, Site::Here()); }); },
       kTooManyFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    fs_.failing_write = c.failing_write;
    fs_.writes = 0;
    fs_.open_directory_limit = c.open_directory_limit;
    fs_.most_open_directories = 0;
    EXPECT_EQ(c.raised, FailureOf(c.run));
    EXPECT_GE(fs_.most_open_directories, 2);  // it stopped below the root
    EXPECT_EQ(0, fs_.open_directories);
    fs_.open_directories = 0;
  }
}

TEST_F(CommandTest, LinksIntoTheTreeAreListedUnderTheRealName) {
  dir_.Write("tracks/oval.txt", "");
  ASSERT_EQ(0, ::symlink("..", dir_.Abs("tracks/up").c_str()));  // a loop
  ASSERT_EQ(0, ::symlink("tracks", dir_.Abs("link").c_str()));   // sorts first
  ASSERT_EQ(0, ::symlink(dir_.Abs("tracks").c_str(), dir_.Abs("abs").c_str()));
  EXPECT_EQ("C:\\tracks\\oval.txt\r\n", Listing());
}

TEST_F(CommandTest, LinkToAFolderTheWalkSkipsIsFollowed) {
  dir_.Write(".store/tracks/oval.txt", "");     // hidden, so only the link shows it
  dir_.Write("pack [v2]/tracks/hill.txt", "");  // a name DOS cannot hold
  ASSERT_EQ(0, ::symlink(".store/tracks", dir_.Abs("TRACKS").c_str()));
  ASSERT_EQ(0, ::symlink("pack [v2]", dir_.Abs("PACK2").c_str()));
  EXPECT_EQ("C:\\PACK2\\tracks\\hill.txt\r\nC:\\TRACKS\\oval.txt\r\n", Listing());
}

TEST_F(CommandTest, LinksOutOfTheTreeAreFollowedOnce) {
  test::TempDir outside;
  outside.Write("pack/tracks/hill.txt", "");
  outside.Write("pack/readme.txt", "");
  ASSERT_EQ(0, ::symlink(outside.Abs("pack").c_str(), dir_.Abs("b-pack").c_str()));
  ASSERT_EQ(0, ::symlink(outside.Abs("pack").c_str(), dir_.Abs("c-again").c_str()));
  // Listed first, a link into the pack; the pack's own walk then passes
  // over that folder.
  ASSERT_EQ(0, ::symlink(outside.Abs("pack/tracks").c_str(), dir_.Abs("a-tracks").c_str()));
  ASSERT_EQ(0, ::symlink(outside.path().c_str(), outside.Abs("pack/up").c_str()));
  EXPECT_EQ("C:\\a-tracks\\hill.txt\r\nC:\\b-pack\\readme.txt\r\n", Listing());
}

TEST_F(CommandTest, ManyFoldersAreEachListedOnce) {
  // Enough folders for the set of entered ones to be merged many times.
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "D%03d", i);
    dir_.Write(std::string(name) + "/x.txt", "");
    expected += "C:\\" + std::string(name) + "\\x.txt\r\n";
  }
  ASSERT_EQ(0, ::symlink("D007", dir_.Abs("D150/link").c_str()));
  ASSERT_EQ(0, ::symlink("..", dir_.Abs("D299/up").c_str()));
  EXPECT_EQ(expected, Listing());
}

// "C:\" and the path with backslashes.
std::string Line(const std::string& path) {
  std::string line = "C:\\" + path;
  for (char& c : line) {
    if (c == '/') c = '\\';
  }
  return line;
}

TEST_F(CommandTest, DeepTreesAreListedWholeWithDescriptorsIndependentOfDepth) {
  struct Case {
    std::size_t levels;
    int open_directory_limit;  // 0: as many as the walk likes
  };
  int most_open = -1;
  for (Case c : {Case{40, 0}, Case{150, 0}, Case{60, 6}}) {
    SCOPED_TRACE(testing::Message() << c.levels << " levels, limit " << c.open_directory_limit);
    test::FolderChain chain(dir_.path(), c.levels, "a");
    // A folder after the chain's own at every level, so the walk comes back
    // to each level for it once the levels below are done.
    std::string expected = Line(chain.Path(c.levels, "x.txt")) + "\r\n";
    chain.Write(c.levels, "x.txt", "");
    for (std::size_t level = c.levels; level-- > 0;) {
      chain.Write(level, "b/y.txt", "");
      expected += Line(chain.Path(level, "b/y.txt")) + "\r\n";
    }
    fs_.open_directory_limit = c.open_directory_limit;
    fs_.most_open_directories = 0;
    EXPECT_EQ(expected, Listing());
    EXPECT_EQ(0, fs_.open_directories);
    if (c.open_directory_limit > 0) {
      EXPECT_LE(fs_.most_open_directories, c.open_directory_limit);
    } else {
      EXPECT_LT(fs_.most_open_directories, 40);
      if (most_open >= 0) {
        EXPECT_EQ(most_open, fs_.most_open_directories);
      }
      most_open = fs_.most_open_directories;
    }
  }
}

TEST_F(CommandTest, FolderReplacedWhileClosedIsNotListedAsAnother) {
  // p holds a link to a chain elsewhere, deeper than the walk holds open,
  // and then q: coming back from the link's target, the walk opens p again
  // by its name.
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "kept");
    test::TempDir outside;
    test::TempDir here;
    test::FolderChain chain(outside.path(), 40, "c");
    chain.Write(40, "z/x.txt", "");
    here.Write("p/q/x.txt", "");
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), here.Abs("p/l").c_str()));
    auto real = NewPosixFileSystem(here.path());
    test::FaultyFileSystem fs(*real);
    if (replaced) {
      fs.before_open_subdirectory = [&](const std::string& name) {
        if (name != "z") return;
        std::filesystem::rename(here.Abs("p"), here.Abs("p-old"));
        here.Write("p/q/y.txt", "");
      };
    }
    CommandRunner runner(interpreter_, fs, console_);
    runner.RunCommand("dir *.txt/s/b > TempTrak.Dat");
    std::string expected = Line("p/l/" + chain.Path(40, "z/x.txt")) + "\r\n";
    if (!replaced) expected += "C:\\p\\q\\x.txt\r\n";
    EXPECT_EQ(expected, here.Read("TEMPTRAK.DAT"));
  }
}

TEST_F(CommandTest, FilesTheSystemCouldNotOpenOrReadBackAreLeftOut) {
  // Folders of 99 bytes: the deepest one holds a file whose line is exactly
  // as long as it may be, and one a byte longer.
  struct Case {
    const char* limit;
    std::size_t longest_path;  // 0: the system's own
    std::size_t longest_line;
  };
  for (Case c : {Case{"the path limit", 0, 3 + 4095}, Case{"a text's length", 1 << 20, 32767}}) {
    SCOPED_TRACE(c.limit);
    fs_.longest_path = c.longest_path;
    const std::size_t levels = (c.longest_line - 3 - 100) / 100;
    test::FolderChain chain(dir_.path(), levels, std::string(99, 'd'));
    const std::size_t room = c.longest_line - 3 - 100 * levels;
    const std::string fits = std::string(room - 4, 'f') + ".txt";
    const std::string too_long = std::string(room - 3, 'g') + ".txt";
    chain.Write(levels, fits, "");
    chain.Write(levels, too_long, "");
    chain.Write(levels - 1, "TRACKS/oval.txt", "");
    EXPECT_EQ(Line(chain.Path(levels, fits)) + "\r\n" +
                  Line(chain.Path(levels - 1, "TRACKS/oval.txt")) + "\r\n",
              Listing());
    if (c.longest_path == 0) {
      // What is listed opens again; a byte more is past what the system takes.
      EXPECT_EQ(0, FailureOf([&] {
                  files_.OpenFile(Line(chain.Path(levels, fits)), 1, FileMode::ForReading);
                }));
      files_.CloseAllFiles();
      EXPECT_NE(0, FailureOf([&] {
                  files_.OpenFile(Line(chain.Path(levels, too_long)), 1, FileMode::ForReading);
                }));
    }
  }
}

TEST_F(CommandTest, LinksToTheWorldsRootListNoFolderTwice) {
  // A folder outside stands for "/": its real paths are answered as "/",
  // "/usr", ...
  test::TempDir outside;
  outside.Write("usr/share/a.txt", "");
  outside.Write("usr/b.txt", "");
  outside.Write("etc/c.txt", "");
  fs_.world_root = outside.path();
  struct Case {
    const char* slash;  // the link to "/"
    const char* usr;    // the link to "/usr"
    const char* listing;
  };
  for (Case c : {Case{"a-slash", "b-usr",
                      "C:\\a-slash\\etc\\c.txt\r\nC:\\a-slash\\usr\\b.txt\r\n"
                      "C:\\a-slash\\usr\\share\\a.txt\r\n"},
                 Case{"b-slash", "a-usr",
                      "C:\\a-usr\\b.txt\r\nC:\\a-usr\\share\\a.txt\r\n"
                      "C:\\b-slash\\etc\\c.txt\r\n"}}) {
    SCOPED_TRACE(c.slash);
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), dir_.Abs(c.slash).c_str()));
    ASSERT_EQ(0, ::symlink(outside.Abs("usr").c_str(), dir_.Abs(c.usr).c_str()));
    EXPECT_EQ(c.listing, Listing());
    ::unlink(dir_.Abs(c.slash).c_str());
    ::unlink(dir_.Abs(c.usr).c_str());
  }
}

TEST_F(CommandTest, EmptyTreeGivesAnEmptyListing) {
  dir_.Write("TEMPTRAK.DAT", "old");
  EXPECT_EQ("", Listing());
}

TEST_F(CommandTest, SwitchesAttachedOrSpacedAnyCase) {
  dir_.Write("x.txt", "");
  runner_.RunCommand("DIR *.TXT /B /S >out.lst");
  EXPECT_EQ("C:\\x.txt\r\n", dir_.Read("OUT.LST"));
}

TEST_F(CommandTest, OtherCommandsAreRefused) {
  runner_.RunCommand("del *.*");
  runner_.RunCommand("dir *.txt > x");
  console_.Show();
  EXPECT_EQ("Bad command or file name\r\nBad command or file name\r\n", terminal_.output);
  EXPECT_EQ(std::vector<std::string>{}, dir_.Files());
}

TEST_F(CommandTest, CommandLengthLimit) {
  Text long_command = "dir *.txt/s/b > " + Text(124 - 16, 'X');
  ASSERT_EQ(124u, long_command.size());
  runner_.RunCommand(long_command);
  EXPECT_TRUE(dir_.Exists(Text(108, 'X')));
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { runner_.RunCommand(long_command + "X"); }));
  EXPECT_EQ(1u, dir_.Files().size());
}

TEST_F(CommandTest, ComspecProgramGetsSlashCAndTheCommand) {
  dir_.Write("shell.sh", "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$0.args\"\n");
  dir_.Chmod("shell.sh", 0755);
  interpreter_.environment = {"comspec=/nowhere", "COMSPEC=" + dir_.Abs("shell.sh"),
                              "COMSPEC=/second"};
  runner_.RunCommand("dir *.txt/s/b > TempTrak.Dat");
  EXPECT_EQ("/C|dir *.txt/s/b > TempTrak.Dat", dir_.Read("shell.sh.args"));
  EXPECT_EQ(std::vector<std::string>{dir_.Abs("shell.sh")}, interpreter_.programs);
}

// COMSPEC naming the system's own interpreter: the listing is the built-in
// one and the program is not started; any other command is still its.
TEST_F(CommandTest, TheSystemInterpretersListingIsTheBuiltInOne) {
  dir_.Write("tracks/oval.txt", "");
  dir_.Write("shell.sh", "#!/bin/sh\necho started > \"$0.ran\"\n");
  dir_.Chmod("shell.sh", 0755);
  interpreter_.environment = {"COMSPEC=" + dir_.Abs("shell.sh")};
  interpreter_.system_interpreter = dir_.Abs("shell.sh");
  for (const char* command : {"dir *.txt/s/b > TempTrak.Dat", "DIR *.TXT /S /B >TempTrak.Dat"}) {
    SCOPED_TRACE(command);
    runner_.RunCommand(command);
    EXPECT_EQ("C:\\tracks\\oval.txt\r\n", dir_.Read("TEMPTRAK.DAT"));
    EXPECT_TRUE(interpreter_.programs.empty());
    EXPECT_FALSE(dir_.Exists("shell.sh.ran"));
  }
  runner_.RunCommand("echo");
  EXPECT_EQ(std::vector<std::string>{dir_.Abs("shell.sh")}, interpreter_.programs);
  EXPECT_TRUE(dir_.Exists("shell.sh.ran"));
}

TEST_F(CommandTest, ComspecThatCannotStart) {
  interpreter_.environment = {"COMSPEC=/no/such/program"};
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { runner_.RunCommand("dir"); }));
}

}  // namespace
}  // namespace zh
