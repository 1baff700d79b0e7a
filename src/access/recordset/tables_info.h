#pragma once
// The tables a record set's columns come from: name as written and alias,
// looked up by either, ignoring ASCII case.
// Thread: the record set's owner thread.

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct TKxTableInfo {
  int Index = 0;
  std::string TableName;
  std::string TableAlias;
  bool FromText = false;  // added from the SQL text, not reported by the server
};

class TKxTablesInfo {
 public:
  TKxTableInfo& Add(std::string name, std::string alias = {});
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  TKxTableInfo& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TKxTableInfo& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
  // -1 when absent.
  int IndexByName(std::string_view name) const;
  int IndexByAlias(std::string_view alias) const;
  // Compares with the last dotted part of each name (brackets and quotes removed).
  int IndexByPlainName(std::string_view name) const;

 private:
  std::vector<TKxTableInfo> items_;
};

inline constexpr const char* STableNameEmpty = "TableName cannot be empty";

// A table's name from its parts (catalog.schema.name, or with a server in
// front): parts joined by ".", each bracketed when it needs it, the catalog
// left out when it is `currentDatabase` (ignoring case).
std::string WriteTableName(std::vector<std::string> parts, const std::string& currentDatabase);

// Reads the FROM clause of `sql` (after the first SELECT, itself after an
// optional WITH; comma-separated and JOIN-ed references, parenthesised join
// groups, and the FROM clauses of further UNION, EXCEPT and INTERSECT
// branches). Every entry's alias is cleared and then set from the text; a
// table the entries lack is added, marked FromText. Names are written as
// catalog.schema.name, each part bracketed when it needs it, the catalog
// only when it differs from `currentDatabase` (ignoring case). Derived tables
// and table-valued functions are not tables and add nothing. Throws
// Exception STableNameEmpty for a reference without a name; a text that is
// not a SELECT leaves the entries as they are.
void ReadTablesFromSQL(TKxTablesInfo& info, const std::string& sql,
                       const std::string& currentDatabase);

}  // namespace vorn
