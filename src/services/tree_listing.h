#ifndef SRC_SERVICES_TREE_LISTING_H_
#define SRC_SERVICES_TREE_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/platform.h"
#include "services/text.h"

namespace zh {

// Whether the system ran out of descriptors or memory: no answer about the
// folder asked, so a listing made without it would be partial.
bool ShortOf(OsResult r);

// Whether a listing passes over a folder the system answers so, as DOS
// passes over one it may not read: no permission, or no folder there (any
// more). Any other answer (an I/O error, no descriptor or memory, one not
// known) leaves the folder's files unknown, and the walk stops for it.
bool PassedOver(OsResult r);

// Where the listing's lines go in chunks: writes count bytes of data at
// position of the listing file and tells how many were written, as
// FileSystem::Write does.
using ListingWriter = std::function<OsResult(std::int64_t position, const char* data,
                                             std::size_t count, std::size_t& written)>;

// When the walk reads ahead of itself on other threads, where the tree has
// a reader for them: once it has entered after_folders folders, so that a
// small tree starts none, on at most threads threads (fewer on fewer
// processors), at most window folders ahead of the walk.
struct WalkAhead {
  std::size_t after_folders = 200;
  std::size_t threads = 8;
  std::size_t window = 2048;
};

// The walk of the built-in `dir PATTERN /s /b` (see builtin_interpreter.h):
// lists the files below the open directory root of tree whose names match
// pattern, then closes root. The lines go to out, or, given each_line, to
// it alone. Gives the answer that stopped the walk, one not PassedOver, or
// Ok when it saw the whole tree; written (when given and the walk was
// whole) tells whether every line reached out.
OsResult ListTree(DirectoryTree& tree, OwnedDirectory root, const ListingWriter* out,
                  const Text& pattern, const std::function<void(const Text&)>* each_line,
                  bool* written, const WalkAhead& ahead = WalkAhead());

}  // namespace zh

#endif  // SRC_SERVICES_TREE_LISTING_H_
