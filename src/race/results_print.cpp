/*
 * Reads the results once, block by block, folding their bytes into a running hash, and asks for
 * the file's length before and after that pass to tell finished results from ones still being
 * written.
 */
#include "race/results_print.h"

#include <cstring>
#include <memory>

#include "services/dos_name.h"

namespace zh {

namespace {

constexpr char kResults[] = "results.txt";
// The results are read in blocks of this size, whatever their size.
constexpr std::size_t kBlock = 64 * 1024;

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  hash ^= word;
  hash *= 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

}  // namespace

ResultsLook LookAtResults(FileSystem& fs, ResultsPrint& print) {
  print = ResultsPrint{};
  Handle handle = -1;
  const OsResult opened =
      fs.Open(CompleteName(kResults, fs.CurrentDirectory()).spelled, Access::Read, handle);
  if (opened == OsResult::SharingViolation) return ResultsLook::Held;
  // Absent results count as Steady with the default print, whose hash of 0 differs from that of an
  // empty file, which still goes through Mix.
  if (opened != OsResult::Ok) return ResultsLook::Steady;
  OwnedFile file(fs, handle);
  std::int64_t before = 0, after = 0;
  fs.Length(file.get(), before);
  auto block = std::make_unique<char[]>(kBlock);
  std::uint64_t hash = 0x84222325CBF29CE4ull;
  std::int64_t position = 0;
  for (;;) {
    std::size_t got = 0;
    if (fs.Read(file.get(), position, block.get(), kBlock, got) != OsResult::Ok) break;
    // Every block but the last is whole, so words start at the same places.
    std::size_t i = 0;
    for (; i + 8 <= got; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, block.get() + i, 8);
      hash = Mix(hash, word);
    }
    // The tail goes in byte by byte: 20 bytes make two words and four single bytes.
    for (; i < got; ++i) hash = Mix(hash, static_cast<unsigned char>(block[i]));
    position += static_cast<std::int64_t>(got);
    if (got < kBlock) break;
  }
  fs.Length(file.get(), after);
  print.length = position;
  print.hash = Mix(hash, static_cast<std::uint64_t>(position));
  // With 700 bytes before the pass and 900 after it, the look is Growing even if all 900 were
  // read.
  return before == after && after == position ? ResultsLook::Steady : ResultsLook::Growing;
}

}  // namespace zh
