/*
 * Gives a test its own uniquely named directory and file operations on paths below it. The
 * constructor creates the directory and sets the path that the other methods build on, or throws,
 * so an object that exists had its directory made. The destructor removes the whole tree.
 */
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zh::test {

namespace fs = std::filesystem;

#ifdef _WIN32
// The system's folder for temporary files, the path in its own form ("\").
TempDir::TempDir(const std::string& parent) {
  fs::path base = parent == "/tmp" ? fs::temp_directory_path() : fs::path(parent);
  std::random_device random;
  // create_directory gives false when the name is taken, which leaves the path empty and leads to
  // another random name.
  for (int attempt = 0; path_.empty(); ++attempt) {
    fs::path p = base / ("zh-test-" + std::to_string(random() % 1000000000u));
    if (fs::create_directory(p)) path_ = fs::absolute(p).make_preferred().string();
    if (attempt > 100) throw std::runtime_error("no temporary folder in " + base.string());
  }
}
#else
TempDir::TempDir(const std::string& parent) {
  std::string tmpl = parent + "/zh-test-XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer, so afterwards it holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp in " + parent);
  path_ = tmpl;
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
#ifdef _WIN32
  // A read-only file would stay.
  for (const auto& e : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
#endif
  // With an error code, a failed removal does not throw out of the destructor, which would end the
  // test program.
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& rel, const std::string& bytes) const {
  fs::path p = Abs(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as "", just like an empty one; Exists tells them apart.
std::string TempDir::Read(const std::string& rel) const {
  std::ifstream in(Abs(rel), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& rel) const {
#ifdef _WIN32
  std::error_code ec;
  return fs::exists(fs::symlink_status(Abs(rel), ec));
#else
  // lstat looks at a link itself, so a dangling link counts as existing.
  struct stat st;
  return ::lstat(Abs(rel).c_str(), &st) == 0;
#endif
}

void TempDir::MakeDir(const std::string& rel) const { fs::create_directories(Abs(rel)); }

// On Windows, a mode without a write bit sets the read-only attribute.
void TempDir::Chmod(const std::string& rel, unsigned mode) const {
#ifdef _WIN32
  std::error_code ec;
  fs::permissions(Abs(rel), static_cast<fs::perms>(mode), ec);
#else
  ::chmod(Abs(rel).c_str(), mode);
#endif
}

std::vector<std::string> TempDir::Files() const {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(path_)) {
    // With the directory at /tmp/d, /tmp/d/a/b.txt is listed as "a/b.txt"; empty directories leave
    // no entry.
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), path_).generic_string());
  }
  // Directory iteration has no set order, so sorting lets tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace zh::test
