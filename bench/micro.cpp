// Microbenchmarks of the hot operations: number conversions, the text file
// reader, the listing read back beside its floor, and the top-ten update.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "scores/top_ten_update.h"
#include "base/ascii.h"
#include "services/files.h"
#include "platform/posix.h"
#include "tracks/track_catalogue_builder.h"

namespace {

std::string Scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zh-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(Scratch() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

void BM_FormatNumber(benchmark::State& state) {
  double x = 170.15129083514213;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zh::FormatNumber(x));
    x += 0.001;
  }
}
BENCHMARK(BM_FormatNumber);

void BM_ParseNumber(benchmark::State& state) {
  const std::string texts[] = {"105.73", "131.077mph", "1.5E2", " 1 2 3", "&HFFFF"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zh::ParseNumber(texts[i++ % 5]));
}
BENCHMARK(BM_ParseNumber);

// Reading a listing of 10,000 paths, as the catalogue does.
void BM_ReadLines(benchmark::State& state) {
  std::string listing;
  for (int i = 0; i < 10000; ++i)
    listing += "C:\\MODS" + std::to_string(i % 10) + "\\PACK\\FOLDER" + std::to_string(i) +
               "\\FILE.TXT\r\n";
  Write("LIST.DAT", listing);
  auto fs = zh::NewPosixFileSystem(Scratch());
  zh::Files files(*fs);
  for (auto _ : state) {
    files.OpenFile("LIST.DAT", 1, zh::FileMode::ForReading);
    while (!files.AtEndOfFile(1)) benchmark::DoNotOptimize(files.ReadLine(1));
    files.CloseFile(1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ReadLines);

// The listing of a tree of 1,000,000 files (bench/make_tree.py) as the
// walk writes it: its 100,000 ".txt" paths, 17 of them in TRACKS folders.
const std::string& TreeListing() {
  static const std::string listing = [] {
    std::string bytes;
    const int folders = 50000;
    for (int f = 0; f < folders; ++f) {
      std::string folder = "C:\\mods" + std::to_string(f % 10) + "\\pack" +
                           std::to_string(f / 10 % 10) + "\\Folder" +
                           std::string(5 - std::to_string(f).size(), '0') + std::to_string(f);
      if (f % (folders / 8) == 0) folder += "\\TRACKS";
      for (int i = 0; i < 20; ++i)
        if ((f + i) % 10 == 8)
          bytes += folder + "\\file" + (i < 10 ? "0" : "") + std::to_string(i) + ".txt\r\n";
    }
    return bytes + "C:\\TRACKS\\RACE.TXT\r\n";
  }();
  Write("TREE.LST", listing);
  return listing;
}

// Reads the tree's listing back by filter (the number of paths it keeps).
template <typename Filter>
void ReadBack(benchmark::State& state, Filter filter) {
  const std::string& listing = TreeListing();
  auto fs = zh::NewPosixFileSystem(Scratch());
  zh::Files files(*fs);
  std::size_t kept = 0;
  for (auto _ : state) {
    files.OpenFile("TREE.LST", 1, zh::FileMode::ForReading);
    kept = filter(files);
    files.CloseFile(1);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}

// The catalogue's read-back of the listing: the track paths kept.
void BM_ListingReadBack(benchmark::State& state) {
  ReadBack(state, [](zh::Files& files) { return zh::ReadTrackFiles(files, 1).size(); });
}
BENCHMARK(BM_ListingReadBack)->Unit(benchmark::kMillisecond);

// The read-back as it was: every line read, upper-cased and searched twice.
void BM_ListingReadBackLineByLine(benchmark::State& state) {
  ReadBack(state, [](zh::Files& files) {
    std::vector<zh::Text> paths;
    for (zh::Text line; !files.AtEndOfFile(1);) {
      files.ReadLine(1, line);
      for (char& c : line) c = zh::UpperCaseAscii(c);
      if (zh::IsTrackDataPath(line)) paths.push_back(line);
    }
    return paths.size();
  });
}
BENCHMARK(BM_ListingReadBackLineByLine)->Unit(benchmark::kMillisecond);

// Whether the 8 bytes at p are "\TRACKS\", letters of either case.
bool IsFolderMark(const char* p) {
  std::uint64_t word, mark;
  std::memcpy(&word, p, 8);
  std::memcpy(&mark, "\\tracks\\", 8);
  // 0x20 folds the six letters' case; the backslashes are compared as they are.
  return (word | 0x0020202020202000u) == mark;
}

// The floor of the read-back: the listing read in 64 KB blocks, each block
// searched for the folder mark (memchr for a backslash, then one compare),
// the line around each hit checked for ".TXT" and kept upper-cased; no line
// rules, no check of line lengths. A line cut by the block's end is moved to
// the front for the next read.
void BM_ListingReadBackFloor(benchmark::State& state) {
  const std::string& listing = TreeListing();
  const std::string path = Scratch() + "/TREE.LST";
  std::vector<char> buffer(2 * 65536);
  std::size_t kept = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<std::string> paths;
    std::size_t carried = 0;
    for (;;) {
      ssize_t got = ::read(fd, buffer.data() + carried, 65536);
      if (got <= 0) break;
      const char* begin = buffer.data();
      const char* end = begin + carried + static_cast<std::size_t>(got);
      const char* last_end = static_cast<const char*>(::memrchr(begin, '\n', end - begin));
      const char* whole = last_end == nullptr ? begin : last_end + 1;
      for (const char* p = begin; whole - p >= 8;) {
        p = static_cast<const char*>(std::memchr(p, '\\', whole - 8 - p + 1));
        if (p == nullptr) break;
        if (!IsFolderMark(p)) {
          ++p;
          continue;
        }
        const char* start = static_cast<const char*>(::memrchr(begin, '\n', p - begin));
        start = start == nullptr ? begin : start + 1;
        const char* stop = static_cast<const char*>(std::memchr(p, '\r', whole - p));
        std::string line(start, stop);
        for (char& c : line) c = zh::UpperCaseAscii(c);
        if (line.find(".TXT") != std::string::npos) paths.push_back(std::move(line));
        p = stop;
      }
      carried = static_cast<std::size_t>(end - whole);
      std::memmove(buffer.data(), whole, carried);
    }
    ::close(fd);
    kept = paths.size();
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ListingReadBackFloor)->Unit(benchmark::kMillisecond);

// The update of a full table whose new lap goes to place 6.
void BM_TopTenUpdate(benchmark::State& state) {
  std::string table;
  for (int i = 0; i < 10; ++i) {
    std::string r = std::to_string(200 - i) + ".000" + std::string(68, ' ');
    table += r.substr(0, 75);
  }
  auto fs = zh::NewPosixFileSystem(Scratch());
  zh::Files files(*fs);
  zh::RaceSummary summary;
  summary.BestLapSpeedText = "195.500";
  const zh::Text record = zh::BuildNewRecord(summary);
  for (auto _ : state) {
    state.PauseTiming();
    Write("T.HSC", table);
    state.ResumeTiming();
    zh::ScoreTable t(files);
    t.Open("T.HSC");
    zh::Text carried = record;
    zh::UpdateTopTen(t, carried, 10);
    files.CloseAllFiles();
  }
}
BENCHMARK(BM_TopTenUpdate);

}  // namespace

BENCHMARK_MAIN();
