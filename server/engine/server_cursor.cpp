// Server cursors: sp_cursoropen, sp_cursorfetch, sp_cursor and sp_cursorclose
// (by procedure id 2, 7, 1 and 9, by name, or through EXEC).
//
// A cursor is materialised when it opens: the query runs once (in browse mode,
// so the primary key of its base table comes along) and its rows are kept in
// memory. A STATIC cursor serves those rows as they were. A KEYSET cursor
// keeps each row's key and reads the row again by key whenever it is fetched,
// so changes made by anyone show and deleted rows come back with ROWSTAT 2.
// A query without a single base table and its whole primary key cannot be a
// keyset: it is granted STATIC, as SQL Server converts a cursor it cannot
// build. DYNAMIC is granted as KEYSET; FORWARD_ONLY and FAST_FORWARD as STATIC.
// The granted type and concurrency go back in scrollopt and ccopt.
//
// Row positions are 1-based. Changes through sp_cursor are ordinary UPDATE,
// DELETE and INSERT statements on the base table (parameters, never spliced
// text), so locks, the journal and constraints apply as to any statement.

#include <algorithm>
#include <cstdio>

#include "server/engine/parser.h"
#include "server/engine/server_cursor.h"
#include "server/engine/session_impl.h"
#include "server/engine/sql_error.h"

namespace vornsrv {

struct SessionImpl::CursorTable : CursorTableData {};

void SessionImpl::CursorTableDeleter::operator()(CursorTable* t) const { delete t; }

namespace {

constexpr std::uint16_t kCmdSelect = 0xC1;

// Doubles each closing bracket, so a]b becomes [a]]b] and a name stays one identifier whatever
// characters it has.
std::string Bracket(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// "dbo.t" as the binder reports a base table -> [dbo].[t]
std::string BracketTable(const std::string& displayName) {
  // Only the first dot separates schema from table: dbo.a.b gives [dbo].[a.b]. A name without a
  // dot is quoted whole.
  auto dot = displayName.find('.');
  if (dot == std::string::npos) return Bracket(displayName);
  return Bracket(displayName.substr(0, dot)) + "." + Bracket(displayName.substr(dot + 1));
}

ObjectName SplitDisplayName(const std::string& displayName) {
  ObjectName n;
  auto dot = displayName.find('.');
  if (dot == std::string::npos) {
    n.parts.push_back(displayName);
  } else {
    n.parts.push_back(displayName.substr(0, dot));
    n.parts.push_back(displayName.substr(dot + 1));
  }
  return n;
}

// Prefers the name in the base table to the one in the result, since an aliased column must be
// addressed by its own name in the generated SQL. Falls back to the result name when no base name
// was recorded.
std::string BaseName(const ColumnDesc& c) { return c.baseColumn.empty() ? c.name : c.baseColumn; }

ColumnDesc RowStatColumn() {
  ColumnDesc d;
  d.name = "ROWSTAT";
  d.type = MakeType(SqlType::Int);
  d.nullable = false;
  d.hidden = true;
  d.expression = true;
  return d;
}

SqlError BadHandle(const char* proc, std::int32_t handle) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(handle));
  return SqlError(16916, 16,
                  std::string(proc) + ": The cursor identifier value provided (" + hex + ") is not valid.");
}

SqlError NotCursorStatement() {
  return SqlError(16937, 16,
                  "A server cursor cannot be opened on the given statement or statements. Use a default "
                  "result set or client cursor.");
}

// Records what a statement run for a cursor reports; messages, transaction
// events and cancellation pass through to the request's own sink.
class CaptureSink final : public ResultSink {
 public:
  explicit CaptureSink(ResultSink& outer) : outer_(outer) {}
  void Columns(std::span<const ColumnDesc> columns, std::span<const std::uint16_t>) override {
    // Open() refuses the statement unless this count ends at 1. A later result set replaces the
    // columns and rows of an earlier one.
    ++resultSets;
    this->columns.assign(columns.begin(), columns.end());
    rows.clear();
  }
  void Row(std::span<const Value> row) override { rows.emplace_back(row.begin(), row.end()); }
  void Done(const DoneInfo& d) override {
    if (d.error) error = true;
  }
  void Message(const ServerMessage& m) override {
    // Severity 10 and below is informational. Anything higher marks the statement as failed, and
    // the message still reaches the client.
    if (m.severity > 10) error = true;
    outer_.Message(m);
  }
  void DatabaseChanged(const std::string& o, const std::string& n) override { outer_.DatabaseChanged(o, n); }
  void TransactionBegun(std::uint64_t d) override { outer_.TransactionBegun(d); }
  void TransactionCommitted(std::uint64_t d) override { outer_.TransactionCommitted(d); }
  void TransactionRolledBack(std::uint64_t d) override { outer_.TransactionRolledBack(d); }
  bool Cancelled() const override { return outer_.Cancelled(); }
  bool SleepUnlessCancelled(std::chrono::milliseconds d) override { return outer_.SleepUnlessCancelled(d); }

  int resultSets = 0;
  std::vector<ColumnDesc> columns;
  std::vector<vornsrv::Row> rows;
  bool error = false;

 private:
  ResultSink& outer_;
};

}  // namespace

class SessionImpl::CursorOps {
 public:
  CursorOps(SessionImpl& s, std::vector<ProcArg>& args) : s_(s), args_(args) {
    if (!s_.cursors_) s_.cursors_.reset(new CursorTable);
  }

  std::int32_t Open();
  std::int32_t Fetch();
  std::int32_t Change();
  std::int32_t CloseCursor();
  std::int32_t Option();

 private:
  // Runs `sql` with `vars` as its variables; results go to `into` (the
  // request's sink when null). Browse mode adds the base tables' keys. A
  // `bound` statement takes its declarations and values from sp_cursoropen's
  // arguments after the fifth instead of `vars`.
  void RunStatement(const std::string& sql, std::map<std::string, Variable> vars, ResultSink* into, bool browse,
                    bool bound = false);
  std::int32_t RunInsteadOfCursor(const std::string& stmt, std::int64_t scrollIn);
  std::int64_t IntArg(std::size_t i, std::int64_t dflt) const;
  std::string TextArg(std::size_t i) const;
  void SetOutput(std::size_t i, std::int64_t v);
  ServerCursor& Find(const char* proc);
  // Reads the rows [first, last] of a keyset cursor again by their keys.
  void Refresh(ServerCursor& c, std::int64_t first, std::int64_t last);
  void SendRows(ServerCursor& c, std::int64_t first, std::int64_t last);
  std::map<std::string, Variable> KeyVars(const ServerCursor& c, std::size_t row) const;
  std::string KeyPredicate(const ServerCursor& c) const;

  SessionImpl& s_;
  std::vector<ProcArg>& args_;
};

void SessionImpl::CursorOps::RunStatement(const std::string& sql, std::map<std::string, Variable> vars,
                                          ResultSink* into, bool browse, bool bound) {
  s_.FlushDone(true);
  struct Restore {
    SessionImpl& s;
    ResultSink* sink;
    std::map<std::string, Variable> vars;
    bool browse;
    bool captured;
    ~Restore() {
      if (captured) s.pending_.reset();  // the captured statement's DONE is not the client's
      s.sink_ = sink;
      s.vars_ = std::move(vars);
      s.noBrowseTable_ = browse;
    }
  } restore{s_, s_.sink_, std::move(s_.vars_), s_.noBrowseTable_, into != nullptr};
  s_.vars_ = std::move(vars);
  s_.noBrowseTable_ = browse;
  if (into) s_.sink_ = into;
  if (bound) {
    // sp_cursoropen's boundparam: the declaration string, then the values.
    std::vector<ProcArg> rest(args_.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(6, args_.size())),
                              args_.end());
    s_.RunParameterised("sp_cursoropen", sql, TextArg(5), rest);
  } else {
    s_.RunBatchText(sql);
  }
  if (into) s_.FlushDone(true);
}

// A statement that produces no result set (DDL, INSERT, UPDATE, ...) needs no
// cursor: it runs as in an ordinary batch, its row counts and messages go to
// the client, and the cursor handle comes back 0. ODBC drivers open every
// statement of a scrollable statement handle this way.
std::int32_t SessionImpl::CursorOps::RunInsteadOfCursor(const std::string& stmt, std::int64_t scrollIn) {
  RunStatement(stmt, {}, nullptr, false, (scrollIn & cursor::kParameterized) != 0);
  SetOutput(0, 0);
  return 0;
}

std::int64_t SessionImpl::CursorOps::IntArg(std::size_t i, std::int64_t dflt) const {
  if (i >= args_.size() || args_[i].useDefault || args_[i].value.IsNull()) return dflt;
  return Convert(args_[i].value, args_[i].type, MakeType(SqlType::BigInt)).i;
}

std::string SessionImpl::CursorOps::TextArg(std::size_t i) const {
  if (i >= args_.size() || args_[i].useDefault || args_[i].value.IsNull()) return std::string();
  return Convert(args_[i].value, args_[i].type, MakeType(SqlType::NVarChar, kMaxLength)).s;
}

void SessionImpl::CursorOps::SetOutput(std::size_t i, std::int64_t v) {
  if (i >= args_.size()) return;
  args_[i].type = MakeType(SqlType::Int);
  args_[i].value = Cell::Int(v);
}

ServerCursor& SessionImpl::CursorOps::Find(const char* proc) {
  if (args_.empty()) throw SqlError(201, 16, std::string("Procedure or function '") + proc +
                                                 "' expects parameter '@cursor', which was not supplied.");
  auto h = static_cast<std::int32_t>(IntArg(0, 0));
  auto it = s_.cursors_->open.find(h);
  if (it == s_.cursors_->open.end()) throw BadHandle(proc, h);
  return it->second;
}

std::int32_t SessionImpl::CursorOps::Open() {
  using namespace cursor;
  if (args_.size() < 2)
    throw SqlError(201, 16, std::string("Procedure or function 'sp_cursoropen' expects parameter '") +
                                (args_.empty() ? "@cursor" : "@stmt") + "', which was not supplied.");
  const std::string stmt = TextArg(1);
  const std::int64_t scrollIn = IntArg(2, kKeyset);
  const std::int64_t ccIn = IntArg(3, kReadOnly);

  auto parsed = ParseBatch(stmt, s_.quotedIdentifier_);
  auto isQuery = [](const auto& st) {
    return st->k == Stmt::K::Select && st->select && st->select->first.into.parts.empty();
  };
  if (std::none_of(parsed.begin(), parsed.end(), isQuery)) return RunInsteadOfCursor(stmt, scrollIn);
  if (parsed.size() != 1 || !isQuery(parsed[0])) throw NotCursorStatement();
  const SelectStmt& sel = *parsed[0]->select;
  const bool simple = sel.rest.empty() && !sel.first.distinct && sel.first.groupBy.empty() &&
                      !sel.first.having && !sel.first.nested && sel.first.from.size() == 1 &&
                      sel.first.from[0]->k == TableRef::K::Named;

  CaptureSink capture(*s_.sink_);
  RunStatement(stmt, {}, &capture, true, (scrollIn & kParameterized) != 0);
  if (capture.error) {
    // The statement's own error went to the client; the call fails with it,
    // and the handle comes back 0 so the client has no cursor to close.
    s_.PushDone(0, false, 0, true);
    SetOutput(0, 0);
    return 1;
  }
  if (capture.resultSets != 1) throw NotCursorStatement();

  ServerCursor c;
  std::vector<std::size_t> visible;
  for (std::size_t i = 0; i < capture.columns.size(); ++i)
    if (!capture.columns[i].hidden) visible.push_back(i);

  // Can it be a keyset? One base table, every key column of it in the result.
  bool keysetPossible = simple;
  std::string table;
  for (const auto& col : capture.columns) {
    if (col.baseTable.empty()) continue;
    if (table.empty()) table = col.baseTable;
    else if (table != col.baseTable) keysetPossible = false;
  }
  std::vector<std::size_t> keyAt;
  if (keysetPossible && !table.empty()) {
    const TableInfo* t = s_.LookupTable(SplitDisplayName(table));
    const KeyInfo* pk = t ? t->PrimaryKey() : nullptr;
    if (!pk || t->type == 'V') keysetPossible = false;
    for (std::size_t k = 0; keysetPossible && k < pk->columns.size(); ++k) {
      std::size_t found = capture.columns.size();
      for (std::size_t i = 0; i < capture.columns.size(); ++i)
        if (capture.columns[i].baseTable == table && LowerName(BaseName(capture.columns[i])) == LowerName(pk->columns[k]))
          found = i;
      if (found == capture.columns.size()) {
        keysetPossible = false;
      } else {
        keyAt.push_back(found);
        c.keyColumns.push_back(BaseName(capture.columns[found]));
        c.keyTypes.push_back(capture.columns[found].type);
      }
    }
  } else {
    keysetPossible = false;
  }

  // Grant a type: what was asked when it can be served, else the nearest one,
  // within the acceptable types when the client asked them to be checked.
  const std::int64_t asked = scrollIn & (kKeyset | kDynamic | kForwardOnly | kStatic | kFastForward);
  const bool checkTypes = (scrollIn & kCheckAcceptedTypes) != 0;
  std::int64_t allowed = asked | ((scrollIn >> 16) & 0x1F);
  auto can = [&](std::int64_t type) {
    if (checkTypes && !(allowed & type)) return false;
    return type == kStatic || (type == kKeyset && keysetPossible);
  };
  std::int32_t granted = 0;
  if (asked & (kKeyset | kDynamic) || asked == 0) {
    if (can(kKeyset)) granted = kKeyset;
    else if (can(kStatic)) granted = kStatic;
  } else {
    if (can(kStatic)) granted = kStatic;
    else if (can(kKeyset)) granted = kKeyset;
  }
  if (granted == 0) throw NotCursorStatement();

  // Concurrency: static cursors are read-only; a keyset is optimistic unless
  // read-only was asked for.
  const std::int64_t ccAsked = ccIn & (kReadOnly | kScrollLocks | kOptimistic | kOptimisticValues);
  const bool checkCc = (ccIn & kCheckAcceptedOpts) != 0;
  const std::int64_t ccAllowed = ccAsked | ((ccIn >> 16) & 0x0F);
  std::int32_t cc = kReadOnly;
  if (granted == kKeyset && !(ccAsked & kReadOnly) && ccAsked != 0) {
    if (!checkCc || (ccAllowed & kOptimistic)) cc = kOptimistic;
    else if (ccAllowed & kOptimisticValues) cc = kOptimisticValues;
  }
  if (checkCc && !(ccAllowed & cc)) throw NotCursorStatement();

  c.scroll = granted;
  c.concurrency = cc;
  for (std::size_t i : visible) {
    ColumnDesc d = capture.columns[i];
    d.hidden = false;
    c.columns.push_back(d);
  }
  c.rows.reserve(capture.rows.size());
  for (auto& r : capture.rows) {
    Row row;
    row.reserve(visible.size());
    for (std::size_t i : visible) row.push_back(std::move(r[i]));
    if (granted == kKeyset) {
      std::vector<Value> key;
      for (std::size_t k : keyAt) key.push_back(r[k]);
      c.keys.push_back(std::move(key));
    }
    c.rows.push_back(std::move(row));
  }
  c.missing.assign(c.rows.size(), false);
  if (granted == kKeyset) {
    c.baseTable = table;
    for (const auto& col : c.columns) {
      if (col.baseTable == table && !col.expression) {
        c.baseColumnOf.push_back(static_cast<int>(c.baseColumns.size()));
        c.baseColumns.push_back(BaseName(col));
      } else {
        c.baseColumnOf.push_back(-1);
      }
    }
  }

  const std::int32_t handle = s_.cursors_->nextHandle++;
  const auto rowCount = static_cast<std::int64_t>(c.rows.size());
  // The cursor's metadata comes back at once, with no rows.
  std::vector<ColumnDesc> wire = c.columns;
  wire.push_back(RowStatColumn());
  s_.cursors_->open.emplace(handle, std::move(c));
  s_.FlushDone(true);
  s_.sink_->BrowseMode(true);  // COLINFO marks ROWSTAT hidden; clients count only the visible columns
  s_.sink_->Columns(wire, {});
  s_.PushDone(kCmdSelect, false, 0);

  SetOutput(0, handle);
  if (args_.size() > 2) SetOutput(2, granted);
  if (args_.size() > 3) SetOutput(3, cc);
  if (args_.size() > 4) SetOutput(4, rowCount);
  return 0;
}

// Binds the key of one row (a 0-based index here) to @vorn_key1, @vorn_key2 and so on. The
// numbering must match KeyPredicate(), which names the same variables in the SQL text.
std::map<std::string, Variable> SessionImpl::CursorOps::KeyVars(const ServerCursor& c, std::size_t row) const {
  std::map<std::string, Variable> vars;
  for (std::size_t k = 0; k < c.keyColumns.size(); ++k) {
    Variable v;
    v.type = c.keyTypes[k];
    v.value = FromValue(c.keys[row][k], c.keyTypes[k]);
    vars["@vorn_key" + std::to_string(k + 1)] = std::move(v);
  }
  return vars;
}

// For key columns a and b this gives [a] = @vorn_key1 AND [b] = @vorn_key2.
std::string SessionImpl::CursorOps::KeyPredicate(const ServerCursor& c) const {
  std::string where;
  for (std::size_t k = 0; k < c.keyColumns.size(); ++k)
    where += (k ? " AND " : "") + Bracket(c.keyColumns[k]) + " = @vorn_key" + std::to_string(k + 1);
  return where;
}

// Does nothing for a static cursor, whose rows stay as opened. Callers pass 1-based rows already
// checked against the row count, since the rows are indexed here without a check.
void SessionImpl::CursorOps::Refresh(ServerCursor& c, std::int64_t first, std::int64_t last) {
  if (c.scroll != cursor::kKeyset || first > last) return;
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < c.baseColumns.size(); ++i) select += (i ? ", " : "") + Bracket(c.baseColumns[i]);
  // With only expressions in the select list there is no value to read, but the query must still
  // show whether the row exists.
  if (c.baseColumns.empty()) select += "1";
  select += " FROM " + BracketTable(c.baseTable) + " WHERE " + KeyPredicate(c);
  for (std::int64_t r = first; r <= last; ++r) {
    auto row = static_cast<std::size_t>(r - 1);
    if (c.missing[row]) continue;
    CaptureSink capture(*s_.sink_);
    RunStatement(select, KeyVars(c, row), &capture, false);
    if (capture.error) {
      // The statement's error went to the client: the call ends here.
      s_.PushDone(0, false, 0, true);
      throw BatchAborted{};
    }
    if (capture.rows.empty()) {
      c.missing[row] = true;
      continue;
    }
    // Expression columns (-1) keep the value computed at open; only table columns are renewed.
    for (std::size_t col = 0; col < c.columns.size(); ++col)
      if (c.baseColumnOf[col] >= 0) c.rows[row][col] = capture.rows[0][static_cast<std::size_t>(c.baseColumnOf[col])];
  }
}

void SessionImpl::CursorOps::SendRows(ServerCursor& c, std::int64_t first, std::int64_t last) {
  std::vector<ColumnDesc> wire = c.columns;
  wire.push_back(RowStatColumn());
  s_.FlushDone(true);
  s_.sink_->BrowseMode(true);  // COLINFO marks ROWSTAT hidden; clients count only the visible columns
  s_.sink_->Columns(wire, {});
  Row out(wire.size());
  std::uint64_t n = 0;
  for (std::int64_t r = first; r <= last; ++r) {
    s_.CheckCancel();
    auto row = static_cast<std::size_t>(r - 1);
    const bool gone = c.missing[row];
    for (std::size_t col = 0; col < c.columns.size(); ++col) out[col] = gone ? Value::Null() : c.rows[row][col];
    out.back().null = false;
    out.back().i = gone ? cursor::kRowMissing : cursor::kRowFetched;
    s_.sink_->Row(out);
    ++n;
  }
  s_.PushDone(kCmdSelect, true, n);
}

// Works out a start row and a row count from the fetch type, then reads and sends that block.
// Between calls, position is the first row of the last block, 0 before the first row or total + 1
// after the last; blockSize is the number of rows in that block, which can be below nrows near the
// end.
std::int32_t SessionImpl::CursorOps::Fetch() {
  using namespace cursor;
  ServerCursor& c = Find("sp_cursorfetch");
  const std::int64_t type = IntArg(1, kFetchNext);
  const std::int64_t rownum = IntArg(2, 0);
  const std::int64_t total = static_cast<std::int64_t>(c.rows.size());
  std::int64_t nrows = IntArg(3, 20);
  if (type == kFetchInfo) {
    // The position and the number of rows, as output values; no rows.
    SetOutput(2, c.position);
    SetOutput(3, total);
    return 0;
  }
  if (nrows < 1) nrows = 1;
  std::int64_t start = 0;
  switch (type) {
    case kFetchFirst: start = 1; break;
    // Moves on by the size of the last block, not by nrows: after rows 1 to 20 the next start is
    // 21, even if this call asks for 5 rows.
    case kFetchNext: start = c.position == 0 ? 1 : c.position + std::max<std::int64_t>(c.blockSize, 1); break;
    case kFetchPrev:
    case kFetchPrevNoAdjust:
      if (c.position <= 1) {
        start = 0;
      } else {
        start = c.position - nrows;
        // The block would begin before row 1. From position 3 with nrows 5, kFetchPrev returns
        // rows 1 to 5, overlapping the current block, while kFetchPrevNoAdjust cuts the count to 2
        // and returns rows 1 and 2.
        if (start < 1) {
          if (type == kFetchPrevNoAdjust) nrows = c.position - 1;
          start = 1;
        }
      }
      break;
    case kFetchLast: start = std::max<std::int64_t>(1, total - nrows + 1); break;
    case kFetchAbsolute:
      // Negative numbers count from the end: with 10 rows, -1 gives row 10 and -10 gives row 1,
      // while -11 gives 0, before the first row.
      start = rownum >= 0 ? rownum : total + rownum + 1;
      if (rownum < 0 && start < 1) start = 0;
      break;
    case kFetchRelative: {
      const std::int64_t from = c.position == 0 ? 0 : c.position;
      start = from + rownum;
      if (start < 1) start = 0;
      break;
    }
    case kFetchRefresh:
      start = c.position;
      nrows = std::max<std::int64_t>(c.blockSize, 1);
      break;
    default:
      throw SqlError(16902, 16, "sp_cursorfetch: The value of the parameter 'fetchtype' is invalid.");
  }
  // The position left behind lets the next fetch come back in. With 10 rows it becomes 11 past the
  // end, so a previous fetch of 4 starts at 11 - 4 = 7 and returns rows 7 to 10.
  if (total == 0 || start < 1 || start > total) {
    // Before the first or after the last row: an empty block.
    c.position = start < 1 ? 0 : total + 1;
    c.blockSize = 0;
    SendRows(c, 1, 0);
    return 0;
  }
  const std::int64_t last = std::min(total, start + nrows - 1);
  // Comes before position and blockSize are updated, so when it throws the cursor still stands on
  // the previous block.
  Refresh(c, start, last);
  c.position = start;
  c.blockSize = last - start + 1;
  SendRows(c, start, last);
  return 0;
}

// Refreshes, updates, deletes or inserts through the cursor. An update or delete runs one
// statement per row, found by its key, and the cursor's position does not move.
std::int32_t SessionImpl::CursorOps::Change() {
  using namespace cursor;
  ServerCursor& c = Find("sp_cursor");
  const std::int64_t op = IntArg(1, 0);
  const std::int64_t rownum = IntArg(2, 0);
  const std::string tableArg = TextArg(3);
  const std::int64_t base = op & ~kOpAbsolute;
  if (base != kOpUpdate && base != kOpDelete && base != kOpInsert && base != kOpRefresh)
    throw SqlError(16902, 16, "sp_cursor: The value of the parameter 'optype' is invalid.");

  // The rows it works on: one of the last fetched block (rownum 1-based within
  // it, 0 for all of it), or the absolute row with the ABSOLUTE flag.
  std::int64_t first = 0, last = -1;
  if (op & kOpAbsolute) {
    first = last = rownum;
  } else if (rownum == 0) {
    // With position 21 and blockSize 20 this covers rows 21 to 40. After an empty block last falls
    // below first, and the check below refuses the call.
    first = c.position;
    last = c.position + c.blockSize - 1;
  } else {
    if (rownum > c.blockSize)
      throw SqlError(16931, 16, "There are no rows in the current fetch buffer.");
    first = last = c.position + rownum - 1;
  }
  const std::int64_t total = static_cast<std::int64_t>(c.rows.size());
  if (base != kOpInsert && (first < 1 || last > total || first > last))
    throw SqlError(16931, 16, "There are no rows in the current fetch buffer.");

  if (base == kOpRefresh) {
    Refresh(c, first, last);
    SendRows(c, first, last);
    return 0;
  }
  if (c.concurrency == kReadOnly || c.scroll != kKeyset) throw SqlError(16929, 16, "The cursor is READ ONLY.");
  if (!tableArg.empty()) {
    int group = 0;
    const auto want = SplitQuotedName(tableArg, group).parts;
    const auto have = SplitQuotedName(c.baseTable, group).parts;
    bool same = LowerName(want.back()) == LowerName(have.back()) &&
                (want.size() < 2 || LowerName(want[want.size() - 2]) == LowerName(have[0]));
    if (!same)
      throw SqlError(16933, 16, "The cursor does not include the table being modified or the table is not updatable through the cursor.");
  }

  // Column values: by name (@column) or by position in the select list.
  std::vector<std::pair<std::size_t, std::size_t>> values;  // visible column, argument
  // A defaulted argument is skipped but still takes up its place: an unnamed value at index 5 goes
  // to the second column whether or not index 4 carried a value.
  for (std::size_t a = 4; a < args_.size(); ++a) {
    if (args_[a].useDefault) continue;
    std::size_t col = c.columns.size();
    if (!args_[a].name.empty()) {
      std::string n = args_[a].name[0] == '@' ? args_[a].name.substr(1) : args_[a].name;
      for (std::size_t i = 0; i < c.columns.size(); ++i)
        if (LowerName(c.columns[i].name) == LowerName(n)) col = i;
    } else {
      col = a - 4;
    }
    if (col >= c.columns.size() || c.baseColumnOf[col] < 0)
      throw SqlError(16933, 16, "The cursor does not include the table being modified or the table is not updatable through the cursor.");
    values.emplace_back(col, a);
  }
  // Builds a fresh map on each call, because the update loop moves its contents into every row's
  // statement. The numbering follows values, as the SQL text does.
  auto valueVars = [&] {
    std::map<std::string, Variable> vars;
    for (std::size_t v = 0; v < values.size(); ++v) {
      Variable var;
      var.type = args_[values[v].second].type;
      var.value = args_[values[v].second].value;
      vars["@vorn_value" + std::to_string(v + 1)] = std::move(var);
    }
    return vars;
  };
  const std::string table = BracketTable(c.baseTable);

  if (base == kOpInsert) {
    std::string cols, params;
    for (std::size_t v = 0; v < values.size(); ++v) {
      cols += (v ? ", " : "") + Bracket(c.baseColumns[static_cast<std::size_t>(c.baseColumnOf[values[v].first])]);
      params += (v ? ", " : "") + std::string("@vorn_value") + std::to_string(v + 1);
    }
    std::string sql = values.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                     : "INSERT INTO " + table + " (" + cols + ") VALUES (" + params + ")";
    RunStatement(sql, valueVars(), nullptr, false);
    return 0;
  }

  for (std::int64_t r = first; r <= last; ++r) {
    auto row = static_cast<std::size_t>(r - 1);
    if (c.missing[row]) throw SqlError(16934, 16, "Optimistic concurrency check failed. The row was modified outside of this cursor.");
    auto vars = KeyVars(c, row);
    std::string sql;
    if (base == kOpDelete) {
      sql = "DELETE FROM " + table + " WHERE " + KeyPredicate(c);
    } else {
      if (values.empty()) throw SqlError(16933, 16, "The cursor does not include the table being modified or the table is not updatable through the cursor.");
      std::string set;
      for (std::size_t v = 0; v < values.size(); ++v)
        set += (v ? ", " : "") + Bracket(c.baseColumns[static_cast<std::size_t>(c.baseColumnOf[values[v].first])]) +
               " = @vorn_value" + std::to_string(v + 1);
      vars.merge(valueVars());
      sql = "UPDATE " + table + " SET " + set + " WHERE " + KeyPredicate(c);
    }
    // Reset so that the tests below see this statement's outcome and not a value left by an
    // earlier one: a count of 0 then means that it matched no row.
    s_.rowCount_ = -1;
    s_.lastError_ = 0;
    RunStatement(sql, std::move(vars), nullptr, false);
    if (s_.lastError_ != 0) return 1;
    if (s_.rowCount_ == 0) {
      c.missing[row] = true;
      throw SqlError(16934, 16, "Optimistic concurrency check failed. The row was modified outside of this cursor.");
    }
    if (base == kOpDelete) {
      c.missing[row] = true;
    } else {
      // Keeps the cursor's copy in step without another read. The value is converted to the
      // column's type, because SendRows() describes the row with that type.
      for (const auto& [col, a] : values)
        c.rows[row][col] = ToValue(Convert(args_[a].value, args_[a].type, c.columns[col].type), c.columns[col].type);
    }
  }
  return 0;
}

std::int32_t SessionImpl::CursorOps::CloseCursor() {
  // Called for its check alone: an unknown handle throws here, where erase() would silently do
  // nothing.
  Find("sp_cursorclose");
  s_.cursors_->open.erase(static_cast<std::int32_t>(IntArg(0, 0)));
  return 0;
}

// sp_cursoroption (cursor, code, value): the options (text pointers only,
// cursor name, text data, scroll and concurrency options, row count) change
// nothing in how this server keeps its cursors; the cursor must exist.
std::int32_t SessionImpl::CursorOps::Option() {
  Find("sp_cursoroption");
  return 0;
}

std::int32_t SessionImpl::RunCursorRpc(const std::string& proc, std::vector<ProcArg>& args, bool& handled) {
  handled = true;
  CursorOps ops(*this, args);
  if (proc == "sp_cursoropen") return ops.Open();
  if (proc == "sp_cursorfetch") return ops.Fetch();
  if (proc == "sp_cursor") return ops.Change();
  if (proc == "sp_cursorclose") return ops.CloseCursor();
  if (proc == "sp_cursoroption") return ops.Option();
  handled = false;
  return 0;
}

}  // namespace vornsrv
