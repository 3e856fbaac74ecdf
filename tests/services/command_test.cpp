#include "services/command.h"

#include <unistd.h>

#include <cstdio>

#include "support/failure_of.h"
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

TEST_F(CommandTest, ComspecThatCannotStart) {
  interpreter_.environment = {"COMSPEC=/no/such/program"};
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { runner_.RunCommand("dir"); }));
}

}  // namespace
}  // namespace zh
