#include "components/query/ms_query.h"

#include "access/command/sql_info.h"
#include "foundation/sql/ms_parser.h"
#include "platform/data/db_error.h"

namespace vorn {

// The SQL Server lexer: "&4" is never a macro (bitwise AND).
TCustomMSDataSet::TCustomMSDataSet(TComponent* owner) : TCustomRADataSet(owner, kMSParserClass) {
  // The record set is the store from the start (a store cannot be attached
  // once opening has begun).
  RecordSet();
}

TCustomMSDataSet::~TCustomMSDataSet() = default;
TMSQuery::~TMSQuery() = default;

std::unique_ptr<TKxRecordSet> TCustomMSDataSet::CreateRecordSet() { return std::make_unique<TTDS7RecordSet>(); }

TSQLParserClass TCustomMSDataSet::ParserClass() const { return kMSParserClass; }

void TCustomMSDataSet::SetCursorType(TMSCursorType type) {
  if (type == cursorType_) return;
  CheckInactive();
  if (type == TMSCursorType::ctBaseTable && !AllowsBaseTable()) throw EDatabaseError(SBaseTableOnlyForTable);
  cursorType_ = type;
}

bool TCustomMSDataSet::IsServerCursor() const {
  return cursorType_ == TMSCursorType::ctStatic || cursorType_ == TMSCursorType::ctKeyset ||
         cursorType_ == TMSCursorType::ctDynamic ||
         (cursorType_ == TMSCursorType::ctBaseTable && !ReadOnly);
}

void TCustomMSDataSet::CheckOpen() {
  if (IsServerCursor() && CachedUpdates()) throw EDatabaseError(SCachedUpdatesServerCursor);
}

void TCustomMSDataSet::PushSettings(TKxRecordSet& rs) {
  TCustomRADataSet::PushSettings(rs);
  rs.SetProp(prCursorType, static_cast<int>(cursorType_));
  rs.Command().SetProp(prCommandTimeout, CommandTimeout);
  // A non-blocking data set fetches on the record set's worker; the
  // statement itself runs at once (the command stays blocking).
  if (auto* sql = dynamic_cast<TSqlRecordSet*>(&rs)) sql->NonBlocking = Options().NonBlocking;
}

std::string TCustomMSDataSet::DetailFieldText(const std::string& name) const {
  // A name that is no plain identifier is bracketed, "]" doubled.
  TMSSQLInfo info;
  if (Options().QuoteNames) return info.IsQuoted(name) ? name : info.Quote(name);
  return info.QuoteIfNeeded(name);
}

}  // namespace vorn
