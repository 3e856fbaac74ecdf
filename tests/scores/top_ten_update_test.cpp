#include "scores/top_ten_update.h"

#include <algorithm>

#include "support/stage_fixture.h"

namespace zh {
namespace {

// A record whose Speed is the text right-justified and whose driver names it.
Text Rec(const Text& speed, const Text& driver = "") {
  return FitRight(speed, 7) + FitRight("60.000", 8) + FitLeft(driver.empty() ? speed : driver, 20) +
         Text(40, ' ');
}

std::string Table(const std::vector<Text>& records, const std::string& tail = "") {
  std::string bytes;
  for (const Text& r : records) bytes += r;
  return bytes + tail;
}

class UpdateTest : public test::StageTest {
 protected:
  // Runs the update on a table of these bytes and returns the bytes after.
  std::string Update(const std::string& before, const Text& speed) {
    dir_.Write("T.HSC", before);
    ScoreTable table(files_);
    table.Open("T.HSC");
    Text carried = Rec(speed, "NEW");
    UpdateTopTen(table, carried, 10);
    reads_ = table.reads();
    writes_ = table.writes();
    files_.CloseAllFiles();
    return dir_.Read("T.HSC");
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
      {"equal to place 10", Table(ten_ending_equal), "110.0", Table(ten_with_new_at_10), 10, 1},
      {"out of order", Table({Rec("100.0"), Rec("80.0"), Rec("90.0")}), "110.0",
       Table({Rec("110.0", "NEW"), Rec("100.0"), Rec("80.0"), Rec("90.0")}), 3, 4},
      {"text order", Table({Rec("99.45")}), "99.5", Table({Rec("99.45"), Rec("99.5", "NEW")}), 1,
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.after, Update(c.before, c.speed)) << c.name;
    EXPECT_EQ(c.reads, reads_) << c.name;
    EXPECT_EQ(c.writes, writes_) << c.name;
  }

  // Twelve records: ten places visited, 11 and 12 untouched.
  std::string after = Update(Table(twelve, piece), "195.0");
  EXPECT_EQ(Table(twelve, piece).size(), after.size());
  EXPECT_EQ(Rec("195.0", "NEW"), after.substr(75, 75));
  EXPECT_EQ(Table({twelve[10], twelve[11]}, piece), after.substr(750));
  EXPECT_EQ(10, reads_);
}

// Whatever write fails, and so wherever a run stops, the file holds every
// old record that the finished update keeps; a record may stand twice.
TEST_F(UpdateTest, AFailedWriteLosesNoKeptRecord) {
  for (int size : {1, 6, 9, 10}) {
    std::vector<Text> old;
    for (int i = 0; i < size; ++i) old.push_back(Rec(std::to_string(200 - i * 10) + ".5"));
    for (int place = 1; place <= size + 1; ++place) {
      Text speed = std::to_string(200 - (place - 1) * 10) + ".7";
      std::string finished = Update(Table(old), speed);
      int writes = writes_;
      for (int failing = 1; failing <= writes; ++failing) {
        for (OsResult failure : {OsResult::IoError, OsResult::DiskFull}) {
          fs_.writes = 0;
          fs_.failing_write = failing;
          fs_.write_failure = failure;
          std::string after;
          try {
            after = Update(Table(old), speed);
            ADD_FAILURE() << "the failing write was not reached";
          } catch (const Failure&) {
            files_.CloseAllFilesQuietly();
            after = dir_.Read("T.HSC");
          }
          fs_.failing_write = 0;
          std::string where = std::to_string(size) + " records, place " + std::to_string(place) +
                              ", write " + std::to_string(failing);
          ASSERT_EQ(0u, after.size() % 75) << where;
          for (std::size_t at = 0; at < finished.size(); at += 75) {
            Text kept = finished.substr(at, 75);
            if (kept == Rec(speed, "NEW")) continue;
            EXPECT_NE(std::string::npos, after.find(kept)) << where << ": lost " << kept;
          }
          for (std::size_t at = 0; at < after.size(); at += 75) {
            Text record = after.substr(at, 75);
            EXPECT_TRUE(record == Rec(speed, "NEW") ||
                        std::find(old.begin(), old.end(), record) != old.end())
                << where << ": stray " << record;
          }
        }
      }
    }
  }
}

TEST_F(UpdateTest, TheTableIsFlushedOnlyWhenWritten) {
  std::vector<Text> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Rec(std::to_string(200 - i * 10) + ".0"));
  Update(Table(ten), "10.0");
  EXPECT_EQ(0, fs_.flushes);
  Update(Table(ten), "150.0");
  EXPECT_EQ(1, fs_.flushes);
  Update("", "150.0");
  EXPECT_EQ(2, fs_.flushes);
}

}  // namespace
}  // namespace zh
