#ifndef SRC_SERVICES_FILES_INTERNAL_H_
#define SRC_SERVICES_FILES_INTERNAL_H_

// What the parts of Files share (files.cpp, files_text.cpp,
// files_records.cpp, files_deletion.cpp); nothing outside them includes it.

#include "platform/platform.h"
#include "services/failure.h"
#include "services/files.h"
#include "services/text.h"

namespace zh {

// The folder a full name "C:\DIR\FILE" lies in: "C:\DIR", or the root "C:\".
inline Text FolderOf(const Text& spelled) {
  std::size_t cut = spelled.rfind('\\');
  return spelled.substr(0, cut == 2 ? 3 : cut);
}

// The system's answers mapped to error numbers, in one place
// (files_errors.cpp). Refusals that have no row of their own give what the
// mode's "any other refusal" gives.
ErrorNumber OpenError(OsResult r, FileMode mode);
ErrorNumber CreateError(OsResult r, FileMode mode);
// A refused read or write of an open file. A read given up for an
// interruption is no failure: the run ends at this safe point.
ErrorNumber TransferError(OsResult r);

}  // namespace zh

#endif  // SRC_SERVICES_FILES_INTERNAL_H_
