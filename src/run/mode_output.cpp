/*
 * Writes a mode's last words and gives its exit status, ignoring any write failure.
 */
#include "run/mode_output.h"

#include "platform/platform.h"

namespace zh {

int ModeSaid(const std::string& text) {
  std::string reason;
  WriteStandardOutput(text, reason);
  return 0;
}

int ModeFailed(const std::string& why) {
  WriteStandardError("zel-hisc: " + why + "\n");
  return 1;
}

}  // namespace zh
