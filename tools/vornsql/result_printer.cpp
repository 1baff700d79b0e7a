/*
 * Renders a whole ResultTable into one string, either as padded columns or as CSV. The aligned
 * form makes two passes, first measuring every cell and then writing, so it needs all rows in
 * memory. Both formats show NULL in their own way.
 */
#include "tools/vornsql/result_printer.h"

#include <algorithm>

namespace vorn::shell {

namespace {

// Display width in characters of UTF-8 text (continuation bytes not counted).
std::size_t Width(const std::string& s) {
  // Counts each byte that is not of the form 10xxxxxx: "é" is two bytes in UTF-8 but counts as 1.
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void Pad(std::string& out, const std::string& text, std::size_t width) {
  out += text;
  for (std::size_t w = Width(text); w < width; ++w) out += ' ';
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // Doubles an inner quote, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string FormatAligned(const ResultTable& table) {
  const std::size_t n = table.columns.size();
  std::vector<std::size_t> widths(n);
  // At least 1, so a column without a name still gets a dash in the rule.
  for (std::size_t i = 0; i < n; ++i) widths[i] = std::max<std::size_t>(Width(table.columns[i]), 1);
  for (const auto& row : table.rows)
    for (std::size_t i = 0; i < n && i < row.size(); ++i)
      widths[i] = std::max(widths[i], row[i] ? Width(*row[i]) : 4);
  std::string out;
  // Builds one output line from a function giving the text of column i. Columns id and name with
  // the row 7, NULL have widths 2 and 4 and give "id name", "-- ----" and "7  NULL". The last
  // column gets no padding.
  auto line = [&](auto cell) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) text += ' ';
      Pad(text, cell(i), i + 1 < n ? widths[i] : 0);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  line([&](std::size_t i) { return table.columns[i]; });
  line([&](std::size_t i) { return std::string(widths[i], '-'); });
  for (const auto& row : table.rows)
    line([&](std::size_t i) -> std::string {
      if (i >= row.size() || !row[i]) return "NULL";
      return *row[i];
    });
  return out;
}

std::string FormatCsv(const ResultTable& table) {
  std::string out;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i) out += ',';
    out += CsvField(table.columns[i]);
  }
  out += "\r\n";
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      if (row[i]) out += CsvField(*row[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::string RowsAffectedLine(long long rows) {
  return "(" + std::to_string(rows) + (rows == 1 ? " row affected)" : " rows affected)");
}

}  // namespace vorn::shell
