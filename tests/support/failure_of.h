#ifndef TESTS_SUPPORT_FAILURE_OF_H_
#define TESTS_SUPPORT_FAILURE_OF_H_

#include "services/failure.h"

namespace zh::test {

// Runs f and returns the error number it raised, or 0 when it raised none.
template <typename F>
ErrorNumber FailureOf(F&& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.number;
  }
  return 0;
}

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FAILURE_OF_H_
