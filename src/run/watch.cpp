#include "run/watch.h"

#include <cstdio>

namespace zh {

// TODO: the watch is not built yet.
int WatchMain() {
  std::fputs("zel-hisc: --watch is not built yet\n", stderr);
  return 1;
}

}  // namespace zh
