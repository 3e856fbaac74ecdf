/*
 * Turns a run's outcome into one line of text and back. The closing newline shows that the text
 * arrived whole, and the outcome is filled in only after the full text has passed.
 */
#include "platform/run_outcome.h"

namespace zh {

namespace {

constexpr std::string_view kChanged = " changed";

}  // namespace

std::string OutcomeText(const RunOutcome& outcome) {
  return std::to_string(outcome.error_number) +
         (outcome.table_changed ? std::string(kChanged) : std::string()) + "\n";
}

bool ParseOutcome(std::string_view text, RunOutcome& outcome) {
  if (text.empty() || text.back() != '\n') return false;
  text.remove_suffix(1);
  bool changed = text.size() > kChanged.size() &&
                 text.substr(text.size() - kChanged.size()) == kChanged;
  if (changed) text.remove_suffix(kChanged.size());
  // Of "12 changed\n" only "12" is left here; at most three digits keep the number within 999.
  if (text.empty() || text.size() > 3) return false;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  outcome.error_number = number;
  outcome.table_changed = changed;
  return true;
}

}  // namespace zh
