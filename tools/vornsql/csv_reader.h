#pragma once
// Reads CSV records (RFC 4180: fields separated by ",", quoted fields may
// hold commas, doubled quotes and line breaks; CR LF or LF line ends) from a
// stream, one record at a time. A record longer than the cap is refused, so
// a file without line breaks cannot take all memory.

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::shell {

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CsvField {
  std::string text;
  bool quoted = false;  // an unquoted empty field reads as NULL
};

class CsvReader {
 public:
  static constexpr std::size_t kDefaultMaxRecord = 16u << 20;
  explicit CsvReader(std::istream& in, std::size_t maxRecordBytes = kDefaultMaxRecord)
      : in_(in), max_(maxRecordBytes) {}
  // The next record, or nullopt at the end of the input. Throws CsvError on
  // an unclosed quote, text after a closing quote, or a record over the cap.
  std::optional<std::vector<CsvField>> Next();
  // 1-based line where the last record returned began.
  std::size_t Line() const { return recordLine_; }

 private:
  std::istream& in_;
  std::size_t max_;
  std::size_t line_ = 1;
  std::size_t recordLine_ = 0;
};

}  // namespace vorn::shell
