// The outcome as it travels from a run to its watch: what is written is
// read back as it was, the texts of earlier runs still read, and anything
// else is no outcome.

#include "platform/run_outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace zh {
namespace {

TEST(RunOutcomeTest, ReadsBackWhatIsWritten) {
  static const struct {
    RunOutcome outcome;
    const char* text;
  } cases[] = {
      {{0, false, false}, "0\n"},
      {{61, true, false}, "61 changed\n"},
      {{0, false, true}, "0 no-table\n"},
      {{57, true, true}, "57 changed no-table\n"},
      {{0, false, false, 1482, 0x00c3a1f49b2e7d10ull}, "0 read 1482 00c3a1f49b2e7d10\n"},
      {{61, true, true, 0, ~0ull}, "61 changed no-table read 0 ffffffffffffffff\n"},
      {{0, false, false, 1482, 0x10ull, true}, "0 read 1482 0000000000000010 best\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, OutcomeText(c.outcome));
    RunOutcome read;
    ASSERT_TRUE(ParseOutcome(c.text, read));
    EXPECT_EQ(c.outcome.error_number, read.error_number);
    EXPECT_EQ(c.outcome.table_changed, read.table_changed);
    EXPECT_EQ(c.outcome.no_table, read.no_table);
    EXPECT_EQ(c.outcome.results_length, read.results_length);
    EXPECT_EQ(c.outcome.results_hash, read.results_hash);
    EXPECT_EQ(c.outcome.personal_best, read.personal_best);
  }
}

TEST(RunOutcomeTest, RefusesWhatIsNoOutcome) {
  static const char* const kTexts[] = {
      "", "\n", "0", "x\n", "1000\n", "-1\n", " 0\n", "0 \n", "0\n\n",
      // Words doubled, out of order, unknown.
      "0  changed\n", "0 changed changed\n", "0 no-table changed\n", "0 changedx\n", "0 other\n",
      // The results read: both numbers, a length, 16 lower-case digits.
      "0 read\n", "0 read 12\n", "0 read 12 00c3a1f49b2e7d1\n", "0 read 12 00C3A1F49B2E7D10\n",
      "0 read -1 00c3a1f49b2e7d10\n", "0 read 12 00c3a1f49b2e7d10 x\n",
      "0 read 12 00c3a1f49b2e7d10 changed\n", "0 best best\n", "0 best changed\n",
      "0 best read 12 00c3a1f49b2e7d10\n"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    RunOutcome read{7, true, true};
    EXPECT_FALSE(ParseOutcome(text, read));
    EXPECT_EQ(7, read.error_number);
  }
}

}  // namespace
}  // namespace zh
