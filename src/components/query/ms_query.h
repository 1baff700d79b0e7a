#pragma once
// TCustomMSDataSet: the SQL Server data set (TDS record set, the SQL Server
// lexer and naming rules, cursor type and command time-out). TMSQuery: the
// component over any SQL text.
//
// Thread: as TCustomRADataSet.

#include "access/recordset/tds_record_set.h"
#include "components/query/ra_data_set.h"

namespace vorn {

class TMSDataSetUpdater;

inline constexpr const char* SBaseTableOnlyForTable = "BaseTable cursor is allowed only for TMSTable";
inline constexpr const char* SCachedUpdatesServerCursor = "CachedUpdates not allowed for server cursors";

class TCustomMSDataSet : public TCustomRADataSet {
 public:
  explicit TCustomMSDataSet(TComponent* owner = nullptr);
  ~TCustomMSDataSet() override;

  TMSCursorType CursorType() const { return cursorType_; }
  // Only while closed; ctBaseTable only for a table component.
  void SetCursorType(TMSCursorType type);
  int CommandTimeout = 0;  // seconds, 0 = no limit
  // Writes posted changes back to the server (made with the first open): the
  // generated statements, or the SQLInsert/SQLUpdate/... texts and update
  // object it holds.
  TMSDataSetUpdater& MSUpdater();

 protected:
  void OpenData() override;
  // A pessimistic lock spans the edit: taken when it starts, ended by the
  // post or the cancel.
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  std::unique_ptr<TKxRecordSet> CreateRecordSet() override;
  TSQLParserClass ParserClass() const override;
  void PushSettings(TKxRecordSet& rs) override;
  void CheckOpen() override;
  std::string DetailFieldText(const std::string& name) const override;
  virtual bool AllowsBaseTable() const { return false; }
  void ReadDefaultValues() override;
  bool KnownDefault(const std::string& expression, Variant& value) const override;
  bool IsServerCursor() const;

 private:
  TMSCursorType cursorType_ = TMSCursorType::ctDefaultResultSet;
  TMSDataSetUpdater* updater_ = nullptr;  // owned by the service
};

class TMSQuery : public TCustomMSDataSet {
 public:
  using TCustomMSDataSet::TCustomMSDataSet;
  ~TMSQuery() override;
};

}  // namespace vorn
