#ifndef SRC_RUN_MODE_OUTPUT_H_
#define SRC_RUN_MODE_OUTPUT_H_

#include <string>

namespace zh {

// How a companion mode that does one thing ends: what it did on standard
// output (status 0; a line that cannot be written is missed by no one), or
// why it could not, as "zel-hisc: WHY" on standard error (status 1).
int ModeSaid(const std::string& text);
int ModeFailed(const std::string& why);

}  // namespace zh

#endif  // SRC_RUN_MODE_OUTPUT_H_
