#include "run/show.h"

#include <cstdio>

namespace zh {

// TODO: the view is not built yet.
int ShowMain(const Options&) {
  std::fputs("zel-hisc: --show is not built yet\n", stderr);
  return 1;
}

}  // namespace zh
