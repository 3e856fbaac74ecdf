#include "scores/top_ten_update.h"

#include <algorithm>

#include "support/failure_of.h"
#include "support/memory_stage_fixture.h"

namespace zh {
namespace {

// A record whose Speed is the text right-justified and whose driver names it.
Text Rec(const Text& speed, const Text& driver = "") {
  // Falling back to the speed as driver keeps an old record distinct from a "NEW" one of equal
  // speed, which the tie cases rely on.
  return FitRight(speed, 7) + FitRight("60.000", 8) + FitLeft(driver.empty() ? speed : driver, 20) +
         Text(40, ' ');
}

std::string Table(const std::vector<Text>& records, const std::string& tail = "") {
  std::string bytes;
  for (const Text& r : records) bytes += r;
  return bytes + tail;
}

class UpdateTest : public test::MemoryStageTest {
 protected:
  // Runs the update on a table of these bytes and returns the bytes after:
  // the table replaced by a new file, or, when in_place, a table with
  // other names, changed in place.
  std::string Update(const std::string& before, const Text& speed, bool in_place = false) {
    disk_.Write("T.HSC", before);
    fs_.rewrite_answer = in_place ? OsResult::Linked : OsResult::Ok;
    ScoreTable table(files_);
    table.Open("T.HSC");
    Text carried = Rec(speed, "NEW");
    UpdateTopTen(table, carried, 10);
    reads_ = table.reads();
    writes_ = table.writes();
    files_.CloseAllFiles();
    return disk_.Read("T.HSC");
  }
  int reads_ = 0, writes_ = 0;
};

TEST_F(UpdateTest, Cases) {
  std::vector<Text> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Rec(std::to_string(200 - i * 10) + ".0"));
  std::vector<Text> ten_ending_equal = ten;  // place 10 is 110.0
  std::vector<Text> twelve = ten;
  twelve.push_back(Rec("300.0"));
  twelve.push_back(Rec("5.0"));
  std::vector<Text> ten_with_new_at_10 = ten;
  ten_with_new_at_10[9] = Rec("110.0", "NEW");

  static const std::string piece(25, 'p');
  // reads and writes are the records that the update in place reads and
  // writes.
  const struct {
    const char* name;
    std::string before;
    Text speed;
    std::string after;
    int reads, writes;
  } cases[] = {
      {"empty", "", "120.0", Table({Rec("120.0", "NEW")}), 0, 1},
      {"40 bytes", std::string(40, 'x'), "120.0", Table({Rec("120.0", "NEW")}), 0, 1},
      {"100 bytes", Table({Rec("130.0")}, piece), "120.0",
       Table({Rec("130.0"), Rec("120.0", "NEW")}), 1, 1},
      {"tie goes above", Table({Rec("130.0"), Rec("120.0"), Rec("110.0")}), "120.0",
       Table({Rec("130.0"), Rec("120.0", "NEW"), Rec("120.0"), Rec("110.0")}), 3, 3},
      {"below three", Table({Rec("130.0"), Rec("120.0"), Rec("110.0")}), "100.0",
       Table({Rec("130.0"), Rec("120.0"), Rec("110.0"), Rec("100.0", "NEW")}), 3, 1},
      {"below ten", Table(ten), "100.0", Table(ten), 10, 0},
      {"below ten and a piece", Table(ten, piece), "100.0", Table(ten, piece), 10, 0},
      {"equal to place 10", Table(ten_ending_equal), "110.0", Table(ten_with_new_at_10), 10, 2},
      {"out of order", Table({Rec("100.0"), Rec("80.0"), Rec("90.0")}), "110.0",
       Table({Rec("110.0", "NEW"), Rec("100.0"), Rec("80.0"), Rec("90.0")}), 3, 4},
      {"text order", Table({Rec("99.45")}), "99.5", Table({Rec("99.45"), Rec("99.5", "NEW")}), 1,
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.after, Update(c.before, c.speed)) << c.name;
    EXPECT_EQ(c.writes == 0 ? 0 : 1, writes_) << c.name << ": the file replaced once";
    EXPECT_EQ(c.after, Update(c.before, c.speed, true)) << c.name << ", in place";
    EXPECT_EQ(c.reads, reads_) << c.name << ", in place";
    EXPECT_EQ(c.writes, writes_) << c.name << ", in place";
  }

  // Twelve records: ten places changed, 11 and 12 as they were. A new table
  // holds whole records only; in place, the piece stays.
  std::vector<Text> expected = twelve;
  expected.insert(expected.begin() + 1, Rec("195.0", "NEW"));
  expected.erase(expected.begin() + 10);
  EXPECT_EQ(Table(expected), Update(Table(twelve, piece), "195.0"));
  EXPECT_EQ(Table(expected, piece), Update(Table(twelve, piece), "195.0", true));
}

// A table written anew leaves nothing beside it, and keeps what it is
// refused as: read-only, it is not changed, and nothing is made.
TEST_F(UpdateTest, ReplacedTablesLeaveNothingBeside) {
  EXPECT_EQ(Table({Rec("130.0"), Rec("120.0", "NEW")}), Update(Table({Rec("130.0")}), "120.0"));
  EXPECT_EQ((std::vector<std::string>{"T.HSC"}), disk_.Files());
  // A file a run cut short left there, or a link in its place, is made anew.
  disk_.Write("T.HS$", "left by a power cut");
  EXPECT_EQ(Table({Rec("130.0"), Rec("120.0", "NEW")}), Update(Table({Rec("130.0")}), "120.0"));
  EXPECT_EQ((std::vector<std::string>{"T.HSC"}), disk_.Files());

  disk_.Write("T.HSC", Table({Rec("130.0")}));
  disk_.SetReadOnly("T.HSC");
  ScoreTable table(files_);
  table.Open("T.HSC");
  Text carried = Rec("120.0", "NEW");
  EXPECT_EQ(kPathFileAccessError, test::FailureOf([&] { UpdateTopTen(table, carried, 10); }));
  files_.CloseAllFilesQuietly();
  EXPECT_EQ(Table({Rec("130.0")}), disk_.Read("T.HSC"));
  EXPECT_EQ((std::vector<std::string>{"T.HSC"}), disk_.Files());
}

// In place, whatever write or cut fails, and so wherever a run stops, the
// file holds every record it held before (one may stand twice) or it is the
// finished table, for tables short of full, full, and over-full.
TEST_F(UpdateTest, AFailedChangeLosesNoRecord) {
  for (int size : {1, 6, 9, 10, 11, 12}) {
    std::vector<Text> old;
    for (int i = 0; i < size; ++i) old.push_back(Rec(std::to_string(200 - i * 10) + ".5"));
    for (int place = 1; place <= std::min(size + 1, 11); ++place) {
      Text speed = std::to_string(200 - (place - 1) * 10) + ".7";
      std::string finished = Update(Table(old), speed, true);
      int writes = writes_;
      for (int failing = 1; failing <= writes + 1; ++failing) {
        for (OsResult failure : {OsResult::IoError, OsResult::DiskFull}) {
          fs_.writes = 0;
          fs_.failing_write = failing <= writes ? failing : 0;
          fs_.failing_cut = failing > writes;
          fs_.write_failure = failure;
          std::string after;
          bool failed = false;
          try {
            after = Update(Table(old), speed, true);
          } catch (const Failure&) {
            failed = true;
            files_.CloseAllFilesQuietly();
            after = disk_.Read("T.HSC");
          }
          fs_.failing_write = 0;
          fs_.failing_cut = false;
          std::string where = std::to_string(size) + " records, place " + std::to_string(place) +
                              ", change " + std::to_string(failing);
          // Only a full table that changes is cut back.
          if (!failed) {
            EXPECT_TRUE(failing > writes && (size < 10 || writes == 0))
                << where << ": the failure was not reached";
            continue;
          }
          ASSERT_EQ(0u, after.size() % 75) << where;
          if (after == finished) continue;
          std::vector<Text> left;
          for (std::size_t at = 0; at < after.size(); at += 75) left.push_back(after.substr(at, 75));
          for (const Text& r : old) {
            auto found = std::find(left.begin(), left.end(), r);
            EXPECT_NE(left.end(), found) << where << ": lost " << r;
            if (found != left.end()) left.erase(found);
          }
          for (const Text& r : left) {
            EXPECT_TRUE(r == Rec(speed, "NEW") ||
                        std::find(old.begin(), old.end(), r) != old.end())
                << where << ": stray " << r;
          }
        }
      }
    }
  }
}

// A table that changes is on the disk before the update returns: the new
// file and then its folder flushed, or in place, the spare first, then the
// places before the cut, and the cut. One that does not change is left.
TEST_F(UpdateTest, TheTableIsFlushedOnlyWhenWritten) {
  std::vector<Text> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Rec(std::to_string(200 - i * 10) + ".0"));
  std::vector<Text> three(ten.begin(), ten.begin() + 3);
  const struct {
    std::string before;
    Text speed;
    int flushes, folder_flushes, in_place;
  } cases[] = {
      {Table(ten), "10.0", 0, 0, 0},
      {Table(ten), "150.0", 1, 1, 3},
      {"", "150.0", 1, 1, 1},
      {Table(three), "300.0", 1, 1, 2},
      {Table(three), "10.0", 1, 1, 1},
  };
  for (const auto& c : cases) {
    fs_.flushes = fs_.folder_flushes = 0;
    Update(c.before, c.speed);
    EXPECT_EQ(c.flushes, fs_.flushes) << c.before.size() << " bytes, " << c.speed;
    EXPECT_EQ(c.folder_flushes, fs_.folder_flushes) << c.before.size() << " bytes, " << c.speed;
    fs_.flushes = 0;
    Update(c.before, c.speed, true);
    EXPECT_EQ(c.in_place, fs_.flushes) << c.before.size() << " bytes, " << c.speed << ", in place";
  }
}

}  // namespace
}  // namespace zh
