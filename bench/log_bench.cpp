// The race log at scale: makes a log of N races (default 1,000,000) in a
// directory through the tool's own store, then times single appends (one
// race, one transaction, each on the disk before it returns) as the log
// grows, and gives its bytes per race and the process's peak memory.
// The races are dealt over TRACKS tracks (20 unless given; 1 puts every
// race on one track).
// Usage: [TRACKS=N] zel_hisc_log_bench DIR [RACES]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log_store.h"
#include "log/race_history.h"
#include "run/show_formats.h"

namespace {

using Clock = std::chrono::steady_clock;

int tracks = 20;
constexpr int kDrivers = 200;

zh::LoggedRace Race(std::int64_t n) {
  zh::LoggedRace r;
  r.entered = 1'600'000'000 + (n % 1'000'000) * 600;
  r.results_time = r.entered - 5;
  // Track 7 whatever the number of tracks: the one the history times.
  const std::int64_t track = tracks > 1 ? n % tracks : 7;
  r.track = "Track number " + std::to_string(track);
  r.table_path = "C:\\TRACKS\\T" + std::to_string(track) + ".hsc";
  r.driver = "Driver " + std::to_string((n * 7) % kDrivers);
  r.car = "Ferrano 412 T2";
  r.team = "Scuderia V";
  r.lap_ms = 60'000 + (n * 7919) % 20'000;
  r.lap_speed = "130.514";
  r.average_speed = "127.431";
  r.weather = "Overcast, light rain, 14 C";
  r.place = static_cast<int>(n % 13) < 10 ? static_cast<int>(n % 13) + 1 : 0;
  r.print_length = 3000 + n % 500;
  r.print_hash = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(n + 1);
  return r;
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RACES]\n", argv[0]);
    return 2;
  }
  const std::int64_t total = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  if (const char* t = std::getenv("TRACKS")) tracks = std::max(1, std::atoi(t));
  std::filesystem::create_directories(argv[1]);
  if (chdir(argv[1]) != 0) return 1;
  zh::LogFailure failure;
  if (argc > 3) {  // the log there already: the history alone
    auto store = zh::OpenLogStore(zh::kLogName, false, 1000, failure);
    std::vector<zh::LoggedRace> races;
    std::vector<zh::DriverSummary> drivers;
    const auto t0 = Clock::now();
    if (!store || store->TrackRaces(argv[3], 100, races) || store->TrackDrivers(argv[3], drivers))
      return 1;
    const auto t1 = Clock::now();
    zh::TrackHistory history = zh::HistoryOf(argv[3], std::move(races), std::move(drivers));
    const auto t2 = Clock::now();
    std::size_t bytes = 0;
    for (const std::string& line : zh::HistoryLines(history)) bytes += line.size() + 2;
    const auto t3 = Clock::now();
    auto ms = [](auto a, auto b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::printf("history: read %.1f ms, bests %.1f ms, lines %.1f ms (%zu bytes)\n", ms(t0, t1),
                ms(t1, t2), ms(t2, t3), bytes);
    return 0;
  }
  std::filesystem::remove(zh::kLogName);
  auto store = zh::OpenLogStore(zh::kLogName, true, 1000, failure);
  if (!store || store->SetStarted(true)) {
    std::fprintf(stderr, "cannot make the log: %s\n", failure.reason.c_str());
    return 1;
  }
  std::printf("%10s %14s %10s %12s\n", "races", "append ms", "B/race", "peak KiB");
  std::int64_t n = 0, appended = 0;
  const std::int64_t batch = 10'000;
  std::vector<std::int64_t> marks = {1'000, 10'000, 100'000, 1'000'000};
  marks.erase(std::remove_if(marks.begin(), marks.end(), [&](auto m) { return m > total; }),
              marks.end());
  if (marks.empty() || marks.back() != total) marks.push_back(total);
  for (std::int64_t mark : marks) {
    while (n < mark) {
      std::vector<zh::LoggedRace> races;
      for (std::int64_t end = std::min(mark, n + batch); n < end; ++n) races.push_back(Race(n));
      int added = 0;
      if (store->Add(races, added)) return 1;
    }
    // Single appends, each as a run makes it: median of 21.
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
      const auto start = Clock::now();
      int added = 0;
      if (store->Add({Race(1'000'000'000 + mark + i)}, added)) return 1;
      appended += added;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const double bytes = static_cast<double>(std::filesystem::file_size(zh::kLogName));
    std::printf("%10lld %14.3f %10.1f %12ld\n", static_cast<long long>(mark), ms[ms.size() / 2],
                bytes / static_cast<double>(mark + appended), PeakKiB());
    std::fflush(stdout);
  }
  // The history of one track, by its stages, as --show --history TRACK
  // makes it (bench/race_log.sh times the whole view).
  const auto t0 = Clock::now();
  std::vector<zh::LoggedRace> races;
  std::vector<zh::DriverSummary> drivers;
  if (store->TrackRaces("Track number 7", 100, races) ||
      store->TrackDrivers("Track number 7", drivers))
    return 1;
  const auto t1 = Clock::now();
  zh::TrackHistory history = zh::HistoryOf("Track number 7", std::move(races), std::move(drivers));
  const std::size_t count = history.total;
  const auto t2 = Clock::now();
  std::size_t bytes = 0;
  for (const std::string& line : zh::HistoryLines(history)) bytes += line.size() + 2;
  const auto t3 = Clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("history of %zu races: read %.1f ms, bests %.1f ms, lines %.1f ms (%zu bytes)\n",
              count, ms(t0, t1), ms(t1, t2), ms(t2, t3), bytes);
  return 0;
}
