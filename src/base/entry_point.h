#ifndef SRC_BASE_ENTRY_POINT_H_
#define SRC_BASE_ENTRY_POINT_H_

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "base/failure.h"
#include "base/interruption.h"

namespace zh {

// What an entry point's one catch took from its body: nothing (the body
// ended), a failure, an interruption of the run, no memory, or another
// exception, with its words.
struct Caught {
  enum class Kind { Nothing, Failure, Interruption, NoMemory, Exception };
  Kind kind = Kind::Nothing;
  Failure failure{0, Site{}};  // Kind::Failure
  int signal = 0;              // Kind::Interruption
  std::string what;            // Kind::Exception

  explicit operator bool() const { return kind != Kind::Nothing; }
};

// The one catch of an entry point: main, each companion mode's own main,
// each thread's body. Runs body and gives what it threw, for the entry
// point to turn into its report or its status. Anything else is a fault
// of the program and ends it.
template <typename Body>
Caught CatchAtEntry(Body&& body) {
  Caught caught;
  try {
    std::forward<Body>(body)();
  } catch (const Failure& failure) {
    caught.kind = Caught::Kind::Failure;
    caught.failure = failure;
  } catch (const Interruption& interruption) {
    caught.kind = Caught::Kind::Interruption;
    caught.signal = interruption.signal;
  } catch (const std::bad_alloc&) {
    caught.kind = Caught::Kind::NoMemory;
  } catch (const std::exception& e) {
    caught.kind = Caught::Kind::Exception;
    caught.what = e.what();
  }
  return caught;
}

}  // namespace zh

#endif  // SRC_BASE_ENTRY_POINT_H_
