#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/posix.h"

namespace zh::fuzz {

// One scratch directory for the whole fuzzing process, on a real disk, so
// that the POSIX layer is exercised too.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zh-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits fuzz input into parts at the byte sequence "\xff\xfe\xfd".
inline std::string TakePart(std::string& rest) {
  std::size_t cut = rest.find("\xff\xfe\xfd");
  std::string part = rest.substr(0, cut);
  rest = cut == std::string::npos ? std::string() : rest.substr(cut + 3);
  return part;
}

}  // namespace zh::fuzz

#endif  // FUZZ_FUZZ_SUPPORT_H_
