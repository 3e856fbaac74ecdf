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
  return real_.Open(name, access, handle);
}

OsResult FaultyFileSystem::Read(Handle h, std::int64_t pos, char* buf, std::size_t n,
                                std::size_t& got) {
  ++reads;
  if (transfer_refusal != OsResult::Ok) return transfer_refusal;
  return real_.Read(h, pos, buf, n, got);
}

OsResult FaultyFileSystem::Write(Handle h, std::int64_t pos, const char* data, std::size_t n,
                                 std::size_t& written) {
  ++writes;
  if (transfer_refusal != OsResult::Ok) return transfer_refusal;
  if (failing_write > 0 && writes >= failing_write) return write_failure;
  if (disk_room < 0) return real_.Write(h, pos, data, n, written);
  std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(disk_room));
  OsResult r = real_.Write(h, pos, data, take, written);
  disk_room -= static_cast<long long>(written);
  if (r == OsResult::Ok && written < n) return OsResult::DiskFull;
  return r;
}

}  // namespace zh::test
