#include "services/dir_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zh {
namespace {

TEST(DirEntriesTest, NamesStayTheirsAsTheBlockGrows) {
  DirEntries block;
  std::vector<std::string> names;
  for (int round = 0; round < 2; ++round) {
    names.clear();
    for (int i = 0; i < 3000; ++i) {
      names.push_back(std::string(static_cast<std::size_t>(i % 200 + 1), 'a' + i % 26) + "-" +
                      std::to_string(round));
      ASSERT_TRUE(block.Add(names.back(), EntryKind::File, i % 3 == 0));
    }
    ASSERT_EQ(names.size(), block.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], block.Name(block[i])) << i;
      EXPECT_EQ(i % 3 == 0, block[i].link) << i;
    }
    block.Release(1024);  // well below what it holds: given back
    EXPECT_TRUE(block.empty());
    for (const std::string& name : names) ASSERT_TRUE(block.Add(name, EntryKind::Directory, false));
    // Sorted by the names, longest first, equal lengths by their bytes.
    auto before = [](std::string_view a, std::string_view b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    };
    block.Sort(before);
    std::sort(names.begin(), names.end(), before);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], block.Name(block[i])) << i;
      EXPECT_EQ(names[i], block.NameZ(block[i])) << i;
    }
    block.Clear();
  }
  // A name no record can hold is refused, and nothing is added.
  EXPECT_FALSE(block.Add(std::string(70'000, 'x'), EntryKind::File, false));
  EXPECT_TRUE(block.empty());
}

}  // namespace
}  // namespace zh
