/*
 * Parses a stream into records character by character, with one character of lookahead through
 * peek. Next keeps the current field and record as locals, while line_ runs on between calls, so
 * each call must start where the last one stopped. The size cap is counted while reading, before a
 * character is stored.
 */
#include "tools/vornsql/csv_reader.h"

namespace vorn::shell {

std::optional<std::vector<CsvField>> CsvReader::Next() {
  int c = in_.get();
  // End of input before any character means no record, so a final line break does not yield an
  // extra empty one.
  if (c == std::char_traits<char>::eof()) return std::nullopt;
  recordLine_ = line_;
  std::vector<CsvField> record;
  CsvField field;
  std::size_t bytes = 0;
  auto count = [&] {
    if (++bytes > max_) throw CsvError("line " + std::to_string(recordLine_) + ": record too long");
  };
  bool atFieldStart = true;
  for (;; c = in_.get()) {
    if (c == std::char_traits<char>::eof()) {
      // The last line needs no line break; "a," at the end gives "a" and an empty field.
      record.push_back(std::move(field));
      return record;
    }
    if (atFieldStart && c == '"') {
      field.quoted = true;
      atFieldStart = false;
      for (;;) {
        c = in_.get();
        if (c == std::char_traits<char>::eof())
          throw CsvError("line " + std::to_string(recordLine_) + ": unclosed quote");
        count();
        if (c == '"') {
          if (in_.peek() == '"') {
            in_.get();
            field.text += '"';
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        field.text += static_cast<char>(c);
      }
      // Only peeks: the delimiter is left for the outer loop's get, which ends the field or
      // record.
      c = in_.peek();
      if (c != ',' && c != '\r' && c != '\n' && c != std::char_traits<char>::eof())
        throw CsvError("line " + std::to_string(line_) + ": text after a closing quote");
      continue;
    }
    count();
    atFieldStart = false;
    if (c == ',') {
      record.push_back(std::move(field));
      field = CsvField{};
      atFieldStart = true;
    } else if (c == '\r' && in_.peek() == '\n') {
      continue;
    } else if (c == '\n') {
      ++line_;
      record.push_back(std::move(field));
      return record;
    } else {
      field.text += static_cast<char>(c);
    }
  }
}

}  // namespace vorn::shell
