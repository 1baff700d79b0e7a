// Stored procedures: CREATE/ALTER/DROP PROCEDURE, EXEC of a procedure from
// T-SQL, and remote procedure calls (user procedures, sp_executesql and the
// prepared-statement procedures).
//
// A procedure lives in the catalog as an object of type 'P'; the text of each
// numbered member of its group is kept in __vorn_procedures and parsed again
// (once per session and text) when it runs.

#include <algorithm>

#include "server/engine/lexer.h"
#include "server/engine/parser.h"
#include "server/engine/session_impl.h"
#include "server/engine/sql_error.h"

namespace vornsrv {
namespace {

constexpr std::uint16_t kCmdExecute = 0xE0;
constexpr int kMaxNesting = 32;

std::string ProcTable(const std::string& dbSchema) {
  return QuoteIdent(dbSchema) + ".__vorn_procedures";
}


std::string NotFoundText(const std::string& name) {
  return "Could not find stored procedure '" + name + "'.";
}

}  // namespace

// "[a].[b]" -> {a, b}; "x;2" -> {x} with group 2 (0 when absent, -1 when malformed).
ObjectName SplitQuotedName(const std::string& text, int& group) {
  ObjectName n;
  std::string cur;
  group = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      for (++i; i < text.size(); ++i) {
        if (text[i] == close) {
          if (i + 1 < text.size() && text[i + 1] == close) {
            cur += close;
            ++i;
            continue;
          }
          break;
        }
        cur += text[i];
      }
    } else if (c == '.') {
      while (!cur.empty() && cur.back() == ' ') cur.pop_back();
      n.parts.push_back(cur);
      cur.clear();
    } else if (c == ';') {
      break;
    } else if (c != ' ' || !cur.empty()) {
      cur += c;
    }
  }
  while (!cur.empty() && cur.back() == ' ') cur.pop_back();
  n.parts.push_back(cur);
  if (i < text.size()) {
    std::string digits = text.substr(i + 1);
    bool ok =
        !digits.empty() && digits.size() <= 5 &&
        std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; });
    group = ok ? std::stoi(digits) : -1;
  }
  return n;
}

// ---- DDL ----

void SessionImpl::Atomically(const std::function<void()>& f) {
  EnsureWriteTransaction();
  db_->Exec("SAVEPOINT vorn_proc");
  try {
    f();
  } catch (...) {
    try {
      db_->Exec("ROLLBACK TO vorn_proc");
      db_->Exec("RELEASE vorn_proc");
      EndAutoTransaction(false);
    } catch (...) {
    }
    throw;
  }
  db_->Exec("RELEASE vorn_proc");
  EndAutoTransaction(true);
}

void SessionImpl::CreateProcedure(const Stmt& s) {
  const std::string& verb = s.alterAction;
  if (!s.proc.Database().empty())
    throw SqlError(166, 15,
                   "'CREATE/ALTER PROCEDURE' does not allow specifying the database name as a "
                   "prefix to the object name.",
                   ErrorScope::Batch);
  const std::string& name = s.proc.Object();
  if (name.empty() || name[0] == '#')
    throw SqlError(50000, 16, "Temporary stored procedures are not supported by this server.");
  std::string owner = s.proc.Schema().empty() ? "dbo" : s.proc.Schema();
  int group = s.name.empty() ? 1 : std::stoi(s.name);
  if (group < 1 || group > 32767) throw SyntaxError(s.name);
  std::string dbName;
  std::string dbSchema = DbSchemaFor(s.proc, &dbName);
  for (const auto& d : s.vars) {
    bool table = TableTypeOf(d.type, dbSchema, dbName) != nullptr;
    if (table && !d.readOnly)
      throw SqlError(352, 15, "The table-valued parameter \"" + d.name + "\" must be declared with the READONLY option.",
                     ErrorScope::Batch);
    if (!table && d.readOnly)
      throw SqlError(346, 15, "The parameter \"" + d.name + "\" can not be declared READONLY since it is not a table-valued parameter",
                     ErrorScope::Batch);
  }
  CheckReadOnlyTargets(s.body, s.vars);
  Atomically([&] {
    db_->Exec("CREATE TABLE IF NOT EXISTS " + ProcTable(dbSchema) +
              "(object_id INTEGER NOT NULL, number INTEGER NOT NULL, definition TEXT NOT NULL, "
              "PRIMARY KEY(object_id, number))");
    auto existing = catalog::FindObject(*db_, dbSchema, owner, name);
    if (existing && existing->second != "P")
      throw SqlError(2714, 16, "There is already an object named '" + name + "' in the database.");
    bool memberExists = false;
    if (existing) {
      auto st = db_->Prepare("SELECT 1 FROM " + ProcTable(dbSchema) +
                             " WHERE object_id = ? AND number = ?");
      st->Bind(1, Cell::Int(existing->first));
      st->Bind(2, Cell::Int(group));
      memberExists = st->Step();
    }
    if (verb == "CREATE PROCEDURE" && memberExists)
      throw SqlError(2714, 16, "There is already an object named '" + name + "' in the database.");
    if (verb == "ALTER PROCEDURE" && !memberExists)
      throw SqlError(208, 16, "Invalid object name '" + s.proc.Text() + "'.");
    std::int64_t id = 0;
    std::string now = catalog::Now();
    if (existing) {
      id = existing->first;
      auto st = db_->Prepare("UPDATE " + QuoteIdent(dbSchema) +
                             ".__vorn_objects SET modified = ? WHERE id = ?");
      st->Bind(1, Cell::Text(now));
      st->Bind(2, Cell::Int(id));
      st->Step();
    } else {
      id = catalog::NewObjectId(*db_, dbSchema);
      auto st = db_->Prepare(
          "INSERT INTO " + QuoteIdent(dbSchema) +
          ".__vorn_objects(id, name, schema_name, type, parent_id, created, modified, definition) "
          "VALUES (?, ?, ?, 'P', 0, ?, ?, ?)");
      st->Bind(1, Cell::Int(id));
      st->Bind(2, Cell::Text(name));
      st->Bind(3, Cell::Text(owner));
      st->Bind(4, Cell::Text(now));
      st->Bind(5, Cell::Text(now));
      st->Bind(6, Cell::Text(s.text));
      st->Step();
    }
    auto put = db_->Prepare("INSERT OR REPLACE INTO " + ProcTable(dbSchema) +
                            "(object_id, number, definition) VALUES (?, ?, ?)");
    put->Bind(1, Cell::Int(id));
    put->Bind(2, Cell::Int(group));
    put->Bind(3, Cell::Text(s.text));
    put->Step();
    if (group == 1) {
      auto st = db_->Prepare("UPDATE " + QuoteIdent(dbSchema) +
                             ".__vorn_objects SET definition = ? WHERE id = ?");
      st->Bind(1, Cell::Text(s.text));
      st->Bind(2, Cell::Int(id));
      st->Step();
    }
  });
}

void SessionImpl::DropProcedure(const Stmt& s) {
  Atomically([&] {
    for (const auto& n : s.names) {
      std::string dbSchema;
      try {
        dbSchema = DbSchemaFor(n);
      } catch (const SqlError&) {
        if (s.ifExists) continue;
        throw;
      }
      auto obj =
          catalog::FindObject(*db_, dbSchema, n.Schema().empty() ? "dbo" : n.Schema(), n.Object());
      if (!obj || obj->second != "P") {
        if (s.ifExists) continue;
        throw SqlError(3701, 11,
                       "Cannot drop the procedure '" + n.Text() +
                           "', because it does not exist or you do not have permission.");
      }
      auto del =
          db_->Prepare("DELETE FROM " + QuoteIdent(dbSchema) + ".__vorn_objects WHERE id = ?");
      del->Bind(1, Cell::Int(obj->first));
      del->Step();
      auto delText = db_->Prepare("DELETE FROM " + ProcTable(dbSchema) + " WHERE object_id = ?");
      delText->Bind(1, Cell::Int(obj->first));
      delText->Step();
    }
  });
}

// ---- running ----

void SessionImpl::PushDoneProc() {
  FlushDone(true);
  DoneInfo d;
  d.kind = DoneInfo::Kind::DoneProc;
  d.curCmd = kCmdExecute;
  d.inXact = tranCount_ > 0;
  pending_ = d;
}

std::int32_t SessionImpl::CallProcedure(const ObjectName& name, int group,
                                        std::vector<ProcArg>& args) {
  std::string display = name.Text() + (group > 0 ? ";" + std::to_string(group) : std::string());
  if (group < 0 || name.Object().empty()) throw SqlError(2812, 16, NotFoundText(display));
  std::string dbSchema;
  try {
    dbSchema = DbSchemaFor(name);
  } catch (const SqlError&) {
    throw SqlError(2812, 16, NotFoundText(display));
  }
  auto obj = catalog::FindObject(*db_, dbSchema, name.Schema().empty() ? "dbo" : name.Schema(),
                                 name.Object());
  if (!obj || obj->second != "P") throw SqlError(2812, 16, NotFoundText(display));
  std::string text;
  {
    auto st = db_->Prepare("SELECT definition FROM " + ProcTable(dbSchema) +
                           " WHERE object_id = ? AND number = ?");
    st->Bind(1, Cell::Int(obj->first));
    st->Bind(2, Cell::Int(group == 0 ? 1 : group));
    if (!st->Step()) throw SqlError(2812, 16, NotFoundText(display));
    text = st->Column(0).s;
  }
  StmtPtr def;
  auto cached = procCache_.find(text);
  if (cached != procCache_.end()) {
    def = cached->second;
  } else {
    auto stmts = ParseBatch(text, true);
    if (stmts.size() != 1 || stmts[0]->k != Stmt::K::CreateProc)
      throw SqlError(50000, 16,
                     "Internal error: the stored text of procedure '" + display + "' is damaged.");
    def = stmts[0];
    if (procCache_.size() > 256) procCache_.clear();
    procCache_[text] = def;
  }
  if (depth_ >= kMaxNesting - 1)
    throw SqlError(
        217, 16,
        "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).",
        ErrorScope::Batch);

  // Bind the arguments to the formal parameters.
  const std::string procName = name.Object();
  const auto& formals = def->vars;
  std::vector<std::shared_ptr<const TableTypeInfo>> tableTypes(formals.size());
  {
    std::string dbName;
    DbSchemaFor(name, &dbName);
    for (std::size_t k = 0; k < formals.size(); ++k) tableTypes[k] = TableTypeOf(formals[k].type, dbSchema, dbName);
  }
  std::vector<Variable> values(formals.size());
  std::vector<bool> supplied(formals.size(), false);
  std::vector<int> formalOf(args.size(), -1);
  bool namedSeen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    int k = -1;
    if (args[i].name.empty()) {
      if (namedSeen)
        throw SqlError(
            119, 15,
            "Must pass parameter number " + std::to_string(i + 1) +
                " and subsequent parameters as '@name = value'. After the form '@name = value' has "
                "been used, all subsequent parameters must be passed in the form '@name = value'.");
      if (i >= formals.size())
        throw SqlError(8144, 16,
                       "Procedure or function " + procName + " has too many arguments specified.");
      k = static_cast<int>(i);
    } else {
      namedSeen = true;
      for (std::size_t f = 0; f < formals.size(); ++f)
        if (LowerName(formals[f].name) == LowerName(args[i].name)) k = static_cast<int>(f);
      if (k < 0)
        throw SqlError(8145, 16,
                       args[i].name + " is not a parameter for procedure " + procName + ".");
      if (formalOf.end() != std::find(formalOf.begin(), formalOf.end(), k))
        throw SqlError(8143, 16,
                       "Parameter '" + formals[k].name + "' was supplied multiple times.");
    }
    formalOf[i] = k;
    const auto& formal = formals[static_cast<std::size_t>(k)];
    if (args[i].output && !formal.output)
      throw SqlError(8162, 16,
                     "The formal parameter \"" + formal.name +
                         "\" was not declared as an OUTPUT parameter, but the actual parameter "
                         "passed in requested output.");
    if (tableTypes[static_cast<std::size_t>(k)]) {
      values[k].table = TableArgument(args[i], tableTypes[static_cast<std::size_t>(k)], formal.name);
      supplied[k] = true;
      continue;
    }
    values[k].type = ResolveType(formal.type);
    if (args[i].table || args[i].rpcTable)
      throw SqlError(206, 16, "Operand type clash: " + (args[i].table ? args[i].table->type->name : args[i].rpcTable->typeName) +
                                  " is incompatible with " + TypeName(values[k].type.type));
    if (!args[i].useDefault) {
      values[k].value = Convert(args[i].value, args[i].type, values[k].type, ConvertMode::Explicit);
      supplied[k] = true;
    }
  }
  for (std::size_t k = 0; k < formals.size(); ++k) {
    if (supplied[k]) continue;
    if (tableTypes[k]) {  // a table type's implicit default: an empty table
      values[k].table = table_types::NewValue(tableTypes[k], formals[k].name, true);
      continue;
    }
    values[k].type = ResolveType(formals[k].type);
    if (!formals[k].init)
      throw SqlError(201, 16,
                     "Procedure or function '" + procName + "' expects parameter '" +
                         formals[k].name + "', which was not supplied.");
    TypeDesc t;
    Cell c = Evaluate(formals[k].init, t);
    values[k].value = Convert(c, t, values[k].type, ConvertMode::Explicit);
  }

  // Run the body in a scope of its own: variables, SET options and
  // SCOPE_IDENTITY() return to the caller's when it ends.
  struct Restore {
    SessionImpl& s;
    std::map<std::string, Variable> vars;
    std::string proc;
    bool noCount, xactAbort;
    std::int64_t rowCount;
    std::optional<std::string> scopeIdentity;
    ~Restore() {
      s.vars_ = std::move(vars);
      s.currentProc_ = proc;
      s.noCount_ = noCount;
      s.xactAbort_ = xactAbort;
      s.rowCountLimit_ = rowCount;
      s.scopeIdentity_ = scopeIdentity;
      --s.depth_;
      --s.procDepth_;
    }
  } restore{*this,      std::move(vars_), currentProc_,  noCount_,
            xactAbort_, rowCountLimit_,   scopeIdentity_};
  ++depth_;
  ++procDepth_;
  vars_.clear();
  for (std::size_t k = 0; k < formals.size(); ++k) vars_[LowerName(formals[k].name)] = values[k];
  currentProc_ = procName;
  scopeIdentity_.reset();
  returnValue_ = 0;
  Flow f = RunList(def->body);
  std::int32_t status = f == Flow::Return ? returnValue_ : 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].output) continue;
    const Variable& v = vars_[LowerName(formals[static_cast<std::size_t>(formalOf[i])].name)];
    args[i].type = v.type;
    args[i].value = v.value;
  }
  return status;
}

void SessionImpl::ExecProcedure(const Stmt& s) {
  int group = 0;
  if (!s.name.empty()) {
    group = std::stoi(s.name);
    if (group < 1) throw SqlError(2812, 16, NotFoundText(s.proc.Text() + ";" + s.name));
  }
  std::vector<ProcArg> args;
  for (const auto& a : s.execArgs) {
    ProcArg p;
    p.name = a.name;
    p.output = a.output;
    Variable* tableVar = a.value->k == Expr::K::Var ? LookupVariable(a.value->text) : nullptr;
    if (a.value->k == Expr::K::Default) {
      p.useDefault = true;
    } else if (tableVar && tableVar->table) {
      p.table = tableVar->table;
    } else {
      if (a.output && a.value->k != Expr::K::Var)
        throw SqlError(
            179, 15, "Cannot use the OUTPUT option when passing a constant to a stored procedure.");
      p.value = Evaluate(a.value, p.type);
    }
    args.push_back(std::move(p));
  }
  if (!s.returnVar.empty() && !LookupVariable(s.returnVar))
    throw SqlError(137, 15, "Must declare the scalar variable \"" + s.returnVar + "\".",
                   ErrorScope::Batch);
  const bool outermost = procDepth_ == 0 && !inRpc_;
  std::int32_t status = 0;
  bool handled = false;
  const std::string schema = LowerName(s.proc.Schema()), proc = LowerName(s.proc.Object());
  if (group == 0 && proc.rfind("sp_", 0) == 0 && (schema.empty() || schema == "sys" || schema == "dbo")) {
    // sp_executesql and the prepared-statement procedures run like a
    // procedure: their statements report DONEINPROC, in a scope of their own.
    struct Back {
      SessionImpl& s;
      std::map<std::string, Variable> vars;
      ~Back() {
        s.vars_ = std::move(vars);
        --s.depth_;
        --s.procDepth_;
      }
    } back{*this, std::move(vars_)};
    vars_.clear();
    ++depth_;
    ++procDepth_;
    status = RunSystemRpc(proc, args, handled, s.proc.Database());
  }
  if (!handled) status = CallProcedure(s.proc, group, args);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].output) continue;
    Variable* v = LookupVariable(s.execArgs[i].value->text);
    if (v) v->value = Convert(args[i].value, args[i].type, v->type, ConvertMode::Explicit);
  }
  if (!s.returnVar.empty()) {
    Variable* v = LookupVariable(s.returnVar);
    v->value = Convert(Cell::Int(status), MakeType(SqlType::Int), v->type, ConvertMode::Explicit);
  }
  lastError_ = 0;
  if (outermost) {
    // An EXEC in a batch ends with the procedure's return status and DONEPROC.
    FlushDone(true);
    sink_->ReturnStatus(status);
    PushDoneProc();
  }
}

// ---- remote procedure calls ----

void SessionImpl::RunParameterised(const std::string& procName, const std::string& sql,
                                   const std::string& declarations, std::vector<ProcArg>& args) {
  std::vector<Stmt::VarDecl> decls = ParseParameterDeclarations(declarations);
  std::vector<std::shared_ptr<const TableTypeInfo>> tableTypes(decls.size());
  for (std::size_t d = 0; d < decls.size(); ++d) {
    tableTypes[d] = TableTypeOf(decls[d].type, CurrentDbSchema(), database_);
    if (tableTypes[d] && !decls[d].readOnly)
      throw SqlError(352, 15, "The table-valued parameter \"" + decls[d].name + "\" must be declared with the READONLY option.",
                     ErrorScope::Batch);
  }
  std::map<std::string, Variable> inner;
  std::vector<bool> supplied(decls.size(), false);
  std::vector<int> declOf(args.size(), -1);
  // Named arguments are found through one index of the declarations, so a
  // statement with thousands of parameters is not matched pair by pair.
  std::map<std::string, int> declIndex;
  for (std::size_t d = 0; d < decls.size(); ++d) declIndex.emplace(LowerName(decls[d].name), static_cast<int>(d));
  for (std::size_t i = 0; i < args.size(); ++i) {
    int k = -1;
    if (args[i].name.empty()) {
      if (i >= decls.size())
        throw SqlError(8144, 16,
                       "Procedure or function " + procName + " has too many arguments specified.");
      k = static_cast<int>(i);
    } else {
      if (auto found = declIndex.find(LowerName(args[i].name)); found != declIndex.end()) k = found->second;
      if (k < 0)
        throw SqlError(8145, 16,
                       args[i].name + " is not a parameter for procedure " + procName + ".");
    }
    const auto& d = decls[static_cast<std::size_t>(k)];
    if (args[i].output && !d.output)
      throw SqlError(8162, 16,
                     "The formal parameter \"" + d.name +
                         "\" was not declared as an OUTPUT parameter, but the actual parameter "
                         "passed in requested output.");
    declOf[i] = k;
    Variable v;
    if (tableTypes[static_cast<std::size_t>(k)]) {
      v.table = TableArgument(args[i], tableTypes[static_cast<std::size_t>(k)], d.name);
      supplied[k] = true;
      inner[LowerName(d.name)] = v;
      continue;
    }
    v.type = ResolveType(d.type);
    if (args[i].table || args[i].rpcTable)
      throw SqlError(206, 16, "Operand type clash: " + (args[i].table ? args[i].table->type->name : args[i].rpcTable->typeName) +
                                  " is incompatible with " + TypeName(v.type.type));
    if (!args[i].useDefault) {
      v.value = Convert(args[i].value, args[i].type, v.type, ConvertMode::Explicit);
      supplied[k] = true;
    }
    inner[LowerName(d.name)] = v;
  }
  for (std::size_t d = 0; d < decls.size(); ++d) {
    if (supplied[d]) continue;
    if (tableTypes[d]) {  // a table type's implicit default: an empty table
      Variable v;
      v.table = table_types::NewValue(tableTypes[d], decls[d].name, true);
      inner[LowerName(decls[d].name)] = v;
      continue;
    }
    // A declared parameter without a value: SQL Server refuses the call
    // rather than run the statement with NULL.
    throw SqlError(8178, 16,
                   "The parameterized query '(" + declarations + ")" + sql.substr(0, 100) +
                       "' expects the parameter '" + decls[d].name + "', which was not supplied.");
  }
  vars_ = std::move(inner);
  RunBatchText(sql);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].output) continue;
    const Variable& v = vars_[LowerName(decls[static_cast<std::size_t>(declOf[i])].name)];
    args[i].type = v.type;
    args[i].value = v.value;
  }
}

std::int32_t SessionImpl::RunSystemRpc(const std::string& proc, std::vector<ProcArg>& args,
                                       bool& handled, const std::string& database) {
  handled = true;
  auto text = [&](std::size_t i) -> std::string {
    if (i >= args.size() || args[i].value.IsNull()) return std::string();
    return Convert(args[i].value, args[i].type, MakeType(SqlType::NVarChar, kMaxLength)).s;
  };
  auto handleOf = [&](std::size_t i) -> std::int32_t {
    if (i >= args.size() || args[i].value.IsNull()) return 0;
    return static_cast<std::int32_t>(
        Convert(args[i].value, args[i].type, MakeType(SqlType::Int)).i);
  };
  auto expects = [&](const char* p, const char* param) {
    return SqlError(201, 16,
                    std::string("Procedure or function '") + p + "' expects parameter '" + param +
                        "', which was not supplied.");
  };
  auto tail = [&](std::size_t from) {
    return std::vector<ProcArg>(
        args.begin() + static_cast<std::ptrdiff_t>(std::min(from, args.size())), args.end());
  };
  auto copyBack = [&](std::size_t from, const std::vector<ProcArg>& rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) args[from + i] = rest[i];
  };
  auto setHandle = [&](std::int32_t h) {
    if (args.empty()) return;
    args[0].type = MakeType(SqlType::Int);
    args[0].value = Cell::Int(h);
  };
  auto find = [&](std::int32_t h) -> const Prepared& {
    auto it = prepared_.find(h);
    if (it == prepared_.end())
      throw SqlError(8179, 16,
                     "Could not find prepared statement with handle " + std::to_string(h) + ".");
    return it->second;
  };
  if (proc.rfind("sp_cursor", 0) == 0) return RunCursorRpc(proc, args, handled);
  if (proc == "sp_executesql") {
    if (args.empty()) throw expects("sp_executesql", "@statement");
    auto rest = tail(2);
    RunParameterised(proc, text(0), text(1), rest);
    copyBack(2, rest);
    return 0;
  }
  if (proc == "sp_prepare") {
    if (args.size() < 3) throw expects("sp_prepare", args.size() < 2 ? "@params" : "@stmt");
    ParseParameterDeclarations(text(1));  // refuse a bad declaration now
    std::int32_t h = nextHandle_++;
    // options 1 (RETURN_METADATA): the columns of the statement's first result
    // set come back now, with no rows. ODBC drivers ask this way for what a
    // prepared statement returns.
    if (args.size() > 3 && !args[3].useDefault && !args[3].value.IsNull() &&
        (Convert(args[3].value, args[3].type, MakeType(SqlType::Int)).i & 1)) {
      if (auto columns = FirstResultColumns(text(2), text(1), false, nullptr)) {
        FlushDone(true);
        sink_->Columns(*columns, {});
        constexpr std::uint16_t kCmdSelect = 0xC1;
        PushDone(kCmdSelect, false, 0);
      }
    }
    prepared_[h] = Prepared{text(1), text(2)};
    setHandle(h);
    return 0;
  }
  if (proc == "sp_prepexec") {
    if (args.size() < 3) throw expects("sp_prepexec", args.size() < 2 ? "@params" : "@stmt");
    std::int32_t h = nextHandle_++;
    prepared_[h] = Prepared{text(1), text(2)};
    setHandle(h);
    auto rest = tail(3);
    RunParameterised(proc, text(2), text(1), rest);
    copyBack(3, rest);
    return 0;
  }
  if (proc == "sp_execute") {
    if (args.empty()) throw expects("sp_execute", "@handle");
    Prepared p = find(handleOf(0));
    auto rest = tail(1);
    RunParameterised(proc, p.sql, p.declarations, rest);
    copyBack(1, rest);
    return 0;
  }
  if (proc == "sp_unprepare") {
    if (args.empty()) throw expects("sp_unprepare", "@handle");
    std::int32_t h = handleOf(0);
    find(h);
    prepared_.erase(h);
    return 0;
  }
  if (IsDescribeProcedure(proc)) return RunDescribeProcedure(proc, database, args);
  if (IsCatalogProcedure(proc)) return RunCatalogProcedure(proc, database, args);
  handled = false;
  return 0;
}

void SessionImpl::ExecuteRpc(const std::string& procName, std::vector<RpcParam>& params,
                             ResultSink& sink, std::int32_t& returnStatus) {
  returnStatus = 0;
  sink_ = &sink;
  pending_.reset();
  vars_.clear();
  depth_ = 0;
  inRpc_ = true;
  requestActive_ = true;  // the transaction's view may stay open until the call ends
  BeginRequestWork(sink);
  int group = 0;
  ObjectName name = SplitQuotedName(procName, group);
  // System procedures answer under any database and the sys or dbo schema.
  std::string schema = LowerName(name.Schema());
  std::string proc = LowerName(name.Object());
  bool systemName =
      proc.rfind("sp_", 0) == 0 && (schema.empty() || schema == "sys" || schema == "dbo");

  std::vector<ProcArg> args;
  args.reserve(params.size());
  for (const auto& p : params) {
    ProcArg a;
    a.name = p.name;
    a.type = p.type;
    a.value = FromValue(p.value, p.type);
    a.output = p.output;
    a.useDefault = p.useDefault;
    a.rpcTable = p.table;
    args.push_back(std::move(a));
  }
  auto report = [&](const SqlError& e) {
    lastError_ = e.number;
    SendMessage(e.number, e.severity, e.state, e.text, currentLine_);
    PushDone(0, false, 0, true, e.severity >= 20);
  };
  try {
    try {
      bool handled = false;
      if (systemName) returnStatus = RunSystemRpc(proc, args, handled, name.Database());
      if (!handled) returnStatus = CallProcedure(name, group, args);
    } catch (const SqlError& e) {
      report(e);
    } catch (const SqliteError& e) {
      report(MapSqlite(e, nullptr));
    } catch (const BatchAborted&) {
    }
  } catch (const Cancelled&) {
    EndRequestWork();
    pending_.reset();
    inRpc_ = false;
    currentProc_.clear();
    sink_ = nullptr;
    return;
  }
  for (std::size_t i = 0; i < params.size() && i < args.size(); ++i) {
    if (!params[i].output) continue;
    params[i].type = args[i].type;
    params[i].value = ToValue(args[i].value, args[i].type);
  }
  EndRequestWork();
  FlushDone(true);
  inRpc_ = false;
  currentProc_.clear();
  vars_.clear();
  sink_ = nullptr;
}

}  // namespace vornsrv
