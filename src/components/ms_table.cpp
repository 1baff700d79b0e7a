/*
 * Keeps a data set's SQL in step with a table name and an order list. Both setters normalize their
 * input first, so a refused name throws before anything changes, and an equal one leaves the data
 * set open. Otherwise BuildText writes the whole text anew.
 */
#include "components/ms_table.h"

#include "access/prop_ids.h"
#include "components/object_names.h"
#include "platform/database_error.h"

namespace vorn {

namespace {
std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  // For " ab " b is 1 and the last kept index 2, giving a length of 2.
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
}  // namespace

TCustomMSTable::~TCustomMSTable() = default;
TMSTable::~TMSTable() = default;

void TCustomMSTable::SetTableName(const std::string& name) {
  std::string trimmed = Trimmed(name);
  // Blank input skips the normalizer, which would refuse it, and so clears the table.
  std::string normalized = trimmed.empty() ? std::string() : NormalizeObjectName(trimmed);
  if (normalized == tableName_) return;
  Close();
  tableName_ = normalized;
  BuildText();
}

void TCustomMSTable::SetOrderFields(const std::string& fields) {
  std::string normalized = NormalizeOrderFields(Trimmed(fields));
  if (normalized == orderFields_) return;
  // Read first, because BuildText closes the data set.
  bool reopen = Active();
  orderFields_ = normalized;
  BuildText();  // closes an open table
  if (reopen) Open();
}

void TCustomMSTable::BuildText() {
  if (tableName_.empty()) {
    SetSQL({});
    return;
  }
  std::string sql = "SELECT * FROM " + tableName_ + "\r\n";
  if (!orderFields_.empty()) sql += "ORDER BY " + orderFields_ + "\r\n";
  SetSQL(sql);
}

void TCustomMSTable::OpenData() {
  if (tableName_.empty() && SQL().empty()) throw EDatabaseError(STableNameNotDefined);
  TCustomMSDataSet::OpenData();
}

void TCustomMSTable::PushSettings(TKxRecordSet& rs) {
  TCustomMSDataSet::PushSettings(rs);
  rs.SetProp(prTableName, Variant(tableName_));
}

}  // namespace vorn
