#include "run/watch.h"

#include <string>

#include "base/clock.h"
#include "platform/platform.h"

namespace zh {

void SayStatus(const std::string& line) {
  std::string reason;
  WriteStandardOutput(line, reason);
}

ModeLines StandardLines() {
  return ModeLines{SayStatus, [](const std::string& line) { WriteStandardError(line); }};
}

int WatchMain(WatchCompanion* companion) {
  auto fs = NewFileSystem(".");
  auto observer = NewObserver();
  return RunWatch(*fs, *observer, SteadyClock(), companion, StandardLines());
}

}  // namespace zh
