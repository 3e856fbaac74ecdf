/*
 * Turns a run's outcome into one line of text and back. Writer and reader share the keyword
 * constants and one fixed word order, so a word added to one must be added to the other at the
 * same place. The reader splits the line at single blanks, takes the words from front to back, and
 * hands over a result only when none is left.
 */
#include "platform/run_outcome.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zh {

namespace {

constexpr std::string_view kChanged = "changed";
constexpr std::string_view kNoTable = "no-table";
constexpr std::string_view kRead = "read";
constexpr std::string_view kBest = "best";
constexpr char kHexDigits[] = "0123456789abcdef";

// A number of at most digits decimal digits.
bool ParseNumber(std::string_view word, std::size_t digits, int& number) {
  if (word.empty() || word.size() > digits) return false;
  number = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return true;
}

// A length: decimal digits, no more than an int64 holds.
bool ParseLength(std::string_view word, std::int64_t& length) {
  // Eighteen digits give at most 999,999,999,999,999,999, below the int64 limit of about 9.2e18,
  // so the sum below cannot overflow.
  if (word.empty() || word.size() > 18) return false;
  length = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + (c - '0');
  }
  return true;
}

// A hash: 16 lower-case hexadecimal digits.
bool ParseHash(std::string_view word, std::uint64_t& hash) {
  if (word.size() != 16) return false;
  hash = 0;
  for (char c : word) {
    // strchr also finds the terminating NUL, which would otherwise pass as a digit of value 16.
    const char* digit = c == '\0' ? nullptr : std::strchr(kHexDigits, c);
    if (digit == nullptr) return false;
    hash = hash << 4 | static_cast<std::uint64_t>(digit - kHexDigits);
  }
  return true;
}

}  // namespace

std::string OutcomeText(const RunOutcome& outcome) {
  std::string text = std::to_string(outcome.error_number);
  if (outcome.table_changed) text += " " + std::string(kChanged);
  if (outcome.no_table) text += " " + std::string(kNoTable);
  // A negative length stands for no results read; a length of 0 is still written.
  if (outcome.results_length >= 0) {
    std::string hash(16, '0');
    for (int i = 0; i < 16; ++i) hash[15 - i] = kHexDigits[(outcome.results_hash >> (4 * i)) & 15];
    text += " " + std::string(kRead) + " " + std::to_string(outcome.results_length) + " " + hash;
  }
  if (outcome.personal_best) text += " " + std::string(kBest);
  return text + "\n";
}

bool ParseOutcome(std::string_view text, RunOutcome& outcome) {
  if (text.empty() || text.back() != '\n') return false;
  text.remove_suffix(1);
  std::vector<std::string_view> words;
  while (!text.empty()) {
    std::size_t blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    if (word.empty()) return false;
    words.push_back(word);
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    // A blank right before the line end, as in "0 changed \n", would otherwise end the loop
    // unnoticed.
    if (blank != std::string_view::npos && text.empty()) return false;
  }
  // Filled apart from the caller's outcome, which a refused text therefore leaves untouched.
  RunOutcome told;
  if (words.empty() || !ParseNumber(words[0], 3, told.error_number)) return false;
  // Each word at most once, in the order OutcomeText writes them.
  std::size_t at = 1;
  auto take = [&](std::string_view word) {
    if (at >= words.size() || words[at] != word) return false;
    ++at;
    return true;
  };
  told.table_changed = take(kChanged);
  told.no_table = take(kNoTable);
  if (take(kRead)) {
    if (at + 2 > words.size() || !ParseLength(words[at], told.results_length) ||
        !ParseHash(words[at + 1], told.results_hash)) {
      return false;
    }
    at += 2;
  }
  told.personal_best = take(kBest);
  if (at != words.size()) return false;
  outcome = told;
  return true;
}

}  // namespace zh
