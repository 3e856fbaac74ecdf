#include "tracks/track_lookup.h"

#include "support/failure_of.h"
#include "support/memory_stage_fixture.h"

namespace zh {
namespace {

using test::FailureOf;

class LookupTest : public test::MemoryStageTest {
 protected:
  // The path found for track in a catalogue of these lines, or "-" for none.
  std::string Lookup(const std::vector<std::string>& lines, const Text& track) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    disk_.Write("ZEL-HISC.D01", bytes);
    Text path;
    bool found = FindScoreTablePath(files_, track, path);
    EXPECT_FALSE(files_.IsOpen(1));
    return found ? path : "-";
  }
};

TEST_F(LookupTest, Cases) {
  const std::vector<std::string> two = {"C:\\SIM\\TRACKS\\A.TXT=Hill Climb",
                                        "C:\\SIM\\TRACKS\\B.TXT=Oval Speedway"};
  static const struct {
    std::vector<std::string> catalogue;
    Text track, path;
  } cases[] = {
      {two, "Oval Speedway", "C:\\SIM\\TRACKS\\B.hsc"},
      {two, "oval speedway", "-"},
      {two, "Oval Speedway ", "-"},
      {two, "", "-"},
      {two, "Nowhere", "-"},
      {{}, "Oval", "-"},
      {two, "B.TXT", "C:\\SIM\\TRACKS\\B.hsc"},
      // Containment still finds a partial name when no title is equal.
      {two, "Hill", "C:\\SIM\\TRACKS\\A.hsc"},
      // An exact title wins over a partial match listed before it.
      {{"C:\\SIM\\TRACKS\\B.TXT=Oval Speedway", "C:\\SIM\\TRACKS\\C.TXT=Oval"},
       "Oval",
       "C:\\SIM\\TRACKS\\C.hsc"},
      {{"C:\\SIM\\TRACKS\\B.TXT=Oval Speedway", "C:\\SIM\\TRACKS\\C.TXT=Oval Speedway"},
       "Oval Speedway",
       "C:\\SIM\\TRACKS\\B.hsc"},
      // The extension's dot, not a directory's.
      {{"C:\\SIM\\V1.2\\TRACKS\\OVAL.TXT=Oval"}, "Oval", "C:\\SIM\\V1.2\\TRACKS\\OVAL.hsc"},
      {{"C:\\TRACKS.OLD\\TRACKS\\OVAL.TXT=A.B"}, "A.B", "C:\\TRACKS.OLD\\TRACKS\\OVAL.hsc"},
      {{"NODOT=Oval"}, "Oval", "-"},
      {{".TXT=Oval"}, "Oval", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.path, Lookup(c.catalogue, c.track)) << c.track;
  }
}

TEST_F(LookupTest, MissingCatalogue) {
  Text path;
  EXPECT_EQ(kFileNotFound, FailureOf([&] { FindScoreTablePath(files_, "Oval", path); }));
}

}  // namespace
}  // namespace zh
