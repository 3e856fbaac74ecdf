#ifndef TESTS_SUPPORT_SERVE_BUILT_H_
#define TESTS_SUPPORT_SERVE_BUILT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/http_server.h"

// --serve is built only where Boost is installed. CI installs it, so there
// a build without the server fails its tests rather than skipping them.
#define ZH_SKIP_WITHOUT_SERVE()                                                   \
  do {                                                                            \
    if (!::zh::HttpServerBuilt()) {                                               \
      const char* ci = std::getenv("CI");                                         \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "built without --serve"; \
      GTEST_SKIP() << "built without --serve (apt-get install libboost-dev)";    \
    }                                                                             \
  } while (false)

#endif  // TESTS_SUPPORT_SERVE_BUILT_H_
