/*
 * Adapts the general data set to SQL Server: it supplies the TDS record set and the SQL Server
 * lexer, checks the cursor type, reads column defaults from the server and drives row locks. The
 * base class calls these overrides during its own open, edit, post and cancel. The updater that
 * writes changes is made on first use and handed to the service, with a plain pointer kept here. A
 * pessimistic lock is taken before an edit begins and is dealt with after the post or cancel.
 */
#include "components/query/ms_query.h"

#include <cctype>

#include "access/command/sql_info.h"
#include "components/ms_data_set_updater.h"
#include "foundation/base/trim.h"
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
  // Setting the current type again is allowed even while open; a real change needs a closed data
  // set.
  if (type == cursorType_) return;
  CheckInactive();
  if (type == TMSCursorType::ctBaseTable && !AllowsBaseTable()) throw EDatabaseError(SBaseTableOnlyForTable);
  cursorType_ = type;
}

// A base table cursor counts as a server cursor only while the data set is writable.
bool TCustomMSDataSet::IsServerCursor() const {
  return cursorType_ == TMSCursorType::ctStatic || cursorType_ == TMSCursorType::ctKeyset ||
         cursorType_ == TMSCursorType::ctDynamic ||
         (cursorType_ == TMSCursorType::ctBaseTable && !ReadOnly);
}

// Tested at open and not in the setters, since the cursor type and cached updates can be set in
// either order.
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

void TCustomMSDataSet::ReadDefaultValues() {
  TKxRecordSet& rs = RecordSet();
  std::string table = rs.UpdatingTable();
  // Without a declared updating table, the first table of the statement is used.
  if (table.empty() && !rs.TablesInfo().Empty()) table = rs.TablesInfo()[0].TableName;
  if (table.empty()) return;
  TMSSQLInfo info;
  TObjectNameParts parts = info.SplitObjectName(table);
  std::string schema = parts.schema.empty() ? "dbo" : info.Unquote(parts.schema);
  std::string name = info.Unquote(parts.name);
  // A Unicode literal with quotes doubled: O'Brien becomes N'O''Brien'.
  auto quote = [](const std::string& v) {
    std::string out = "N'";
    for (char c : v) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  };
  std::vector<std::vector<Variant>> rows;
  std::string text = "SELECT COLUMN_NAME, COLUMN_DEFAULT FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = " +
                     quote(schema) + " AND TABLE_NAME = " + quote(name);
  if (!parts.catalog.empty()) text += " AND TABLE_CATALOG = " + quote(info.Unquote(parts.catalog));
  // The open may already have given the connection back when all rows were fetched, so it is taken
  // again for this query.
  BeginConnection();
  try {
    rows = HiddenQuery(text, false);
  } catch (...) {
    // Released only when no rows are pending; otherwise the open result still needs the
    // connection.
    if (IsFetched()) EndConnection();
    throw;
  }
  if (IsFetched()) EndConnection();
  for (const auto& row : rows) {
    if (row.size() < 2 || row[1].IsClear()) continue;
    TField* field = FindField(VarToStr(row[0]));
    if (!field) continue;
    std::string expression = VarToStr(row[1]);
    // Guid literals get braces: ('AB') first becomes ('{AB') and then ('{AB}'). An expression such
    // as (newid()) has no quoted part and stays as it is.
    if (field->DataType() == ftGuid && expression.find('{') == std::string::npos) {
      if (auto at = expression.find("('"); at != std::string::npos) expression.replace(at, 2, "('{");
      if (auto at = expression.rfind("')"); at != std::string::npos) expression.replace(at, 2, "}')");
    }
    field->DefaultExpression = expression;
  }
}

bool TCustomMSDataSet::KnownDefault(const std::string& expression, Variant& value) const {
  std::string upper(Trim(expression));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Returning true with a Null value makes InitRecord leave the field unset and keeps the
  // expression out of its SELECT, where it would otherwise be sent.
  if (upper != "(NEWSEQUENTIALID())") return false;
  // The server gives the value when the row is inserted.
  value = Variant::Null();
  return true;
}

void TCustomMSDataSet::OpenData() {
  // The updater has to be in the service before the base class opens the data.
  MSUpdater();
  TCustomRADataSet::OpenData();
}

TMSDataSetUpdater& TCustomMSDataSet::MSUpdater() {
  if (!updater_) {
    auto updater = std::make_unique<TMSDataSetUpdater>(Service(), *this);
    // The pointer is taken before the move, as the service owns the object from then on.
    updater_ = updater.get();
    Service().SetUpdater(std::move(updater));
  }
  return *updater_;
}

void TCustomMSDataSet::InternalEdit() {
  // Locking comes first, so that a lock that raises stops the edit before the base class starts
  // it.
  if (MSUpdater().LockMode == TLockMode::lmPessimistic) MSUpdater().Lock();
  TCustomRADataSet::InternalEdit();
}

void TCustomMSDataSet::InternalPost() {
  // Read before the base post runs; only the post of an edited row, not of an inserted one, goes
  // on to LockPosted.
  bool editing = State() == dsEdit;
  TCustomRADataSet::InternalPost();
  if (editing && MSUpdater().RowLock().Locked()) MSUpdater().LockPosted();
}

void TCustomMSDataSet::InternalCancel() {
  TCustomRADataSet::InternalCancel();
  // The lock is held until the base class has finished cancelling.
  if (MSUpdater().RowLock().Locked()) MSUpdater().Unlock();
}

}  // namespace vorn
