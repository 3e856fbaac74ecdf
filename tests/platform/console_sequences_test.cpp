#include "platform/console_sequences.h"

#include <gtest/gtest.h>

#include "services/terminal_screen.h"

namespace zh {
namespace {

// What the screen sends reads back as the PC attributes and positions it
// came from, so a console without sequences shows the same screen.
TEST(ConsoleSequencesTest, TheScreensSequencesReadBack) {
  for (unsigned attribute : {0x07u, 0x0Bu, 0x1Eu, 0x9Eu, 0x4Cu, 0x70u, 0xF1u}) {
    ConsoleSequenceReader reader;
    auto ops = reader.Read(AttributeSgr(static_cast<unsigned char>(attribute)) + "x");
    ASSERT_EQ(2u, ops.size()) << attribute;
    EXPECT_EQ(ConsoleOperation::Attribute, ops[0].kind);
    EXPECT_EQ(attribute, ops[0].attribute) << std::hex << attribute;
    EXPECT_EQ(ConsoleOperation::Text, ops[1].kind);
  }

  TerminalPainter painter(true);
  painter.Clear(0x1E);
  painter.Put(3, 7, 0xC4, 0x9E, 80);
  painter.Reset();
  ConsoleSequenceReader reader;
  // Cut anywhere, the same operations come out.
  std::string bytes = painter.Take();
  auto whole = reader.Read(bytes);
  ConsoleSequenceReader cut;
  auto first = cut.Read(bytes.substr(0, 9));
  auto rest = cut.Read(bytes.substr(9));
  first.insert(first.end(), rest.begin(), rest.end());
  ASSERT_EQ(whole.size(), first.size());
  std::vector<ConsoleOperation::Kind> kinds;
  for (const auto& op : whole) kinds.push_back(op.kind);
  EXPECT_EQ((std::vector<ConsoleOperation::Kind>{
                ConsoleOperation::Attribute, ConsoleOperation::MoveTo, ConsoleOperation::Clear,
                ConsoleOperation::MoveTo, ConsoleOperation::Attribute, ConsoleOperation::Text,
                ConsoleOperation::Attribute}),
            kinds);
  EXPECT_EQ(0x1Eu, whole[2].attribute);  // the screen cleared in its colour
  EXPECT_EQ(3, whole[3].row);
  EXPECT_EQ(7, whole[3].column);
  EXPECT_EQ(0x9Eu, whole[4].attribute);
  EXPECT_EQ("\u2500", whole[5].text);
  EXPECT_EQ(0x07u, whole[6].attribute);  // reset
}

}  // namespace
}  // namespace zh
