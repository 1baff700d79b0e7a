#pragma once
// How vornsql prints a result set: aligned columns under a dashed rule, or
// CSV (RFC 4180: fields with a comma, a quote or a line break are quoted,
// quotes doubled; NULL is an empty field).

#include <optional>
#include <string>
#include <vector>

namespace vorn::shell {

struct ResultTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt: NULL
};

std::string FormatAligned(const ResultTable& table);
std::string FormatCsv(const ResultTable& table);
// "(1 row affected)" / "(N rows affected)".
std::string RowsAffectedLine(long long rows);

}  // namespace vorn::shell
