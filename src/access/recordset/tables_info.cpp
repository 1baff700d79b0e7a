#include "access/recordset/tables_info.h"

namespace vorn {

namespace {
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "[db].[dbo].[Orders]" -> "Orders"
std::string_view PlainName(std::string_view name) {
  std::size_t dot = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '[' || c == '"') quoted = true;
    else if (c == ']' || (c == '"' && quoted)) quoted = false;
    else if (c == '.' && !quoted) dot = i;
  }
  std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.size() >= 2 && ((last.front() == '[' && last.back() == ']') ||
                           (last.front() == '"' && last.back() == '"')))
    last = last.substr(1, last.size() - 2);
  return last;
}
}  // namespace

TKxTableInfo& TKxTablesInfo::Add(std::string name, std::string alias) {
  TKxTableInfo info;
  info.Index = Count();
  info.TableName = std::move(name);
  info.TableAlias = std::move(alias);
  items_.push_back(std::move(info));
  return items_.back();
}

int TKxTablesInfo::IndexByName(std::string_view name) const {
  for (const auto& t : items_)
    if (SameAscii(t.TableName, name)) return t.Index;
  return -1;
}

int TKxTablesInfo::IndexByAlias(std::string_view alias) const {
  if (alias.empty()) return -1;
  for (const auto& t : items_)
    if (SameAscii(t.TableAlias, alias)) return t.Index;
  return -1;
}

int TKxTablesInfo::IndexByPlainName(std::string_view name) const {
  for (const auto& t : items_)
    if (SameAscii(PlainName(t.TableName), PlainName(name))) return t.Index;
  return -1;
}

}  // namespace vorn
