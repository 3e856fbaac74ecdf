// A build without the log (the Windows one): every open says so.

#include "log/log_store.h"

namespace zh {

bool LogBuilt() { return false; }

std::unique_ptr<LogStore> OpenLogStore(const std::string&, bool, int, LogFailure& failure) {
  failure = {LogFault::NotBuilt, "this build of zel-hisc has no race log"};
  return nullptr;
}

}  // namespace zh
