#pragma once
// TCustomMSTable and TMSTable: a data set over one table. Its text is built
// from TableName and OrderFields: "SELECT * FROM " + table + CR LF, then
// "ORDER BY " + order + CR LF when an order is given. Both names are read as
// strict name grammars and written back canonically (components/
// object_names.h), so what a user types can only ever name a table or
// columns. The base-table cursor is allowed.
//
// Thread: as TCustomRADataSet.

#include <string>

#include "components/query/ms_query.h"

namespace vorn {

inline constexpr const char* STableNameNotDefined = "TableName must be defined";

class TCustomMSTable : public TCustomMSDataSet {
 public:
  using TCustomMSDataSet::TCustomMSDataSet;
  ~TCustomMSTable() override;

  const std::string& TableName() const { return tableName_; }
  // Closes the data set; the text follows. Throws EDatabaseError
  // "Invalid object name %s" for anything that is not a table name.
  void SetTableName(const std::string& name);
  const std::string& OrderFields() const { return orderFields_; }
  // Re-opens an open table in the new order. Throws EDatabaseError
  // "Invalid order fields %s" for anything but names with ASC or DESC.
  void SetOrderFields(const std::string& fields);

 protected:
  bool AllowsBaseTable() const override { return true; }
  void OpenData() override;
  void PushSettings(TKxRecordSet& rs) override;

 private:
  void BuildText();
  std::string tableName_;
  std::string orderFields_;
};

class TMSTable : public TCustomMSTable {
 public:
  using TCustomMSTable::TCustomMSTable;
  ~TMSTable() override;
};

}  // namespace vorn
