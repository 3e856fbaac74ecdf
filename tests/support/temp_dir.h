#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <vector>

namespace zh::test {

// A fresh directory under /tmp (or the given directory), removed with
// everything in it when the object goes. Paths are relative to it, with "/"
// separators.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Abs(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes the bytes, making the directories on the way.
  void Write(const std::string& rel, const std::string& bytes) const;
  std::string Read(const std::string& rel) const;
  bool Exists(const std::string& rel) const;
  void MakeDir(const std::string& rel) const;
  void Chmod(const std::string& rel, unsigned mode) const;
  // Every file below the directory, as "rel/path", sorted.
  std::vector<std::string> Files() const;

 private:
  std::string path_;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
