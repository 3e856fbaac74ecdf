// Microbenchmarks of the hot operations: number conversions, the text file
// reader and the top-ten update.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "scores/top_ten_update.h"
#include "services/files.h"
#include "platform/posix.h"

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
