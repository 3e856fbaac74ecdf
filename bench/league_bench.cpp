// The league's store at scale, on the server bench/league_publish.sh fills:
// publishing one race as a member, and each of the board's reads, medians
// of many calls in milliseconds. Arguments: the member's connection
// (libpq's words), the track to read, the calls of each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "league/league_store.h"

namespace {

// Takes its own copy to sort, so the caller's order is kept. v must not be empty; of an even
// number of values the upper middle one is given, for 50 the value at index 25.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of calls of f, in milliseconds; the first call is left out.
double Time(int calls, const std::function<void()>& f) {
  std::vector<double> ms;
  // The bound is inclusive to make up for the dropped call: with calls at 50, f runs 51 times and
  // leaves 50 samples.
  for (int i = 0; i <= calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (i > 0) ms.push_back(took.count());
  }
  return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CONNINFO TRACK [CALLS]\n", argv[0]);
    return 2;
  }
  const std::string track = argv[2];
  const int calls = argc > 3 ? std::atoi(argv[3]) : 50;
  zh::LeagueFailure failure;
  auto league = zh::OpenLeagueStore(argv[1], failure);
  if (!league) {
    std::fprintf(stderr, "%s\n", failure.reason.c_str());
    return 1;
  }
  // Ends the whole run at the first failure, even from inside a timed call, so no median is
  // printed for a read that failed.
  auto fail = [](const zh::LeagueFailure& f) {
    if (f) {
      std::fprintf(stderr, "%s\n", f.reason.c_str());
      std::exit(1);
    }
  };
  // Kept outside the timed function and captured by reference, so that each call publishes a
  // different race.
  int n = 0;
  // Added to each print_hash to set one run's hashes apart from another's.
  const auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
  std::printf("publish one race (open connection)  %8.2f ms\n", Time(calls, [&] {
                zh::LoggedRace r;
                r.track = track;
                r.table_path = "TRACKS\\BENCH.HSC";
                r.driver = "Bench";
                r.lap_ms = 70'000 + n % 997;
                // n is raised here, between its uses: the first call has lap_ms 70,000,
                // print_length 1,000,001 and a hash of seed + 1.
                r.print_length = 1'000'000 + ++n;
                r.print_hash = static_cast<std::uint64_t>(seed) + static_cast<std::uint64_t>(n);
                int added = 0;
                fail(league->Publish({r}, added));
              }));
  std::printf("connect                             %8.2f ms\n", Time(calls, [&] {
                zh::LeagueFailure f;
                // The second store goes out of scope within the timed call, so closing it is
                // counted too.
                auto other = zh::OpenLeagueStore(argv[1], f);
                fail(f);
              }));
  std::vector<std::string> titles;
  std::vector<zh::LeagueRace> races;
  std::vector<zh::LeagueBest> bests;
  std::vector<zh::LeagueSeries> series;
  std::printf("tracks                              %8.2f ms\n",
              Time(calls, [&] { fail(league->Tracks(titles)); }));
  std::printf("top ten of a track                  %8.2f ms\n",
              Time(calls, [&] { fail(league->TopTen(track, races)); }));
  // Timed in a statement of its own because the line printed next also needs bests.size(), and the
  // order in which arguments are evaluated is not fixed.
  const double every = Time(calls, [&] { fail(league->Bests("", bests)); });
  std::printf("bests, every track (%5zu)           %8.2f ms\n", bests.size(), every);
  std::printf("bests of a track                    %8.2f ms\n",
              Time(calls, [&] { fail(league->Bests(track, bests)); }));
  std::printf("series of a track, 100 a member     %8.2f ms\n",
              Time(calls, [&] { fail(league->Series(track, 100, series)); }));
  std::size_t points = 0;
  // Runs a tenth of the calls but at least 3: 50 gives 5, 20 gives 3.
  const double all = Time(std::max(3, calls / 10), [&] { fail(league->Series(track, 0, series)); });
  for (const zh::LeagueSeries& s : series) points += s.points.size();
  std::printf("series of a track, all (%6zu)     %8.2f ms\n", points, all);
  std::printf("newest 100 races of a track         %8.2f ms\n",
              Time(calls, [&] { fail(league->Races(track, 100, races)); }));
  return 0;
}
