#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zh::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& parent) {
  std::string tmpl = parent + "/zh-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp in " + parent);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& rel, const std::string& bytes) const {
  fs::path p = Abs(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::Read(const std::string& rel) const {
  std::ifstream in(Abs(rel), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& rel) const {
  struct stat st;
  return ::lstat(Abs(rel).c_str(), &st) == 0;
}

void TempDir::MakeDir(const std::string& rel) const { fs::create_directories(Abs(rel)); }

void TempDir::Chmod(const std::string& rel, unsigned mode) const {
  ::chmod(Abs(rel).c_str(), mode);
}

std::vector<std::string> TempDir::Files() const {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(path_)) {
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), path_).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace zh::test
