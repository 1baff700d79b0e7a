// Describing without running: SET FMTONLY's statement filter, and the system
// procedures clients call to learn a statement's result columns
// (sp_describe_first_result_set), the types of a statement's undeclared
// parameters (sp_describe_undeclared_parameters) and a stored procedure's
// parameters (sp_procedure_params_rowset, sp_procedure_params_100_rowset).
//
// Each answers with one result set whose columns are those SQL Server
// documents for it, in its order; what this server cannot know (user types,
// XML schema collections, CLR assemblies) is NULL or 0 as on a server that
// has none.

#include <algorithm>
#include <set>

#include "server/engine/parser.h"
#include "server/engine/session_impl.h"
#include "server/engine/sql_error.h"
#include "server/engine/system_rowset.h"

namespace vornsrv {
using namespace system_rowset;  // NOLINT(google-build-using-namespace)
namespace {

constexpr std::uint16_t kCmdSelect = 0xC1;

// A result set that only records what a statement would return.
class CaptureSink final : public ResultSink {
 public:
  explicit CaptureSink(ResultSink& outer) : outer_(outer) {}
  void Columns(std::span<const ColumnDesc> columns, std::span<const std::uint16_t> orderBy) override {
    if (columns_) return;
    columns_.emplace(columns.begin(), columns.end());
    orderBy_.assign(orderBy.begin(), orderBy.end());
  }
  void Row(std::span<const Value>) override {}
  void Done(const DoneInfo&) override {}
  void Message(const ServerMessage& msg) override {
    if (msg.severity > 10 && !error_) error_ = msg;
  }
  void DatabaseChanged(const std::string&, const std::string&) override {}
  void TransactionBegun(std::uint64_t) override {}
  void TransactionCommitted(std::uint64_t) override {}
  void TransactionRolledBack(std::uint64_t) override {}
  bool Cancelled() const override { return outer_.Cancelled(); }
  bool SleepUnlessCancelled(std::chrono::milliseconds) override { return !outer_.Cancelled(); }

  std::optional<std::vector<ColumnDesc>> columns_;
  std::vector<std::uint16_t> orderBy_;
  std::optional<ServerMessage> error_;

 private:
  ResultSink& outer_;
};

// ---- undeclared parameters ----

// Finds the variables a batch uses without declaring them and deduces each
// one's type from where it stands: compared with, assigned to or computed
// with a column, inserted into a column, cast to a type. A variable that
// nothing types is suggested as nvarchar(4000).
class ParamDeducer {
 public:
  struct Found {
    std::string name;
    std::optional<TypeDesc> type;
    bool input = false;
    bool output = false;
  };
  ParamDeducer(BindHost& host, std::set<std::string> declared) : host_(host), declared_(std::move(declared)) {}

  void Statements(const std::vector<StmtPtr>& list) {
    for (const auto& s : list)
      if (s) Statement(*s);
  }
  std::vector<Found> found_;

 private:
  struct Source {
    std::string alias, name;
    const TableInfo* table;
  };

  void Note(const std::string& raw, const std::optional<TypeDesc>& type, bool input, bool output) {
    std::string name = raw.empty() || raw[0] == '@' ? raw : "@" + raw;
    if (name.size() < 2 || name[1] == '@' || declared_.count(LowerName(name))) return;
    for (auto& f : found_) {
      if (LowerName(f.name) != LowerName(name)) continue;
      if (!f.type && type) f.type = type;
      f.input |= input;
      f.output |= output;
      return;
    }
    found_.push_back({name, type, input, output});
  }

  void Push(const std::vector<TableRefPtr>& refs) {
    for (const auto& r : refs) PushRef(r);
  }
  void PushRef(const TableRefPtr& r) {
    if (!r) return;
    switch (r->k) {
      case TableRef::K::Named: {
        const TableInfo* t = host_.LookupTable(r->name);
        if (t) scope_.push_back({LowerName(r->alias), LowerName(r->name.Object()), t});
        break;
      }
      case TableRef::K::Join:
        PushRef(r->left);
        PushRef(r->right);
        Visit(r->on, std::nullopt);
        break;
      case TableRef::K::Derived:
        if (r->select) Select(*r->select);
        break;
      case TableRef::K::Values:
        break;
    }
  }

  std::optional<TypeDesc> ColumnType(const ExprPtr& e) const {
    if (!e || e->k != Expr::K::Column || e->names.empty()) return std::nullopt;
    const std::string col = e->names.back();
    const std::string qualifier = e->names.size() >= 2 ? LowerName(e->names[e->names.size() - 2]) : "";
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (!qualifier.empty() && qualifier != it->alias && qualifier != it->name) continue;
      int c = it->table->FindColumn(col);
      if (c >= 0) return it->table->columns[static_cast<std::size_t>(c)].type;
    }
    return std::nullopt;
  }

  std::optional<TypeDesc> KnownType(const ExprPtr& e) const {
    if (!e) return std::nullopt;
    if (e->k == Expr::K::Column) return ColumnType(e);
    if (e->k == Expr::K::Cast) {
      try {
        return ResolveType(e->castType, true);
      } catch (const SqlError&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  void Visit(const ExprPtr& e, const std::optional<TypeDesc>& context) {
    if (!e) return;
    switch (e->k) {
      case Expr::K::Var:
        Note(e->text, context, true, false);
        return;
      case Expr::K::Compare: case Expr::K::Binary: case Expr::K::Like: case Expr::K::Between:
      case Expr::K::In: {
        std::optional<TypeDesc> peer;
        for (const auto& a : e->args)
          if (!peer) peer = KnownType(a);
        if (e->k == Expr::K::Like && !peer) peer = MakeType(SqlType::NVarChar, 4000);
        for (const auto& a : e->args) Visit(a, peer);
        return;
      }
      case Expr::K::Cast:
        for (const auto& a : e->args) Visit(a, KnownType(e));
        return;
      case Expr::K::Subquery: case Expr::K::InSelect: case Expr::K::Exists:
        for (const auto& a : e->args) Visit(a, std::nullopt);
        if (e->select) Select(*e->select);
        return;
      default:
        for (const auto& a : e->args) Visit(a, std::nullopt);
        if (e->select) Select(*e->select);
    }
  }

  void Query(const QuerySpec& q) {
    const std::size_t mark = scope_.size();
    Push(q.from);
    if (q.nested) Select(*q.nested);
    Visit(q.top, MakeType(SqlType::BigInt));
    for (const auto& item : q.items) {
      if (!item.assignVar.empty()) {
        Note(item.assignVar, KnownType(item.expr), item.assignOp != "=", true);
      }
      Visit(item.expr, std::nullopt);
    }
    Visit(q.where, std::nullopt);
    for (const auto& g : q.groupBy) Visit(g, std::nullopt);
    Visit(q.having, std::nullopt);
    if (&q == current_) {
      for (const auto& o : orderBy_) Visit(o.expr, std::nullopt);
    }
    scope_.resize(mark);
  }

  void Select(const SelectStmt& s) {
    const QuerySpec* savedCurrent = current_;
    const std::vector<OrderItem>* savedOrder = &orderBy_;
    (void)savedOrder;
    auto order = orderBy_;
    current_ = &s.first;
    orderBy_ = s.orderBy;
    Query(s.first);
    current_ = nullptr;
    for (const auto& r : s.rest) Query(r.spec);
    Visit(s.offset, MakeType(SqlType::BigInt));
    Visit(s.fetch, MakeType(SqlType::BigInt));
    current_ = savedCurrent;
    orderBy_ = std::move(order);
  }

  void Statement(const Stmt& s) {
    switch (s.k) {
      case Stmt::K::Select:
        if (s.select) Select(*s.select);
        return;
      case Stmt::K::Insert: {
        const TableInfo* t = host_.LookupTable(s.table);
        std::vector<std::optional<TypeDesc>> targets;
        if (t) {
          if (!s.columns.empty()) {
            for (const auto& c : s.columns) {
              int i = t->FindColumn(c);
              targets.push_back(i >= 0 ? std::optional<TypeDesc>(t->columns[static_cast<std::size_t>(i)].type)
                                       : std::nullopt);
            }
          } else {
            for (const auto& c : t->columns)
              if (!c.identity && c.computedSql.empty() && c.type.type != SqlType::Timestamp) targets.push_back(c.type);
          }
        }
        for (const auto& row : s.rows)
          for (std::size_t i = 0; i < row.size(); ++i) Visit(row[i], i < targets.size() ? targets[i] : std::nullopt);
        if (s.select) Select(*s.select);
        return;
      }
      case Stmt::K::Update: case Stmt::K::Delete: {
        const std::size_t mark = scope_.size();
        if (const TableInfo* t = host_.LookupTable(s.table))
          scope_.push_back({LowerName(s.targetAlias), LowerName(s.table.Object()), t});
        Push(s.from);
        Visit(s.top, MakeType(SqlType::BigInt));
        for (const auto& a : s.sets) {
          if (!a.column.empty() && a.column[0] == '@') {
            Note(a.column, KnownType(a.expr), a.op != "=", true);
            Visit(a.expr, std::nullopt);
          } else {
            ExprPtr col = std::make_shared<vornsrv::Expr>();
            col->k = Expr::K::Column;
            col->names = {a.column};
            Visit(a.expr, ColumnType(col));
          }
        }
        Visit(s.where, std::nullopt);
        scope_.resize(mark);
        return;
      }
      case Stmt::K::Declare:
        for (const auto& v : s.vars) {
          declared_.insert(LowerName(v.name));
          Visit(v.init, std::nullopt);
        }
        return;
      case Stmt::K::SetVar:
        for (const auto& a : s.sets) {
          Note(a.column, KnownType(a.expr), a.op != "=", true);
          Visit(a.expr, std::nullopt);
        }
        return;
      case Stmt::K::If: case Stmt::K::While:
        Visit(s.expr, std::nullopt);
        if (s.thenStmt) Statement(*s.thenStmt);
        if (s.elseStmt) Statement(*s.elseStmt);
        return;
      case Stmt::K::Block:
        Statements(s.body);
        return;
      case Stmt::K::Return:
        Visit(s.expr, MakeType(SqlType::Int));
        return;
      case Stmt::K::Exec:
        for (const auto& a : s.execArgs) {
          if (a.output && a.value && a.value->k == Expr::K::Var) Note(a.value->text, std::nullopt, true, true);
          else Visit(a.value, std::nullopt);
        }
        return;
      default:
        Visit(s.expr, std::nullopt);
        for (const auto& a : s.args) Visit(a, std::nullopt);
    }
  }

  BindHost& host_;
  std::set<std::string> declared_;
  std::vector<Source> scope_;
  const QuerySpec* current_ = nullptr;
  std::vector<OrderItem> orderBy_;
};

}  // namespace

bool SkippedUnderFmtOnly(const Stmt& s) {
  switch (s.k) {
    case Stmt::K::Insert: case Stmt::K::Update: case Stmt::K::Delete: case Stmt::K::Truncate:
    case Stmt::K::CreateTable: case Stmt::K::DropTable: case Stmt::K::AlterTable: case Stmt::K::CreateIndex:
    case Stmt::K::DropIndex: case Stmt::K::CreateView: case Stmt::K::DropView: case Stmt::K::CreateProc:
    case Stmt::K::DropProc: case Stmt::K::CreateDatabase: case Stmt::K::DropDatabase:
    case Stmt::K::BeginTran: case Stmt::K::CommitTran: case Stmt::K::RollbackTran: case Stmt::K::SaveTran:
    case Stmt::K::WaitFor: case Stmt::K::Print: case Stmt::K::Raiserror: case Stmt::K::Throw:
    case Stmt::K::WriteText: case Stmt::K::UpdateText:
      return true;
    case Stmt::K::Select:
      // SELECT ... INTO creates and fills a table.
      return s.select && !s.select->first.into.parts.empty();
    case Stmt::K::Exec:
      return s.execString != nullptr;  // dynamic SQL is not looked into
    default:
      return false;
  }
}

bool IsDescribeProcedure(const std::string& proc) {
  return proc == "sp_describe_first_result_set" || proc == "sp_describe_undeclared_parameters" ||
         proc == "sp_procedure_params_rowset" || proc == "sp_procedure_params_100_rowset" ||
         proc == "sp_procedure_params_100_rowset2";
}

void SessionImpl::SendRowset(const std::vector<ColumnDesc>& columns, const std::vector<std::vector<Value>>& rows) {
  FlushDone(true);
  sink_->BrowseMode(false);
  sink_->Columns(columns, {});
  for (const auto& r : rows) {
    CheckCancel();
    sink_->Row(r);
  }
  rowCount_ = static_cast<std::int64_t>(rows.size());
  lastError_ = 0;
  PushDone(kCmdSelect, !noCount_, rows.size());
}

std::int32_t SessionImpl::RunDescribeProcedure(const std::string& proc, const std::string& database,
                                               std::vector<ProcArg>& args) {
  if (proc == "sp_describe_first_result_set") DescribeFirstResultSet(args);
  else if (proc == "sp_describe_undeclared_parameters") DescribeUndeclaredParameters(args);
  else ProcedureParamsRowset(proc, database, args);
  return 0;
}

namespace {

std::string ArgText(const Cell& value, const TypeDesc& type) {
  if (value.IsNull()) return std::string();
  return Convert(value, type, MakeType(SqlType::NVarChar, kMaxLength)).s;
}

std::string TypeNameOf(const TypeDesc& t) { return TypeText(t); }

constexpr int kDbTypeTable = 143;  // OLE DB's DBTYPE_TABLE

}  // namespace

// Runs `tsql` with SET FMTONLY ON (nothing is executed) and the declared
// parameters as NULL variables; returns the columns of its first result set,
// or nothing when it has none. An error in the batch is raised as it is.
std::optional<std::vector<ColumnDesc>> SessionImpl::FirstResultColumns(const std::string& tsql,
                                                                       const std::string& params, bool browse,
                                                                       std::vector<std::uint16_t>* orderBy) {
  std::vector<Stmt::VarDecl> decls = ParseParameterDeclarations(params);
  std::map<std::string, Variable> declared;
  for (const auto& d : decls) {
    Variable v;
    if (auto tableType = TableTypeOf(d.type, CurrentDbSchema(), database_))
      v.table = table_types::NewValue(std::move(tableType), d.name, true);  // an empty table
    else
      v.type = ResolveType(d.type);
    declared[LowerName(d.name)] = v;
  }
  FlushDone(true);
  CaptureSink capture(*sink_);
  struct Restore {
    SessionImpl& s;
    ResultSink* sink;
    std::map<std::string, Variable> vars;
    bool fmtOnly, browse, noCount;
    std::string proc;
    ~Restore() {
      s.sink_ = sink;
      s.pending_.reset();
      s.vars_ = std::move(vars);
      s.fmtOnly_ = fmtOnly;
      s.noBrowseTable_ = browse;
      s.noCount_ = noCount;
      s.currentProc_ = proc;
      --s.depth_;
    }
  } restore{*this, sink_, std::move(vars_), fmtOnly_, noBrowseTable_, noCount_, currentProc_};
  ++depth_;
  sink_ = &capture;
  pending_.reset();
  vars_ = std::move(declared);
  fmtOnly_ = true;
  noBrowseTable_ = browse;
  RunBatchText(tsql);
  if (capture.error_) {
    const ServerMessage& e = *capture.error_;
    throw SqlError(e.number, e.severity, e.text, ErrorScope::Statement, e.state);
  }
  if (orderBy) *orderBy = capture.orderBy_;
  return capture.columns_;
}

void SessionImpl::DescribeFirstResultSet(std::vector<ProcArg>& args) {
  static const char* kProc = "sp_describe_first_result_set";
  CheckArgNames(args, kProc, {"tsql", "params", "browse_information_mode"});
  const ProcArg* tsql = FindArg(args, 0, "tsql");
  if (!tsql || tsql->value.IsNull())
    throw SqlError(201, 16, std::string("Procedure or function '") + kProc +
                                "' expects parameter '@tsql', which was not supplied.");
  const ProcArg* params = FindArg(args, 1, "params");
  const ProcArg* mode = FindArg(args, 2, "browse_information_mode");
  std::int64_t browseMode = 0;
  if (mode && !mode->value.IsNull()) browseMode = Convert(mode->value, mode->type, kTinyInt).i;
  if (browseMode < 0 || browseMode > 2)
    throw SqlError(11523, 16, "The value of parameter '@browse_information_mode' is not valid. Valid values are 0, 1 or 2.");
  std::vector<std::uint16_t> orderBy;
  auto columns = FirstResultColumns(ArgText(tsql->value, tsql->type),
                                    params ? ArgText(params->value, params->type) : std::string(), browseMode != 0,
                                    &orderBy);

  Rowset r;
  r.Add("is_hidden", kBit, false);
  r.Add("column_ordinal", kInt, false);
  r.Name("name");
  r.Add("is_nullable", kBit, false);
  r.Add("system_type_id", kInt, false);
  r.Add("system_type_name", MakeType(SqlType::NVarChar, 256), true);
  r.Add("max_length", kSmallInt, false);
  r.Add("precision", kTinyInt, false);
  r.Add("scale", kTinyInt, false);
  r.Name("collation_name");
  r.Add("user_type_id", kInt, true);
  r.Name("user_type_database");
  r.Name("user_type_schema");
  r.Name("user_type_name");
  r.Add("assembly_qualified_type_name", MakeType(SqlType::NVarChar, 4000), true);
  r.Add("xml_collection_id", kInt, true);
  r.Name("xml_collection_database");
  r.Name("xml_collection_schema");
  r.Name("xml_collection_name");
  r.Add("is_xml_document", kBit, false);
  r.Add("is_case_sensitive", kBit, false);
  r.Add("is_fixed_length_clr_type", kBit, false);
  r.Name("source_server");
  r.Name("source_database");
  r.Name("source_schema");
  r.Name("source_table");
  r.Name("source_column");
  r.Add("is_identity_column", kBit, true);
  r.Add("is_part_of_unique_key", kBit, true);
  r.Add("is_updateable", kBit, true);
  r.Add("is_computed_column", kBit, true);
  r.Add("is_sparse_column_set", kBit, true);
  r.Add("ordinal_in_order_by_list", kSmallInt, true);
  r.Add("order_by_list_length", kSmallInt, true);
  r.Add("order_by_is_descending", kSmallInt, true);
  r.Add("tds_type_id", kInt, false);
  r.Add("tds_length", kInt, false);
  r.Add("tds_collation_id", kInt, true);
  r.Add("tds_collation_sort_id", kTinyInt, true);

  if (columns) {
    int ordinal = 0;
    for (const auto& c : *columns) {
      ++ordinal;
      const bool text = IsStringType(c.type.type) || c.type.type == SqlType::Xml;
      const bool browse = browseMode != 0;
      std::string srcSchema, srcTable;
      if (browse && !c.baseTable.empty()) {
        auto dot = c.baseTable.find('.');
        srcSchema = dot == std::string::npos ? "dbo" : c.baseTable.substr(0, dot);
        srcTable = dot == std::string::npos ? c.baseTable : c.baseTable.substr(dot + 1);
      }
      const bool fromTable = !srcTable.empty();
      int orderPos = 0;
      for (std::size_t k = 0; k < orderBy.size(); ++k)
        if (orderBy[k] == ordinal) orderPos = static_cast<int>(k) + 1;
      std::vector<Value> row;
      row.push_back(VInt(c.hidden ? 1 : 0));
      row.push_back(VInt(ordinal));
      row.push_back(c.name.empty() ? Value::Null() : VStr(c.name));
      row.push_back(VInt(c.nullable ? 1 : 0));
      row.push_back(VInt(SystemTypeId(c.type.type)));
      row.push_back(VStr(TypeNameOf(c.type)));
      row.push_back(VInt(MaxLength(c.type)));
      row.push_back(VInt(Precision(c.type)));
      row.push_back(VInt(Scale(c.type)));
      row.push_back(text && c.type.type != SqlType::Xml
                        ? VStr(c.caseSensitive ? "Latin1_General_CS_AS" : "SQL_Latin1_General_CP1_CI_AS")
                        : Value::Null());
      for (int k = 0; k < 5; ++k) row.push_back(Value::Null());  // user type, assembly
      row.push_back(Value::Null());                             // xml_collection_id
      for (int k = 0; k < 3; ++k) row.push_back(Value::Null());
      row.push_back(VInt(0));  // is_xml_document
      row.push_back(VInt(c.caseSensitive ? 1 : 0));
      row.push_back(VInt(0));  // is_fixed_length_clr_type
      row.push_back(Value::Null());  // source_server
      row.push_back(fromTable ? VStr(database_) : Value::Null());
      row.push_back(fromTable ? VStr(srcSchema) : Value::Null());
      row.push_back(fromTable ? VStr(srcTable) : Value::Null());
      row.push_back(fromTable ? VStr(c.baseColumn.empty() ? c.name : c.baseColumn) : Value::Null());
      row.push_back(VInt(c.identity ? 1 : 0));
      row.push_back(browse ? VInt(c.key ? 1 : 0) : Value::Null());
      row.push_back(VInt(c.updatable ? 1 : 0));
      row.push_back(VInt(c.computed ? 1 : 0));
      row.push_back(VInt(0));  // is_sparse_column_set
      row.push_back(VOptInt(orderPos > 0, orderPos));
      row.push_back(VOptInt(orderPos > 0, static_cast<std::int64_t>(orderBy.size())));
      row.push_back(VOptInt(orderPos > 0, 0));
      row.push_back(VInt(TdsTypeId(c.type.type)));
      row.push_back(VInt(TdsLength(c.type)));
      row.push_back(text && c.type.type != SqlType::Xml ? VInt(0x00D00409) : Value::Null());
      row.push_back(text && c.type.type != SqlType::Xml ? VInt(c.caseSensitive ? 0 : 52) : Value::Null());
      r.rows.push_back(std::move(row));
    }
  }
  SendRowset(r.columns, r.rows);
}

void SessionImpl::DescribeUndeclaredParameters(std::vector<ProcArg>& args) {
  static const char* kProc = "sp_describe_undeclared_parameters";
  CheckArgNames(args, kProc, {"tsql", "params"});
  const ProcArg* tsql = FindArg(args, 0, "tsql");
  if (!tsql || tsql->value.IsNull())
    throw SqlError(201, 16, std::string("Procedure or function '") + kProc +
                                "' expects parameter '@tsql', which was not supplied.");
  const ProcArg* params = FindArg(args, 1, "params");
  std::set<std::string> declared;
  for (const auto& d : ParseParameterDeclarations(params ? ArgText(params->value, params->type) : std::string()))
    declared.insert(LowerName(d.name.empty() || d.name[0] == '@' ? d.name : "@" + d.name));
  std::vector<StmtPtr> stmts = ParseBatch(ArgText(tsql->value, tsql->type), quotedIdentifier_);
  ParamDeducer deducer(*this, std::move(declared));
  deducer.Statements(stmts);

  Rowset r;
  r.Add("parameter_ordinal", kInt, false);
  r.Name("name", false);
  r.Add("suggested_system_type_id", kInt, false);
  r.Add("suggested_system_type_name", MakeType(SqlType::NVarChar, 256), true);
  r.Add("suggested_max_length", kSmallInt, false);
  r.Add("suggested_precision", kTinyInt, false);
  r.Add("suggested_scale", kTinyInt, false);
  r.Add("suggested_user_type_id", kInt, true);
  r.Name("suggested_user_type_database");
  r.Name("suggested_user_type_schema");
  r.Name("suggested_user_type_name");
  r.Add("suggested_assembly_qualified_type_name", MakeType(SqlType::NVarChar, 4000), true);
  r.Add("suggested_xml_collection_id", kInt, true);
  r.Name("suggested_xml_collection_database");
  r.Name("suggested_xml_collection_schema");
  r.Name("suggested_xml_collection_name");
  r.Add("suggested_is_xml_document", kBit, false);
  r.Add("suggested_is_case_sensitive", kBit, false);
  r.Add("suggested_is_fixed_length_clr_type", kBit, false);
  r.Add("suggested_is_input", kBit, false);
  r.Add("suggested_is_output", kBit, false);
  r.Name("formal_parameter_name");
  r.Add("suggested_tds_type_id", kInt, false);
  r.Add("suggested_tds_length", kInt, false);
  int ordinal = 0;
  for (const auto& f : deducer.found_) {
    TypeDesc t = f.type ? *f.type : MakeType(SqlType::NVarChar, 4000);
    if (t.type == SqlType::Timestamp) t = MakeType(SqlType::VarBinary, 8);  // a rowversion value goes in as binary(8)
    std::vector<Value> row;
    row.push_back(VInt(++ordinal));
    row.push_back(VStr(f.name));
    row.push_back(VInt(SystemTypeId(t.type)));
    row.push_back(VStr(TypeNameOf(t)));
    row.push_back(VInt(MaxLength(t)));
    row.push_back(VInt(Precision(t)));
    row.push_back(VInt(Scale(t)));
    row.push_back(VInt(SystemTypeId(t.type)));
    for (int k = 0; k < 8; ++k) row.push_back(Value::Null());
    row.push_back(VInt(0));
    row.push_back(VInt(0));
    row.push_back(VInt(0));
    row.push_back(VInt(f.input || !f.output ? 1 : 0));
    row.push_back(VInt(f.output ? 1 : 0));
    row.push_back(Value::Null());
    row.push_back(VInt(TdsTypeId(t.type)));
    row.push_back(VInt(TdsLength(t)));
    r.rows.push_back(std::move(row));
  }
  SendRowset(r.columns, r.rows);
}

void SessionImpl::ProcedureParamsRowset(const std::string& proc, const std::string& database,
                                        std::vector<ProcArg>& args) {
  // _rowset2 lists the parameters of every procedure (of a schema): (schema, parameter).
  const bool all = proc == "sp_procedure_params_100_rowset2";
  const bool v100 = proc == "sp_procedure_params_100_rowset" || all;
  if (all) CheckArgNames(args, proc, {"procedure_schema", "parameter_name"});
  else CheckArgNames(args, proc, {"procedure_name", "group_number", "procedure_schema", "parameter_name"});
  auto text = [&](std::size_t pos, const char* name) -> std::optional<std::string> {
    const ProcArg* a = FindArg(args, pos, name);
    if (!a || a->value.IsNull()) return std::nullopt;
    return ArgText(a->value, a->type);
  };
  std::optional<std::string> procName = all ? std::nullopt : text(0, "procedure_name");
  std::optional<std::int64_t> group = 1;
  if (all) group.reset();
  else if (const ProcArg* g = FindArg(args, 1, "group_number")) {
    if (g->value.IsNull()) group.reset();
    else group = Convert(g->value, g->type, kInt).i;
  }
  std::optional<std::string> schema = text(all ? 0 : 2, "procedure_schema");
  std::optional<std::string> paramName = text(all ? 1 : 3, "parameter_name");
  if (!procName && !all)
    throw SqlError(201, 16, "Procedure or function '" + proc + "' expects parameter '@procedure_name', which was not supplied.");

  Rowset r;
  r.Name("PROCEDURE_CATALOG");
  r.Name("PROCEDURE_SCHEMA");
  r.Add("PROCEDURE_NAME", MakeType(SqlType::NVarChar, 134), true);
  r.Name("PARAMETER_NAME");
  r.Add("ORDINAL_POSITION", kSmallInt, true);
  r.Add("PARAMETER_TYPE", kSmallInt, true);
  r.Add("PARAMETER_HASDEFAULT", kBit, true);
  r.Add("PARAMETER_DEFAULT", MakeType(SqlType::NVarChar, 255), true);
  r.Add("IS_NULLABLE", kBit, true);
  r.Add("DATA_TYPE", kSmallInt, true);
  r.Add("CHARACTER_MAXIMUM_LENGTH", kInt, true);
  r.Add("CHARACTER_OCTET_LENGTH", kInt, true);
  r.Add("NUMERIC_PRECISION", kSmallInt, true);
  r.Add("NUMERIC_SCALE", kSmallInt, true);
  r.Add("DESCRIPTION", MakeType(SqlType::NVarChar, 1), true);
  r.Name("TYPE_NAME");
  r.Name("LOCAL_TYPE_NAME");
  if (v100) {
    r.Name("SS_XML_SCHEMACOLLECTION_CATALOGNAME");
    r.Name("SS_XML_SCHEMACOLLECTION_SCHEMANAME");
    r.Name("SS_XML_SCHEMACOLLECTIONNAME");
    r.Name("SS_UDT_CATALOGNAME");
    r.Name("SS_UDT_SCHEMANAME");
    r.Name("SS_UDT_NAME");
    r.Add("SS_ASSEMBLY_QUALIFIED_NAME", MakeType(SqlType::NVarChar, 4000), true);
  }

  // The database the rowset procedure was called in ([db].[sys].[...]), else the current one.
  ObjectName where;
  where.parts = {database.empty() ? database_ : database, schema.value_or("dbo"), procName.value_or("x")};
  std::string dbName;
  std::string dbSchema;
  try {
    dbSchema = DbSchemaFor(where, &dbName);
  } catch (const SqlError&) {
    throw SqlError(911, 16, "Database '" + where.parts[0] + "' does not exist. Make sure that the name is entered correctly.");
  }
  struct Member {
    std::string name;
    std::string owner;
    std::int64_t number;
    std::string definition;
  };
  std::vector<Member> members;
  if (!procName || (!procName->empty() && (*procName)[0] != '#')) {
    // Objects of type P with the name (in the schema when given), each member of the group.
    std::string sql = "SELECT o.name, o.schema_name, p.number, p.definition FROM " + QuoteIdent(dbSchema) + ".__vorn_objects o JOIN " +
                      QuoteIdent(dbSchema) + ".__vorn_procedures p ON p.object_id = o.id WHERE o.type = 'P' AND "
                      "(?1 IS NULL OR lower(o.name) = lower(?1)) AND (?2 IS NULL OR lower(o.schema_name) = lower(?2)) "
                      "AND (?3 IS NULL OR p.number = ?3) ORDER BY o.schema_name, o.name, p.number";
    bool haveTable = !RunQuery("SELECT 1 FROM " + QuoteIdent(dbSchema) +
                                   ".sqlite_master WHERE type = 'table' AND name = '__vorn_procedures'",
                               {})
                          .empty();
    if (haveTable) {
      auto rows = RunQuery(sql, {procName ? Cell::Text(*procName) : Cell{}, schema ? Cell::Text(*schema) : Cell{},
                                 group ? Cell::Int(*group) : Cell{}});
      for (auto& row : rows) members.push_back({row[0].s, row[1].s, row[2].i, row[3].s});
    }
  }
  // A table-valued parameter (`tableType` set) is DBTYPE_TABLE under its type's name.
  auto addRow = [&](const Member& m, const std::string& pname, int ordinal, int ptype, const TypeDesc& t,
                    const TableTypeInfo* tableType = nullptr) {
    std::vector<Value> row;
    const bool chars = !tableType && (IsStringType(t.type) || IsBinaryType(t.type) || t.type == SqlType::Xml);
    const bool unicode = IsUnicodeType(t.type);
    std::int64_t maxLen = 0, octets = 0;
    if (chars) {
      if (t.type == SqlType::Text || t.type == SqlType::Image) maxLen = octets = 2147483647;
      else if (t.type == SqlType::NText) maxLen = 1073741823, octets = 2147483646;
      else if (t.length == kMaxLength || t.type == SqlType::Xml) maxLen = octets = 0;
      else maxLen = t.length, octets = unicode ? 2LL * t.length : t.length;
    }
    const bool numeric = !tableType && (IsNumericType(t.type) || IsDateType(t.type));
    row.push_back(VStr(dbName));
    row.push_back(VStr(m.owner));
    row.push_back(VStr(m.name + ";" + std::to_string(m.number)));
    row.push_back(VStr(pname));
    row.push_back(VInt(ordinal));
    row.push_back(VInt(ptype));
    // SQL Server keeps no default values for T-SQL parameters in its catalog,
    // so the rowset reports none; a call leaves such a parameter out instead.
    row.push_back(VInt(0));
    row.push_back(Value::Null());
    row.push_back(VInt(ptype == 4 ? 0 : 1));
    row.push_back(VInt(tableType ? kDbTypeTable : OleDbType(t.type)));
    row.push_back(VOptInt(chars, maxLen));
    row.push_back(VOptInt(chars, octets));
    row.push_back(VOptInt(numeric, Precision(t)));
    row.push_back(VOptInt(!tableType && (IsExactNumeric(t.type) || t.type == SqlType::Time ||
                                         t.type == SqlType::DateTime2 || t.type == SqlType::DateTimeOffset),
                          Scale(t)));
    row.push_back(Value::Null());
    row.push_back(VStr(tableType ? tableType->name : TypeName(t.type)));
    row.push_back(VStr(tableType ? tableType->name : TypeName(t.type)));
    if (v100) {
      for (int k = 0; k < 7; ++k) row.push_back(Value::Null());
    }
    r.rows.push_back(std::move(row));
  };
  for (const auto& m : members) {
    auto stmts = ParseBatch(m.definition, true);
    if (stmts.size() != 1 || stmts[0]->k != Stmt::K::CreateProc) continue;
    const auto& formals = stmts[0]->vars;
    auto wanted = [&](const std::string& n) { return !paramName || LowerName(*paramName) == LowerName(n); };
    if (wanted("@RETURN_VALUE")) addRow(m, "@RETURN_VALUE", 0, 4, kInt);
    for (std::size_t i = 0; i < formals.size(); ++i) {
      if (!wanted(formals[i].name)) continue;
      const TypeSpec& spec = formals[i].type;
      if (LowerName(spec.schema) != "sys") {
        auto tt = table_types::Find(*db_, dbSchema, dbName, spec.schema.empty() ? "dbo" : spec.schema,
                                    spec.written.empty() ? spec.name : spec.written);
        if (tt) {
          // The rowset of providers before table types (TDS 7.3) knows no DBTYPE_TABLE: the
          // parameter is left out there.
          if (v100) addRow(m, formals[i].name, static_cast<int>(i) + 1, 1, kInt, &*tt);
          continue;
        }
      }
      TypeDesc t;
      try {
        t = ResolveType(formals[i].type);
      } catch (const SqlError&) {
        continue;
      }
      addRow(m, formals[i].name, static_cast<int>(i) + 1, formals[i].output ? 2 : 1, t);
    }
  }
  SendRowset(r.columns, r.rows);
}

}  // namespace vornsrv
