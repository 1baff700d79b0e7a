/*
 * Runs a SQL text on a connection and serves its rows as a data set. The user's text passes
 * through macros, filter and master link in FinalSQL, and TextChanged gives the outcome to the
 * record set and rebuilds the parameters. Open, refresh, execute and prepare share one path: take
 * the connection, bring text and parameters up to date, bind, then run. The connection is held
 * only while something on the server needs it, such as unfetched rows or a prepared statement, and
 * usingConnection_ records that hold. Aggregates, defaults and the timed refresh build on the open
 * data.
 */
#include "components/query/ra_data_set.h"

#include "access/command/tds_command.h"
#include "foundation/base/trim.h"
#include "foundation/encoding/value_string_list.h"
#include "foundation/sql/clause_text.h"
#include "foundation/threads/kx_interval_processor.h"
#include "platform/data/db_error.h"
#include "platform/sql_monitor_hook.h"

namespace vorn {

namespace {

// Every character below 33 at either end is white space.
std::string TrimControl(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33) --e;
  return text.substr(b, e - b);
}

}  // namespace

struct TCustomRADataSet::AutoRefreshTimer {
  TKxIntervalProcessor processor;
};

TCustomRADataSet::TCustomRADataSet(TComponent* owner, TSQLParserClass parserClass)
    : TMemDataSet(owner),
      macros_(parserClass),
      conditions_(TRAConditions::Host{
          [this] { return sql_; },
          [this](const std::string& text) {
            // SetSQL closes the data set, so whether it was open must be read beforehand. AddWhere
            // in the next function goes through SetSQL too.
            bool active = Active();
            SetSQL(text);
            if (active) Open();
          },
          [this](const std::string& condition) {
            bool active = Active();
            AddWhere(condition);
            if (active) Open();
          }}) {
  macros_.OnChanged = [this] { TextChanged(); };
}

TCustomRADataSet::~TCustomRADataSet() {
  // The timer goes first, so that no tick can reach a data set being taken apart.
  autoRefresh_.reset();
  // An exception must not leave the destructor, and the hold and registration below have to be
  // given up even when closing fails.
  try {
    Close();
  } catch (...) {
  }
  EndConnection();
  if (connection_ && registered_) connection_->UnRegisterClient(this);
}

void TCustomRADataSet::SetConnection(TCustomRAConnection* connection) {
  if (connection == connection_) return;
  // Closing and releasing must happen while connection_ still points to the old connection, which
  // is the one that was taken.
  Close();
  EndConnection();
  if (connection_ && registered_) connection_->UnRegisterClient(this);
  registered_ = false;
  connection_ = connection;
  if (connection_) {
    connection_->RegisterClient(this);
    registered_ = true;
  }
}

// Makes the record set on first use and passes its ownership to AttachData; recordSet_ is only a
// pointer to it. CreateRecordSet is virtual, so the derived class chooses the kind.
TKxRecordSet& TCustomRADataSet::RecordSet() {
  if (!recordSet_) {
    auto rs = CreateRecordSet();
    recordSet_ = rs.get();
    rs->BeforeFetch = [this](bool& cancel) {
      if (BeforeFetch) BeforeFetch(*this, cancel);
    };
    rs->AfterFetch = [this] {
      if (AfterFetch) AfterFetch(*this);
      // Once the last row has arrived the connection can be given back, even in the middle of
      // browsing.
      if (recordSet_->IsFetchAll()) AfterAllFetched();
    };
    AttachData(std::move(rs));
  }
  return *recordSet_;
}

std::unique_ptr<TMemData> TCustomRADataSet::CreateData() {
  // The store is made by RecordSet() before the first open.
  return std::make_unique<TMemData>();
}

void TCustomRADataSet::SetSQL(std::string text) {
  // Setting the same text keeps an open data set open and prepared.
  if (text == sql_) return;
  Close();
  Unprepare();
  sql_ = std::move(text);
  // A new text has no earlier base; AddWhere puts its own base back after this call.
  baseSQL_.clear();
  macros_.Scan(sql_);
  TextChanged();
}

void TCustomRADataSet::TextChanged() {
  TKxRecordSet& rs = RecordSet();
  // The text of an open result is not replaced. SyncText picks up the difference at the next run.
  if (rs.Active()) return;
  rs.SetSQL(FinalSQL());
  if (ParamCheck) params_.RebuildFrom(rs.Command().Params());
}

void TCustomRADataSet::SyncText() {
  // The master link or a condition may have changed the text since.
  if (RecordSet().Command().UserSQL() != FinalSQL()) TextChanged();
}

std::vector<std::string> TCustomRADataSet::RecordSetNames(const std::string& list) const {
  // Splitting the list needs the command's naming rules, so there are no names until the record
  // set exists.
  return recordSet_ ? recordSet_->Command().SQLInfo().NamesFromList(list) : std::vector<std::string>{};
}

// Pairs master and detail fields by position and stops at the shorter list. Master DEPTNO with
// detail DEPT_ID gives "DEPT_ID = :DEPTNO": the parameter bears the master field's name, by which
// CopyMasterValues finds it. With LocalMasterDetail the SQL gets no link.
std::string TCustomRADataSet::MasterDetailCondition() const {
  if (!MasterSource() || options_.LocalMasterDetail) return {};
  auto masters = RecordSetNames(MasterFields());
  auto details = RecordSetNames(DetailFields());
  std::string out;
  for (std::size_t i = 0; i < masters.size() && i < details.size(); ++i) {
    const std::string d = DetailFieldText(details[i]);
    const std::string& m = masters[i];
    if (!out.empty()) out += " AND ";
    // In SQL a comparison with NULL is not true, so matching Null to Null needs the second branch.
    if (options_.MasterFieldsNullable)
      out += " ( ( " + d + " = :" + m + " ) OR ( ( " + d + " IS NULL ) AND ( :" + m + " IS NULL ) ) )";
    else
      out += d + " = :" + m;
  }
  return out;
}

// Macros are expanded first, because the WHERE clause has to be found in the real statement.
// Filter and master condition are added afterwards, so an "&" in the filter is not expanded.
std::string TCustomRADataSet::FinalSQL() {
  std::string text = TrimControl(sql_);
  if (macros_.Count() > 0) text = macros_.Expand(text);
  // The parentheses keep an OR in the filter from mixing with the statement's other conditions.
  if (!filterSQL_.empty()) text = AddWhereCondition(text, "(" + filterSQL_ + ")", ParserClass());
  std::string md = MasterDetailCondition();
  if (!md.empty()) text = AddWhereCondition(text, md, ParserClass());
  return text;
}

void TCustomRADataSet::AddWhere(const std::string& condition) {
  // Works on the text as the user wrote it, with macros not yet expanded, so they stay usable
  // afterwards.
  std::string text = AddWhereCondition(TrimControl(sql_), condition, ParserClass());
  if (text == sql_) return;
  // The text before the first added condition stays the base through further calls. It is copied
  // here because SetSQL clears baseSQL_.
  std::string base = baseSQL_.empty() ? sql_ : baseSQL_;
  SetSQL(text);
  baseSQL_ = base;
}

void TCustomRADataSet::SetFetchRows(int rows) {
  if (rows == fetchRows_) return;
  // The accepted range is 1 to 65535, and a value outside it raises before the open state is
  // looked at.
  if (rows < 1 || rows > 65535) throw EDatabaseError(SFetchRowsMustBe);
  CheckInactive();
  fetchRows_ = rows;
}

void TCustomRADataSet::SetFetchAll(bool value) {
  if (value == fetchAll_) return;
  fetchAll_ = value;
  // Fetching everything and a forward-only data set exclude each other, and the later setting
  // wins.
  if (value) UniDirectional = false;
  // Switched on while rows are still pending, the rest is fetched at once, the connection is given
  // back and the view is brought in line.
  if (value && Active() && recordSet_ && !recordSet_->IsFetchAll()) {
    Run([this] { recordSet_->FetchAll(); }, TConnLostCause::clRefresh);
    AfterAllFetched();
    Resync();
  }
}

void TCustomRADataSet::SetFilterSQL(std::string value) {
  value = std::string(Trim(value));
  if (value == filterSQL_) return;
  std::string old = std::move(filterSQL_);
  bool active = Active();
  Close();
  Unprepare();
  filterSQL_ = std::move(value);
  TextChanged();
  if (!active) return;
  // A filter that cannot be opened is taken back along with its text. The data set then stays
  // closed and the caller gets the error.
  try {
    Open();
  } catch (...) {
    filterSQL_ = std::move(old);
    TextChanged();
    throw;
  }
}

// Callers make one call before and one after an operation with the same `eventNumber` variable,
// which ties the two reports together.
void TCustomRADataSet::Monitor(TMonitorEvent kind, bool before, std::string_view operation,
                               std::uint32_t& eventNumber, std::int64_t rowsAffected) {
  // Copying the parameters is skipped when nobody listens.
  if (!sqlmonitor::Active() && !Debug) return;
  std::vector<TMonitorParam> params;
  for (int i = 0; i < params_.Count(); ++i) {
    const TRAParam& p = params_[i];
    params.push_back(MonitorParamOfValue(p.Name, static_cast<TMonitorParamDirection>(static_cast<int>(p.ParamType)),
                                         p.Value().IsClear() ? Variant::Null() : p.Value()));
  }
  // The command's text is reported, so macros, filter and master link appear as they were sent.
  const std::string& text = RecordSet().Command().UserSQL();
  sqlmonitor::Report({.Event = kind,
                      .Before = before,
                      .Object = this,
                      .ObjectType = TMonitorObjectType::otDataSet,
                      .Parent = connection_,
                      .ParentType = TMonitorObjectType::otConnection,
                      .Debug = Debug,
                      .SQL = text,
                      .Operation = operation,
                      .Params = &params,
                      .RowsAffected = rowsAffected},
                     eventNumber);
}

// Takes the connection at most once for this data set, however often it is called. Every
// InternalConnect made here is matched by one InternalDisconnect in EndConnection.
void TCustomRADataSet::BeginConnection() {
  if (!connection_) throw EDatabaseError(SConnectionNotDefined);
  if (!connection_->GetConnected() && !connection_->RAOptions().AllowImplicitConnect)
    throw EDatabaseError(SConnectionNotConnected);
  if (usingConnection_) return;
  connection_->InternalConnect();
  // Set after InternalConnect, so a failed connect leaves no hold to release.
  usingConnection_ = true;
  RecordSet().Command().SetConnection(connection_->InternalConnection());
}

void TCustomRADataSet::EndConnection() {
  // Without a hold this does nothing, which lets callers release without checking first.
  if (!usingConnection_ || !connection_) return;
  // Cleared before the disconnect, so a nested call cannot release the same hold twice.
  usingConnection_ = false;
  connection_->InternalDisconnect();
}

void TCustomRADataSet::AfterAllFetched() {
  // Nothing of the result waits on the server any more.
  if (!executing_) EndConnection();
}

// Runs `body` as an operation of the connection, telling it whether a transaction is open. It
// takes no hold, which is the business of RunHeld or the caller.
void TCustomRADataSet::Run(const std::function<void()>& body, TConnLostCause cause) {
  if (!connection_) throw EDatabaseError(SConnectionNotDefined);
  connection_->ExecuteOperation(cause, !connection_->InTransaction(), [&] {
    // The internal connection is looked up inside the operation, so that a repeated run uses the
    // one valid then.
    RecordSet().Command().SetConnection(connection_->InternalConnection());
    body();
  });
}

// On success the hold remains and the caller decides when it ends; only a failure releases it
// here.
void TCustomRADataSet::RunHeld(const std::function<void()>& body, TConnLostCause cause) {
  BeginConnection();
  try {
    Run(body, cause);
  } catch (...) {
    EndConnection();
    throw;
  }
}

void TCustomRADataSet::PushSettings(TKxRecordSet& rs) {
  rs.SetFetchRows(fetchRows_);
  rs.FetchAllRows = fetchAll_;
  rs.UniDirectional = UniDirectional;
  rs.ReadOnly = ReadOnly;
  rs.DefaultValues = options_.DefaultValues;
  rs.SetProp(prLongStrings, options_.LongStrings);
  rs.Command().SetProp(prQuoteNames, options_.QuoteNames);
}

// Takes the link values from the master's current record. It has to follow SyncText, which may
// rebuild the parameters, and precede Bind, which passes them to the command.
void TCustomRADataSet::CopyMasterValues() {
  if (!MasterSource() || options_.LocalMasterDetail) return;
  TDataSet* master = MasterSource()->DataSet();
  if (!master || !master->Active()) return;
  for (const auto& name : RecordSetNames(MasterFields())) {
    TRAParam* p = params_.FindParam(name);
    TField* f = master->FindField(name);
    if (!p || !f) continue;
    // Only a parameter without a type takes over the field's. An auto-increment field is an
    // integer as far as a parameter goes.
    if (p->DataType() == ftUnknown) p->SetDataType(f->DataType() == ftAutoInc ? ftInteger : f->DataType());
    // An empty master gives Null, so a plain "=" link finds no detail rows.
    p->SetValue(master->IsEmpty() || f->IsNull() ? Variant::Null() : f->AsVariant());
  }
}

// Runs `text` on a command and record set of its own and returns every row as Variants, leaving
// the visible result alone. The caller must have a connection ready, as none is taken here.
std::vector<std::vector<Variant>> TCustomRADataSet::HiddenQuery(const std::string& text, bool withParams) {
  std::unique_ptr<TKxCommand> cmd = RecordSet().Command().NewCommand();
  cmd->SetConnection(connection_->InternalConnection());
  cmd->SetSQL(text);
  if (withParams) params_.Bind(*cmd);
  auto hidden = CreateRecordSet();
  hidden->SetCommand(std::move(cmd));
  // All rows are read at once, since the record set is closed before returning.
  hidden->FetchAllRows = true;
  hidden->OpenRecordSet();
  std::vector<std::vector<Variant>> rows;
  for (TRowItemHeader* item = hidden->FirstItem(); item; item = item->Next) {
    std::vector<Variant>& row = rows.emplace_back();
    for (int i = 0; i < hidden->FieldCount(); ++i)
      row.push_back(hidden->GetFieldAsVariant(hidden->Fields()[i], item->Record()));
  }
  hidden->CloseRecordSet();
  return rows;
}

std::int64_t TCustomRADataSet::QueryServerCount() {
  // The same statement counted by the server, with its parameters.
  std::string text = FinalSQL();
  // SQL Server refuses a plain ORDER BY in a derived table, and order does not affect a count.
  // "SELECT * FROM emp ORDER BY ename" is counted as SELECT COUNT(*) FROM (SELECT * FROM emp) AS
  // q_count.
  if (!ExtractOrderByText(text, ParserClass()).empty()) text = SetOrderByText(text, "", ParserClass());
  auto rows = HiddenQuery("SELECT COUNT(*) FROM (" + text + ") AS q_count", true);
  return rows.empty() || rows[0].empty() || rows[0][0].IsClear() ? 0 : rows[0][0].AsInt64();
}

void TCustomRADataSet::OpenData() {
  TKxRecordSet& rs = RecordSet();
  // A record set that is already active is not run again; only the base class opens over it.
  if (!rs.Active()) {
    if (!connection_) throw EDatabaseError(SConnectionNotDefined);
    if (TrimControl(sql_).empty()) throw EDatabaseError(SNoSQLStatement);
    CheckOpen();
    RunHeld(
        [&] {
          // The order matters: the text fixes the parameters, the master fills them, and both the
          // count query and the main statement bind them.
          SyncText();
          CopyMasterValues();
          serverCount_ = 0;
          // Counted before the statement is opened, while the session is free. When a blocking
          // open fetches all rows anyway, the local count is enough and the extra query is saved.
          if (options_.QueryRecCount && !(fetchAll_ && !options_.NonBlocking)) serverCount_ = QueryServerCount();
          PushSettings(rs);
          params_.Bind(rs.Command());
          std::uint32_t event = 0;
          Monitor(TMonitorEvent::meExecute, true, {}, event);
          rs.OpenRecordSet();
          Monitor(TMonitorEvent::meExecute, false, {}, event);
        },
        TConnLostCause::clOpen);
    Variant known;
    rs.Command().GetProp(prRowsAffectedKnown, known);
    // -1 stands for a number of rows the server did not report.
    rowsAffected_ = !known.IsClear() && known.AsBoolean() ? rs.Command().GetRowsAffected() : -1;
    // With rows still pending the hold stays until AfterAllFetched or CloseData ends it.
    if (rs.IsFetchAll()) EndConnection();
  }
  TMemDataSet::OpenData();
}

void TCustomRADataSet::CloseData() {
  TMemDataSet::CloseData();
  // The record set gives up its result while the connection is still held; the hold is released
  // last.
  if (recordSet_) recordSet_->CloseRecordSet();
  serverCount_ = 0;
  EndConnection();
}

int TCustomRADataSet::GetRecordCount() {
  // Once all rows are here the local count takes over.
  if (Active() && recordSet_ && options_.QueryRecCount && serverCount_ > 0 && !recordSet_->IsFetchAll()) {
    // The rows not fetched yet are counted by the server.
    return static_cast<int>(serverCount_);
  }
  return TMemDataSet::GetRecordCount();
}

void TCustomRADataSet::RefreshDetail() {
  if (options_.LocalMasterDetail) {
    TMemDataSet::RefreshDetail();
    return;
  }
  // A pending edit is settled before the rows are replaced.
  if (State() != dsBrowse) CheckBrowseMode();
  DisableControls();
  try {
    // Opening again copies the master's present values into the parameters, which is what selects
    // the new detail rows.
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// Runs the statement again in the existing record set, with fresh text and parameters. The
// settings from PushSettings are not sent again.
void TCustomRADataSet::InternalRefresh() {
  TKxRecordSet& rs = RecordSet();
  RunHeld(
      [&] {
        SyncText();
        CopyMasterValues();
        params_.Bind(rs.Command());
        std::uint32_t event = 0;
        Monitor(TMonitorEvent::meExecute, true, "Refresh", event);
        rs.ReopenRecordSet();
        Monitor(TMonitorEvent::meExecute, false, "Refresh", event);
      },
      TConnLostCause::clRefresh);
  if (rs.IsFetchAll()) EndConnection();
}

void TCustomRADataSet::Execute(int iterations, int offset) {
  // A call made while a run is in progress, for instance from an event handler, is ignored.
  if (executing_) return;
  if (!connection_) throw EDatabaseError(SConnectionNotDefined);
  if (TrimControl(sql_).empty()) throw EDatabaseError(SNoSQLStatement);
  if (BeforeExecute) BeforeExecute(*this);
  Close();
  TKxRecordSet& rs = RecordSet();
  bool ok = false;
  bool rows = false;
  BeginConnection();
  try {
    // Keeps AfterAllFetched from giving the connection back before the results below are read.
    executing_ = true;
    Run(
        [&] {
          PushSettings(rs);
          SyncText();
          CopyMasterValues();
          if (options_.AutoPrepare && !rs.Prepared()) rs.Prepare();
          params_.Bind(rs.Command());
          std::uint32_t event = 0;
          Monitor(TMonitorEvent::meExecute, true, {}, event);
          rs.ExecCommand(iterations, offset);
          // This state means that the statement produced rows, and the data set is then opened
          // below.
          rows = rs.Command().GetCursorState() == csExecuted;
          Monitor(TMonitorEvent::meExecute, false, {}, event, rs.Command().GetRowsAffected());
        },
        TConnLostCause::clExecute);
    executing_ = false;
    rowsAffected_ = rs.Command().GetRowsAffected();
    // Output parameters are read before the data set is opened on the rows.
    params_.ReadOutput(rs.Command());
    if (rows) Open();
    ok = true;
  } catch (...) {
    // Reset on failure too, or every later Execute would return at once.
    executing_ = false;
    EndConnection();
    if (AfterExecute) AfterExecute(*this, false);
    throw;
  }
  // An open data set looks after its own hold; a statement without rows needs the connection no
  // longer.
  if (!Active()) EndConnection();
  if (AfterExecute) AfterExecute(*this, ok);
}

void TCustomRADataSet::Prepare() {
  if (Active() || IsPrepared()) return;
  if (TrimControl(sql_).empty()) throw EDatabaseError(SNoSQLStatement);
  TKxRecordSet& rs = RecordSet();
  RunHeld(
      [&] {
        PushSettings(rs);
        SyncText();
        CopyMasterValues();
        params_.Bind(rs.Command());
        std::uint32_t event = 0;
        Monitor(TMonitorEvent::mePrepare, true, {}, event);
        rs.Prepare();
        Monitor(TMonitorEvent::mePrepare, false, {}, event);
      },
      TConnLostCause::clOpen);
  // A prepared statement lives in the server session, so the hold is kept until Unprepare or a
  // close.
  if (!rs.Prepared()) EndConnection();
}

void TCustomRADataSet::Unprepare() {
  if (!recordSet_) return;
  bool was = recordSet_->Prepared();
  if (was) {
    std::uint32_t event = 0;
    Monitor(TMonitorEvent::meUnprepare, true, {}, event);
    try {
      recordSet_->Unprepare();
    } catch (...) {
      // The hold may be shared with an open result, so it is released only when the data set is
      // closed.
      if (!Active()) EndConnection();
      throw;
    }
    Monitor(TMonitorEvent::meUnprepare, false, {}, event);
    if (!Active()) EndConnection();
  }
}

bool TCustomRADataSet::IsPrepared() const { return recordSet_ && recordSet_->Prepared(); }
bool TCustomRADataSet::IsFetched() const { return recordSet_ && recordSet_->IsFetchAll(); }

void TCustomRADataSet::ConnectChange(TCustomRAConnection& sender, bool connected) {
  (void)sender;
  // Only the loss of the connection matters here.
  if (connected) return;
  if (connection_ && connection_->RAOptions().DisconnectedMode && Active()) {
    // The rows stay; only the server's side of the result goes.
    if (recordSet_ && !recordSet_->IsFetchAll()) {
      // Tries to bring in the remaining rows; if that fails, the data set goes on with those it
      // has.
      try {
        recordSet_->FetchAll();
      } catch (...) {
      }
    }
    // Only the flag is dropped: the connection is already going down, so there is no
    // InternalDisconnect to make.
    usingConnection_ = false;
    return;
  }
  Close();
  if (recordSet_ && recordSet_->Prepared()) {
    try {
      recordSet_->Unprepare();
    } catch (...) {
    }
  }
  usingConnection_ = false;
}

// Tells the connection whether this data set has server state that a new session would not have. A
// prepared statement always counts. A partly fetched result counts too, except when another
// component's open failed or when this data set itself was refreshing, which runs the statement
// again anyway. Closed, fully fetched and fetch-all data sets do not stand in the way.
bool TCustomRADataSet::PreventsReconnect(TConnLostCause cause, TComponent* failing) const {
  if (!recordSet_) return false;
  if (recordSet_->Prepared()) return true;
  if (!Active() || recordSet_->IsFetchAll() || fetchAll_) return false;
  if (cause == TConnLostCause::clOpen && failing != this) return false;
  if (cause == TConnLostCause::clRefresh && failing == this) return false;
  return true;
}

void TCustomRADataSet::AutoRefreshTick() {
  // A tick during an edit or insert is skipped, so the user's changes are not disturbed.
  if (!Active() || State() != dsBrowse) return;
  try {
    Refresh();
  } catch (...) {
    // Switched off before the error is passed on, or the same failure would come back at every
    // interval.
    options_.AutoRefresh = false;
    UpdateAutoRefresh();
    throw;
  }
}

void TCustomRADataSet::UpdateAutoRefresh() {
  if (!options_.AutoRefresh) {
    autoRefresh_.reset();
    return;
  }
  // An existing timer is kept, so a later call just sets the new interval.
  if (!autoRefresh_) {
    autoRefresh_ = std::make_unique<AutoRefreshTimer>();
    // The tick must run on the owner thread: without an event loop that
    // takes the timer's tasks there is no periodic refresh (AutoRefreshTick
    // can still be called by the owner).
    if (autoRefresh_->processor.UsesIntervalThread()) return;
    autoRefresh_->processor.SetOnTimer([this] { AutoRefreshTick(); });
  }
  if (autoRefresh_->processor.UsesIntervalThread()) return;
  // The option is in seconds and the timer in milliseconds: 60 becomes 60000.
  autoRefresh_->processor.SetInterval(static_cast<std::uint32_t>(options_.AutoRefreshInterval) * 1000u);
  autoRefresh_->processor.SetEnabled(true);
}

void TCustomRADataSet::DoAfterOpen() {
  // The session serves one result at a time: with rows still pending the
  // defaults are not read.
  if (options_.DefaultValues && IsFetched()) ReadDefaultValues();
  // Computed after the rows are in place and before the base class goes on with its own after-open
  // work.
  aggregates_.Recalculate();
  TMemDataSet::DoAfterOpen();
}

namespace {

// "((12))", "('abc')", "(true)": the literal inside any number of balanced
// parentheses, or false.
bool DefaultLiteral(const std::string& expression, TSQLParserClass parserClass, std::string& literal, int& code) {
  // For "((-1.5))" two parentheses are counted, the sign is noted, and 1, "." and 5 are joined to
  // "-1.5"; two closing parentheses and the end of the text then make it a literal.
  auto parser = parserClass(expression);
  std::string text;
  int open = 0;
  int c = parser->NextLexeme(text);
  while (c == lxLeftParen) {
    ++open;
    c = parser->NextLexeme(text);
  }
  bool negative = false;
  if (text == "-") {
    negative = true;
    c = parser->NextLexeme(text);
  }
  const bool word = c == lxIdent && (CompareTextAscii(text, "true") == 0 || CompareTextAscii(text, "false") == 0);
  // A function call such as "(getdate())" stops here, as its first word is neither true nor false.
  if (c != lxNumber && c != lxString && !word) return false;
  literal = negative ? "-" + text : text;
  code = c;
  // A number may go on with its fraction.
  c = parser->NextLexeme(text);
  if (code == lxNumber && text == ".") {
    literal += ".";
    c = parser->NextLexeme(text);
    if (c == lxNumber) {
      literal += text;
      c = parser->NextLexeme(text);
    }
  }
  for (; open > 0 && c == lxRightParen; --open) c = parser->NextLexeme(text);
  // Anything after the literal disqualifies it: in "(1)+(2)" the "+" follows the first closing
  // parenthesis.
  return open == 0 && c == lxEnd;
}

}  // namespace

// Fills a new record with defaults from the cheapest source that can give them: a literal is read
// here, KnownDefault answers some expressions, and the rest go to the server together.
void TCustomRADataSet::InitRecord(TRecordBuffer buffer) {
  TMemDataSet::InitRecord(buffer);
  std::vector<TFieldDesc*> serverFields;
  std::string serverList;
  for (const auto& f : Fields()) {
    if (f->DefaultExpression.empty()) continue;
    TFieldDesc* desc = FieldDesc(*f);
    if (!desc) continue;
    std::string literal;
    int code = 0;
    if (DefaultLiteral(f->DefaultExpression, ParserClass(), literal, code)) {
      Data().SetFieldAsVariant(*desc, buffer, Variant(literal));
      continue;
    }
    Variant known;
    if (KnownDefault(f->DefaultExpression, known)) {
      // A known default without a value leaves the field unset and is still not sent to the
      // server.
      if (!known.IsClear()) Data().SetFieldAsVariant(*desc, buffer, known);
      continue;
    }
    // The field list and the SELECT list grow together, so column i of the answer belongs to
    // serverFields[i].
    serverFields.push_back(desc);
    serverList += (serverList.empty() ? "" : ", ") + f->DefaultExpression;
  }
  // Without a connection the literals and known defaults are kept and the server's expressions are
  // left out.
  if (serverFields.empty() || !connection_) return;
  // One statement for every expression only the server can evaluate.
  std::vector<std::vector<Variant>> rows;
  // Defaults "(getdate())" and "(newid())" are sent as "SELECT (getdate()), (newid())", which
  // costs one round trip instead of two.
  Run([&] { rows = HiddenQuery("SELECT " + serverList, false); }, TConnLostCause::clExecute);
  if (rows.empty()) return;
  for (std::size_t i = 0; i < serverFields.size() && i < rows[0].size(); ++i) {
    if (!rows[0][i].IsClear()) Data().SetFieldAsVariant(*serverFields[i], buffer, rows[0][i]);
  }
}

}  // namespace vorn
