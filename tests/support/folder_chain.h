#ifndef TESTS_SUPPORT_FOLDER_CHAIN_H_
#define TESTS_SUPPORT_FOLDER_CHAIN_H_

#include <cstddef>
#include <string>

namespace zh::test {

// Folders of one name, each inside the one before, below an existing
// directory: as deep and as long as a test needs, past the system's path
// limit, since no call is handed more than one name. Removed when the object
// goes, without recursion and with few descriptors.
class FolderChain {
 public:
  FolderChain(const std::string& base, std::size_t levels, const std::string& name);
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // Writes the bytes to rel (which may hold folders, made on the way) in the
  // folder at the level: 0 is the base, levels the deepest folder.
  void Write(std::size_t level, const std::string& rel, const std::string& bytes) const;
  bool Exists(std::size_t level, const std::string& rel) const;

  // The path of rel in the folder at the level, below the base: "a/a/rel".
  std::string Path(std::size_t level, const std::string& rel) const;

 private:
  // A descriptor of the folder at the level; the caller closes it.
  int Open(std::size_t level) const;

  std::string base_;
  std::string name_;
};

// Removes the directory and everything below it, however deep, holding two
// descriptors at a time.
void RemoveTree(const std::string& path);

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FOLDER_CHAIN_H_
