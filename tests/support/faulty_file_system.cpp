/*
 * Puts the faults a test has set in front of the target's own calls. Reads and writes are counted
 * first, then checked against the set refusals, and only then handed on, so a refused transfer
 * still counts. Directory opens go through Opened, which pairs with CloseDirectory to keep the
 * number open, and the limit is checked against that number before a subdirectory is opened.
 */
#include "support/faulty_file_system.h"

#include <algorithm>

namespace zh::test {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

OsResult FaultyFileSystem::Open(const std::string& name, Access access, Handle& handle) {
  if (refused.count(Upper(name)) > 0) return refusal;
  return target().Open(name, access, handle);
}

OsResult FaultyFileSystem::Read(Handle h, std::int64_t pos, char* buf, std::size_t n,
                                std::size_t& got) {
  ++reads;
  if (transfer_refusal != OsResult::Ok) return transfer_refusal;
  return target().Read(h, pos, buf, n, got);
}

OsResult FaultyFileSystem::ReadSome(Handle h, std::int64_t pos, char* buf, std::size_t n,
                                    std::size_t& got) {
  ++reads;
  if (transfer_refusal != OsResult::Ok) return transfer_refusal;
  return target().ReadSome(h, pos, buf, piece != 0 ? std::min(n, piece) : n, got);
}

OsResult FaultyFileSystem::Write(Handle h, std::int64_t pos, const char* data, std::size_t n,
                                 std::size_t& written) {
  ++writes;
  if (transfer_refusal != OsResult::Ok) return transfer_refusal;
  if (failing_write > 0 && writes >= failing_write) return write_failure;
  if (disk_room < 0) return target().Write(h, pos, data, n, written);
  // With room for 10 bytes, a write of 16 passes 10 on, leaves no room and answers DiskFull.
  std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(disk_room));
  OsResult r = target().Write(h, pos, data, take, written);
  disk_room -= static_cast<long long>(written);
  if (r == OsResult::Ok && written < n) return OsResult::DiskFull;
  return r;
}

OsResult FaultyFileSystem::OpenSubdirectory(Handle parent, const std::string& e, Handle& dir) {
  if (before_open_subdirectory) before_open_subdirectory(e);
  if (open_directory_limit > 0 && open_directories >= open_directory_limit)
    return OsResult::NoHandles;
  return Opened(target().OpenSubdirectory(parent, e, dir));
}

OsResult FaultyFileSystem::Opened(OsResult r) {
  // Only a successful open counts, as a failed one leaves no handle to close.
  if (r == OsResult::Ok)
    most_open_directories = std::max(most_open_directories, ++open_directories);
  return r;
}

void FaultyFileSystem::CloseDirectory(Handle dir) {
  --open_directories;
  target().CloseDirectory(dir);
}

OsResult FaultyFileSystem::RealPath(Handle dir, std::string& path) {
  OsResult r = target().RealPath(dir, path);
  if (r != OsResult::Ok || world_root.empty() ||
      path.compare(0, world_root.size(), world_root) != 0)
    return r;
  // A root of /tmp/w turns /tmp/w/a into /a, while /tmp/work, which merely begins with the same
  // letters, stays as it is.
  if (path.size() == world_root.size()) {
    path = "/";
  } else if (path[world_root.size()] == '/') {
    path.erase(0, world_root.size());
  }
  return r;
}

}  // namespace zh::test
