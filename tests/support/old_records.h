#ifndef TESTS_SUPPORT_OLD_RECORDS_H_
#define TESTS_SUPPORT_OLD_RECORDS_H_

#include <string>
#include <vector>

namespace zh::test {

constexpr std::size_t kRecordLength = 75;

// A speed as the results give it: "150.000".
inline std::string Speed(int value) { return std::to_string(value) + ".000"; }

// The record at place of a table the tests make: 200 mph at place 1, 10
// less at each place below, its driver "Old" and the place.
inline std::string OldRecord(int place) {
  std::string speed = Speed(200 - 10 * (place - 1));
  std::string r =
      std::string(7 - speed.size(), ' ') + speed + "  70.000Old " + std::to_string(place);
  r.resize(kRecordLength, ' ');
  return r;
}

// The whole records of a table, as a run reads them.
inline std::vector<std::string> Records(const std::string& table) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kRecordLength <= table.size(); at += kRecordLength)
    records.push_back(table.substr(at, kRecordLength));
  return records;
}

}  // namespace zh::test

#endif  // TESTS_SUPPORT_OLD_RECORDS_H_
