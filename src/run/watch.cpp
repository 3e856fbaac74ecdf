#include "run/watch.h"

#include <chrono>
#include <cstdio>

#include "platform/platform.h"
#include "services/dos_name.h"

namespace zh {

namespace {

constexpr char kResults[] = "results.txt";
// The simulation may write the results in pieces: they count once they
// have been left alone this long.
constexpr int kQuietMs = 500;
// Where the directory cannot be watched, it is looked at this often.
constexpr int kPollMs = 1000;

// The bytes of the results file, empty when there is none or it cannot be
// read.
Text ReadResults(FileSystem& fs) {
  Text bytes;
  Handle handle;
  if (fs.Open(CompleteName(kResults, fs.CurrentDirectory()).spelled, Access::Read, handle) != OsResult::Ok) return bytes;
  std::int64_t length = 0;
  if (fs.Length(handle, length) == OsResult::Ok && length > 0) {
    bytes.resize(static_cast<std::size_t>(length));
    std::size_t got = 0;
    if (fs.Read(handle, 0, bytes.data(), bytes.size(), got) != OsResult::Ok) got = 0;
    bytes.resize(got);
  }
  fs.Close(handle);
  return bytes;
}

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

bool Ends(char key) { return key == 'q' || key == 'Q' || key == 3 || key == 4; }

}  // namespace

int WatchMain() {
  auto fs = NewFileSystem(".");
  auto observer = NewObserver();
  // Two watches would enter every race twice.
  if (!observer->ClaimWatch()) {
    std::fputs("zel-hisc: another watch is running in this directory\n", stderr);
    return 1;
  }
  // What was there before the watch began is the player's to enter.
  Text entered = ReadResults(*fs);
  Say("Watching for new race results (q or Ctrl-C to stop).\r\n");
  if (!entered.empty()) {
    Say("The results.txt already here is not entered; a plain zel-hisc enters it.\r\n");
  }
  const bool notified = observer->StartWatching();

  using Clock = std::chrono::steady_clock;
  bool pending = false;  // written, not yet quiet
  Clock::time_point quiet_at;
  Text last_seen = entered;  // without notice: the bytes of the last look
  for (;;) {
    int timeout = -1;
    if (!notified) {
      timeout = kPollMs;
    } else if (pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quiet_at - Clock::now());
      timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    char key = 0;
    WatchEvent event = observer->Wait(kResults, timeout, key);
    if (event == WatchEvent::Stop || (event == WatchEvent::Key && Ends(key))) break;
    if (event == WatchEvent::Written) {
      pending = true;
      quiet_at = Clock::now() + std::chrono::milliseconds(kQuietMs);
    }
    if (event != WatchEvent::Timeout) continue;

    Text now = ReadResults(*fs);
    if (!notified) {
      // Without notice, results count once two looks in a row agree.
      bool changing = now != last_seen;
      last_seen = now;
      if (changing) continue;
    } else if (!pending || Clock::now() < quiet_at) {
      continue;
    }
    pending = false;
    if (now.empty() || now == entered) continue;
    entered = now;
    if (!observer->RunAgain()) Say("\r\nzel-hisc: the run could not be started.\r\n");
    Say("Watching for new race results (q or Ctrl-C to stop).\r\n");
  }
  observer->StopWatching();
  Say("\r\n");
  return 0;
}

}  // namespace zh
