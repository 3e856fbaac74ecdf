#ifndef SRC_BASE_FAILURE_H_
#define SRC_BASE_FAILURE_H_

namespace zh {

using ErrorNumber = int;

// Where a failing operation was called. Every operation that can fail takes
// a trailing `Site where = Site::Here()`, so the site is the caller's line.
struct Site {
  const char* file = "";
  unsigned line = 0;
  static constexpr Site Here(const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE()) {
    return Site{file, line};
  }
};

// The one way a failure travels: thrown at the failing operation and caught
// only at an entry point (see base/entry_point.h). Deliberately not a
// std::exception, so no general handler can swallow it.
struct Failure {
  ErrorNumber number;
  Site site;
};

}  // namespace zh

#endif  // SRC_BASE_FAILURE_H_
