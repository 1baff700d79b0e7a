#include "server/engine/binder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "server/engine/lexer.h"
#include "server/engine/sql_error.h"
#include "server/engine/sqlite_db.h"

namespace vornsrv {

namespace {

bool ICase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

SqlError Err(int number, std::string text, ErrorScope scope = ErrorScope::Batch, int severity = 16) {
  return SqlError(number, severity, std::move(text), scope);
}

// The rowid of the row a plain column reference reads: its SQL is "alias"."column".
std::string RowidOf(const BoundExpr& x) {
  const ColumnInfo& c = x.table->columns[static_cast<std::size_t>(x.column)];
  return x.sql.substr(0, x.sql.size() - std::min(x.sql.size(), QuoteIdent(c.name).size())) + "rowid";
}

// "db.schema.table.column" as written in a string (TEXTVALID): the parts, brackets and
// double quotes removed.
std::vector<std::string> DottedParts(const std::string& s) {
  std::vector<std::string> parts(1);
  char close = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (close) {
      if (c == close && i + 1 < s.size() && s[i + 1] == close) {
        parts.back() += c;
        ++i;
      } else if (c == close) {
        close = 0;
      } else {
        parts.back() += c;
      }
    } else if (c == '[') {
      close = ']';
    } else if (c == '"') {
      close = '"';
    } else if (c == '.') {
      parts.emplace_back();
    } else if (c != ' ') {
      parts.back() += c;
    }
  }
  return parts;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::size_t Utf16Units(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;
  }
  return n;
}

TypeDesc VarcharOf(std::int32_t n, bool unicode) {
  int maxLen = unicode ? 4000 : 8000;
  std::int32_t len = n < 0 || n > maxLen ? kMaxLength : std::max<std::int32_t>(n, 1);
  return MakeType(unicode ? SqlType::NVarChar : SqlType::VarChar, len);
}

// Length in characters of a string type for concatenation (max = -1).
std::int32_t CharLen(const TypeDesc& t) {
  if (t.length == kMaxLength || IsLobType(t.type)) return -1;
  if (IsStringType(t.type) || IsBinaryType(t.type)) return t.length;
  if (IsIntegerType(t.type)) return 12;
  return 30;
}

}  // namespace

TypeDesc DecimalResult(char op, const TypeDesc& a0, const TypeDesc& b0) {
  TypeDesc a = AsDecimalType(a0), b = AsDecimalType(b0);
  int p1 = a.precision, s1 = a.scale, p2 = b.precision, s2 = b.scale;
  int p = 0, s = 0;
  switch (op) {
    case '+': case '-':
      s = std::max(s1, s2);
      p = std::max(p1 - s1, p2 - s2) + s + 1;
      break;
    case '*':
      p = p1 + p2 + 1;
      s = s1 + s2;
      break;
    case '/':
      s = std::max(6, s1 + p2 + 1);
      p = p1 - s1 + s2 + s;
      break;
    case '%':
      s = std::max(s1, s2);
      p = std::min(p1 - s1, p2 - s2) + s;
      break;
    default:
      p = std::max(p1, p2);
      s = std::max(s1, s2);
  }
  if (p > 38) {
    int intDigits = p - s;
    s = std::max(38 - intDigits, std::min(s, op == '*' || op == '/' ? 6 : s));
    if (s < 0) s = 0;
    p = 38;
  }
  return MakeType(SqlType::Decimal, 0, p, s);
}

bool NeedsConvert(const TypeDesc& from, const TypeDesc& to) {
  SqlType f = from.type, t = to.type;
  if (f == t) {
    if (IsDateType(f)) return false;
    return false;
  }
  bool fInt = IsIntegerType(f) || f == SqlType::Bit, tInt = IsIntegerType(t) || t == SqlType::Bit;
  if (fInt && tInt) return false;
  if (fInt && (t == SqlType::Float || t == SqlType::Real)) return false;
  if ((f == SqlType::Real && t == SqlType::Float) || (f == SqlType::Float && t == SqlType::Real)) return false;
  if (IsExactNumeric(f) && IsExactNumeric(t)) return false;
  if (IsStringType(f) && IsStringType(t)) return false;
  if ((f == SqlType::Binary || f == SqlType::VarBinary || f == SqlType::Image) &&
      (t == SqlType::Binary || t == SqlType::VarBinary || t == SqlType::Image))
    return false;
  auto dt = [](SqlType x) { return x == SqlType::DateTime || x == SqlType::DateTime2 || x == SqlType::SmallDateTime; };
  if (dt(f) && dt(t)) return false;
  return true;
}

// ---------------------------------------------------------------------------

struct Source {
  std::string name;      // what references match: alias, or the table name
  std::string tableName; // the table's own name (for three-part references)
  bool aliased = false;
  std::string sqlAlias;
  const TableInfo* table = nullptr;
  std::vector<OutColumn> columns;  // derived tables and virtual tables
  bool outerNullable = false;
  bool tableVariable = false;      // rows carry kRowIndexColumn
};

struct Scope {
  std::vector<Source> sources;
  Scope* outer = nullptr;
};

struct Binder::Impl {
  BindHost& host;
  std::vector<Cell>& params;
  Options opt;
  int aliasCounter = 0;
  // Views are expanded where they are named, so a view over views nests the
  // binder once per level; SQL Server stops at 32 levels.
  static constexpr int kMaxViewNesting = 32;
  int viewNesting = 0;
  std::vector<std::unique_ptr<Scope>> scopes;
  Scope* current = nullptr;

  Impl(BindHost& h, std::vector<Cell>& p, Options o) : host(h), params(p), opt(o) {}

  Scope* NewScope(Scope* outer) {
    scopes.push_back(std::make_unique<Scope>());
    scopes.back()->outer = outer;
    return scopes.back().get();
  }

  std::string Param(const Cell& c) {
    if (opt.inlineLiterals) {
      switch (c.k) {
        case Cell::K::Null: return "NULL";
        case Cell::K::Int: return std::to_string(c.i);
        case Cell::K::Real: {
          // SQLite reads a literal beyond the double range as infinity; "inf" would be a name.
          if (std::isinf(c.f)) return c.f > 0 ? "9e999" : "-9e999";
          if (std::isnan(c.f)) return "NULL";  // SQLite keeps no NaN: it stores NULL
          char b[64];
          std::snprintf(b, sizeof b, "%.17g", c.f);
          std::string s = b;
          if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
          return s;
        }
        case Cell::K::Text: {
          std::string s = "'";
          for (char ch : c.s) {
            s += ch;
            if (ch == '\'') s += '\'';
          }
          return s + "'";
        }
        case Cell::K::Blob: {
          std::string s = "X'";
          char b[4];
          for (unsigned char ch : c.s) {
            std::snprintf(b, sizeof b, "%02X", ch);
            s += b;
          }
          return s + "'";
        }
      }
    }
    params.push_back(c);
    return "?" + std::to_string(params.size());
  }

  BoundExpr Const(const Cell& c, const TypeDesc& t) {
    BoundExpr b;
    b.sql = Param(c);
    b.type = t;
    b.nullable = c.IsNull();
    b.constant = c;
    return b;
  }

  std::string Converted(const BoundExpr& e, const TypeDesc& to, ConvertMode mode) {
    if (e.nullLiteral) return "NULL";
    if (!NeedsConvert(e.type, to) && mode == ConvertMode::Implicit) return e.sql;
    if (e.constant) return Param(Convert(*e.constant, e.type, to, mode));
    return "vcast(" + e.sql + ", " + std::to_string(TypeCode(e.type)) + ", " + std::to_string(TypeCode(to)) + ", " +
           std::to_string(static_cast<int>(mode)) + ")";
  }

  // ---- names ----

  BoundExpr ColumnRef(const Expr& e, Scope* scope) {
    const auto& n = e.names;
    std::string col = n.back();
    std::vector<std::string> qual(n.begin(), n.end() - 1);
    std::string full;
    for (std::size_t i = 0; i < n.size(); ++i) full += (i ? "." : "") + n[i];
    for (Scope* s = scope; s; s = s->outer) {
      const Source* found = nullptr;
      int foundCol = -1;
      for (const auto& src : s->sources) {
        if (!qual.empty()) {
          const std::string& q = qual.back();
          bool match = src.aliased ? ICase(q, src.name) : (ICase(q, src.name) || ICase(q, src.tableName));
          if (!match) continue;
          if (qual.size() >= 2 && src.table && !src.aliased && !ICase(qual[qual.size() - 2], src.table->schema)) continue;
        }
        int idx = -1;
        if (src.table) idx = src.table->FindColumn(col);
        else
          for (std::size_t i = 0; i < src.columns.size(); ++i)
            if (ICase(src.columns[i].name, col)) {
              idx = static_cast<int>(i);
              break;
            }
        if (idx < 0) {
          if (!qual.empty()) {
            throw Err(207, "Invalid column name '" + col + "'.");
          }
          continue;
        }
        if (found) throw Err(209, "Ambiguous column name '" + col + "'.");
        found = &src;
        foundCol = idx;
      }
      if (found) {
        BoundExpr b;
        std::string prefix = found->sqlAlias.empty() ? "" : QuoteIdent(found->sqlAlias) + ".";
        if (found->table) {
          const ColumnInfo& c = found->table->columns[static_cast<std::size_t>(foundCol)];
          b.sql = prefix + QuoteIdent(c.name);
          b.type = c.type;
          b.nullable = c.nullable || found->outerNullable;
          b.table = found->table;
          b.column = foundCol;
          b.name = c.name;
        } else {
          const OutColumn& c = found->columns[static_cast<std::size_t>(foundCol)];
          b.sql = prefix + QuoteIdent("c" + std::to_string(foundCol));
          b.type = c.type;
          b.nullable = c.nullable || found->outerNullable;
          b.name = c.name;
        }
        b.bareColumn = full;
        b.bareSqls = {b.sql};
        return b;
      }
    }
    if (!qual.empty()) {
      // is the qualifier known at all?
      bool known = false;
      for (Scope* s = scope; s && !known; s = s->outer)
        for (const auto& src : s->sources)
          if (ICase(qual.back(), src.name) || (!src.aliased && ICase(qual.back(), src.tableName))) known = true;
      if (!known) throw Err(4104, "The multi-part identifier \"" + full + "\" could not be bound.");
    }
    throw Err(207, "Invalid column name '" + col + "'.");
  }

  // ---- expressions ----

  BoundExpr Bind(const ExprPtr& ep, Scope* scope) {
    const Expr& e = *ep;
    switch (e.k) {
      case Expr::K::Literal: return Literal(e);
      case Expr::K::Column: return ColumnRef(e, scope);
      case Expr::K::Var: {
        Variable* v = host.LookupVariable(e.text);
        if (!v || v->table) throw Err(137, "Must declare the scalar variable \"" + e.text + "\".", ErrorScope::Batch, 15);
        BoundExpr b;
        b.sql = Param(v->value);
        b.type = v->type;
        b.nullable = true;
        b.constant = v->value;
        return b;
      }
      case Expr::K::SysVar: {
        Cell c;
        TypeDesc t;
        if (!host.SessionValue(e.text, {}, c, t)) throw Err(137, "Must declare the scalar variable \"" + e.text + "\".", ErrorScope::Batch, 15);
        BoundExpr b = Const(c, t);
        b.nullable = true;
        return b;
      }
      case Expr::K::Unary: return Unary(e, scope);
      case Expr::K::Binary: return Arith(e.op, Bind(e.args[0], scope), Bind(e.args[1], scope), e);
      case Expr::K::And: case Expr::K::Or: {
        BoundExpr a = Predicate(e.args[0], scope), b = Predicate(e.args[1], scope);
        BoundExpr r;
        r.sql = "(" + a.sql + (e.k == Expr::K::And ? " AND " : " OR ") + b.sql + ")";
        r.predicate = true;
        r.type = MakeType(SqlType::Bit);
        Merge(r, a);
        Merge(r, b);
        return r;
      }
      case Expr::K::Not: {
        BoundExpr a = Predicate(e.args[0], scope);
        BoundExpr r = a;
        r.sql = "(NOT " + a.sql + ")";
        r.constant.reset();
        return r;
      }
      case Expr::K::Compare: return Compare(Bind(e.args[0], scope), e.op, Bind(e.args[1], scope));
      case Expr::K::Like: {
        BoundExpr a = Bind(e.args[0], scope), p = Bind(e.args[1], scope);
        BoundExpr r;
        r.sql = "vlike(" + AsString(a) + ", " + AsString(p) +
                (e.args.size() > 2 ? ", " + AsString(Bind(e.args[2], scope)) : std::string()) + ")";
        if (e.negate) r.sql = "(NOT " + r.sql + ")";
        r.predicate = true;
        Merge(r, a);
        Merge(r, p);
        return r;
      }
      case Expr::K::Between: {
        BoundExpr a = Bind(e.args[0], scope);
        BoundExpr lo = Compare(a, ">=", Bind(e.args[1], scope));
        BoundExpr hi = Compare(a, "<=", Bind(e.args[2], scope));
        BoundExpr r;
        r.sql = "(" + lo.sql + " AND " + hi.sql + ")";
        if (e.negate) r.sql = "(NOT " + r.sql + ")";
        r.predicate = true;
        Merge(r, lo);
        Merge(r, hi);
        return r;
      }
      case Expr::K::In: {
        BoundExpr a = Bind(e.args[0], scope);
        BoundExpr r;
        r.predicate = true;
        std::vector<std::string> terms;
        for (std::size_t i = 1; i < e.args.size(); ++i) {
          BoundExpr c = Compare(a, "=", Bind(e.args[i], scope));
          terms.push_back(std::move(c.sql));
          Merge(r, c);
        }
        r.sql = "(" + BalancedOr(terms, 0, terms.size()) + ")";
        if (e.negate) r.sql = "(NOT " + r.sql + ")";
        return r;
      }
      case Expr::K::InSelect: {
        BoundExpr a = Bind(e.args[0], scope);
        BoundQuery q = SubQuery(*e.select, scope, true);
        BoundExpr r;
        r.predicate = true;
        std::string lhs = a.sql;
        if (IsStringType(a.type.type)) lhs += " COLLATE VCI";
        else if (IsExactNumeric(a.type.type) || IsExactNumeric(q.columns[0].type.type)) {
          TypeDesc dt = MakeType(SqlType::Decimal, 0, 38, 10);
          lhs = Converted(a, dt, ConvertMode::Implicit) + " COLLATE VDEC";
        }
        r.sql = "(" + lhs + (e.negate ? " NOT IN (" : " IN (") + q.sql + "))";
        Merge(r, a);
        return r;
      }
      case Expr::K::Exists: {
        BoundQuery q = SubQuery(*e.select, scope, false);
        BoundExpr r;
        r.predicate = true;
        r.sql = "(EXISTS (" + q.sql + "))";
        return r;
      }
      case Expr::K::IsNull: {
        BoundExpr a = Bind(e.args[0], scope);
        BoundExpr r;
        r.predicate = true;
        r.sql = "(" + a.sql + (e.negate ? " IS NOT NULL)" : " IS NULL)");
        Merge(r, a);
        return r;
      }
      case Expr::K::Case: return Case(e, scope);
      case Expr::K::Func: return Function(e, scope);
      case Expr::K::Cast: {
        BoundExpr a = Bind(e.args[0], scope);
        TypeDesc to = ResolveType(e.castType, true);
        int style = 0;
        if (e.args.size() > 1) {
          BoundExpr st = Bind(e.args[1], scope);
          if (!st.constant || st.constant->k != Cell::K::Int) throw SyntaxError(e.sourceText);
          style = static_cast<int>(st.constant->i);
        }
        BoundExpr r;
        r.type = to;
        r.nullable = a.nullable || e.tryCast;
        r.aggregate = a.aggregate;
        r.bareColumn = a.bareColumn;
        if (a.nullLiteral) {
          r.sql = "NULL";
          return r;
        }
        if (a.constant && !e.tryCast) {
          Cell c = Convert(*a.constant, a.type, to, ConvertMode::Explicit, style);
          r.sql = Param(c);
          r.constant = c;
          return r;
        }
        r.sql = "vcast(" + a.sql + ", " + std::to_string(TypeCode(a.type)) + ", " + std::to_string(TypeCode(to)) +
                ", 0, " + std::to_string(style) + ", " + (e.tryCast ? "1" : "0") + ")";
        return r;
      }
      case Expr::K::Subquery: {
        BoundQuery q = SubQuery(*e.select, scope, true);
        BoundExpr r;
        r.sql = "(" + q.sql + ")";
        r.type = q.columns[0].type;
        r.nullable = true;
        return r;
      }
      case Expr::K::Star: throw SyntaxError("*");
      case Expr::K::Default: throw SyntaxError("DEFAULT", true);
    }
    throw SyntaxError(e.sourceText);
  }

  static void Merge(BoundExpr& into, const BoundExpr& from) {
    into.aggregate = into.aggregate || from.aggregate;
    if (into.bareColumn.empty()) into.bareColumn = from.bareColumn;
    into.bareSqls.insert(into.bareSqls.end(), from.bareSqls.begin(), from.bareSqls.end());
  }

  BoundExpr Predicate(const ExprPtr& e, Scope* scope) {
    BoundExpr b = Bind(e, scope);
    if (!b.predicate) throw Err(4145, "An expression of non-boolean type specified in a context where a condition is expected, near '" +
                                          (e->sourceText.empty() ? std::string(")") : e->sourceText) + "'.", ErrorScope::Batch, 15);
    return b;
  }

  BoundExpr Value(const ExprPtr& e, Scope* scope) {
    BoundExpr b = Bind(e, scope);
    if (b.predicate) throw SyntaxError(e->op.empty() ? "=" : e->op);
    return b;
  }

  std::string AsString(const BoundExpr& b) {
    if (IsStringType(b.type.type) || b.nullLiteral) return b.sql;
    return Converted(b, VarcharOf(CharLen(b.type), false), ConvertMode::Explicit);
  }

  BoundExpr Literal(const Expr& e) {
    switch (e.lit) {
      case LitKind::Null: {
        BoundExpr b;
        b.sql = "NULL";
        b.type = MakeType(SqlType::Int);
        b.nullLiteral = true;
        b.constant = Cell{};
        return b;
      }
      case LitKind::Integer: {
        __int128 u;
        int sc;
        if (!ParseDecimalText(e.text, u, sc)) throw SyntaxError(e.text);
        BoundExpr b;
        if (u >= INT32_MIN && u <= INT32_MAX) {
          b = Const(Cell::Int(static_cast<std::int64_t>(u)), MakeType(SqlType::Int));
        } else {
          b = Const(Cell::Text(FormatDecimal(u, 0)), MakeType(SqlType::Numeric, 0, DigitCount(u), 0));
        }
        b.nullable = false;
        return b;
      }
      case LitKind::Decimal: {
        __int128 u;
        int sc;
        if (!ParseDecimalText(e.text, u, sc))
          throw Err(1007, "The number '" + e.text + "' is out of the range for numeric representation (maximum precision 38).", ErrorScope::Batch, 15);
        int p = std::max(DigitCount(u), sc);
        if (u == 0) p = std::max(1, sc);
        BoundExpr b = Const(Cell::Text(FormatDecimal(u, sc)), MakeType(SqlType::Numeric, 0, p, sc));
        b.nullable = false;
        return b;
      }
      case LitKind::Float: {
        BoundExpr b = Const(Cell::Real(std::strtod(e.text.c_str(), nullptr)), MakeType(SqlType::Float));
        b.nullable = false;
        return b;
      }
      case LitKind::Money: {
        __int128 u;
        int sc;
        if (!ParseDecimalText(e.text, u, sc)) throw SyntaxError(e.text);
        // money holds 64 bits of 1/10000 units; a longer literal cannot be scaled to 4 places.
        __int128 units = 0;
        if ((sc < 4 && __builtin_mul_overflow(u, Pow10(4 - sc), &units)) ||
            (units = Rescale(u, sc, 4)) > INT64_MAX || units < INT64_MIN)
          throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type money.");
        BoundExpr b = Const(Cell::Text(FormatDecimal(units, 4)), MakeType(SqlType::Money));
        b.nullable = false;
        return b;
      }
      case LitKind::String: {
        BoundExpr b = Const(Cell::Text(e.text), MakeType(SqlType::VarChar, std::max<std::int32_t>(1, static_cast<std::int32_t>(e.text.size()))));
        if (e.text.size() > 8000) b.type.length = kMaxLength;
        b.nullable = false;
        return b;
      }
      case LitKind::NString: {
        auto n = static_cast<std::int32_t>(Utf16Units(e.text));
        BoundExpr b = Const(Cell::Text(e.text), MakeType(SqlType::NVarChar, std::max<std::int32_t>(1, n)));
        if (n > 4000) b.type.length = kMaxLength;
        b.nullable = false;
        return b;
      }
      case LitKind::Binary: {
        std::string hex = e.text;
        if (hex.size() % 2) hex = "0" + hex;
        std::string raw;
        for (std::size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        BoundExpr b = Const(Cell::Blob(raw), MakeType(SqlType::VarBinary, std::max<std::int32_t>(1, static_cast<std::int32_t>(raw.size()))));
        if (raw.size() > 8000) b.type.length = kMaxLength;
        b.nullable = false;
        return b;
      }
    }
    throw SyntaxError(e.text);
  }

  BoundExpr Unary(const Expr& e, Scope* scope) {
    BoundExpr a = Value(e.args[0], scope);
    BoundExpr r = a;
    r.constant.reset();
    r.table = nullptr;
    r.column = -1;
    r.name.clear();
    if (e.op == "+") return r;
    if (e.op == "~") {
      r.sql = "(~" + a.sql + ")";
      return r;
    }
    if (IsExactNumeric(a.type.type)) {
      TypeDesc d = AsDecimalType(a.type);
      r.sql = "vdec(5, " + a.sql + ", 0, " + std::to_string(a.type.type == SqlType::Money ? 19 : d.precision) + ", " +
              std::to_string(d.scale) + ")";
    } else if (IsStringType(a.type.type)) {
      r.type = MakeType(SqlType::Float);
      r.sql = "(-" + Converted(a, r.type, ConvertMode::Implicit) + ")";
    } else {
      r.sql = "(-" + a.sql + ")";
    }
    return r;
  }

  BoundExpr Arith(const std::string& op, BoundExpr a, BoundExpr b, const Expr& e) {
    if (a.predicate || b.predicate) throw SyntaxError(op);
    BoundExpr r;
    r.nullable = a.nullable || b.nullable;
    Merge(r, a);
    Merge(r, b);
    if (a.nullLiteral && b.nullLiteral) {
      r.sql = "NULL";
      r.type = MakeType(SqlType::Int);
      r.nullLiteral = true;
      return r;
    }
    if (a.nullLiteral) a.type = b.type;
    if (b.nullLiteral) b.type = a.type;
    SqlType ta = a.type.type, tb = b.type.type;
    // String concatenation
    if (op == "+" && IsStringType(ta) && IsStringType(tb)) {
      if (ta == SqlType::Text || ta == SqlType::NText || tb == SqlType::Text || tb == SqlType::NText)
        throw Err(402, "The data types " + TypeName(ta) + " and " + TypeName(tb) + " are incompatible in the add operator.");
      bool uni = IsUnicodeType(ta) || IsUnicodeType(tb);
      std::int32_t la = CharLen(a.type), lb = CharLen(b.type);
      r.type = VarcharOf(la < 0 || lb < 0 ? -1 : la + lb, uni);
      r.sql = "(" + a.sql + " || " + b.sql + ")";
      return r;
    }
    if (op == "+" && IsBinaryType(ta) && IsBinaryType(tb)) {
      std::int32_t la = CharLen(a.type), lb = CharLen(b.type);
      r.type = MakeType(SqlType::VarBinary, la < 0 || lb < 0 || la + lb > 8000 ? kMaxLength : la + lb);
      r.sql = "CAST((" + a.sql + " || " + b.sql + ") AS BLOB)";
      return r;
    }
    TypeDesc t = Precedence(ta) >= Precedence(tb) ? a.type : b.type;
    if (IsStringType(t.type) || IsBinaryType(t.type) || t.type == SqlType::UniqueIdentifier) {
      throw Err(8117, "Operand data type " + TypeName(t.type) + " is invalid for " +
                          (op == "+" ? "add" : op == "-" ? "subtract" : op == "*" ? "multiply" : op == "/" ? "divide" : "modulo") +
                          " operator.");
    }
    if (op == "&" || op == "|" || op == "^") {
      // binary operands take the integer side's type, as SQL Server converts them
      auto intLike = [](SqlType x) { return IsIntegerType(x) || x == SqlType::Bit; };
      if ((IsBinaryType(ta) && intLike(tb)) || (IsBinaryType(tb) && intLike(ta))) {
        TypeDesc it = intLike(ta) ? a.type : b.type;
        r.type = it;
        std::string x = Converted(a, it, ConvertMode::Implicit), y = Converted(b, it, ConvertMode::Implicit);
        if (op == "^") r.sql = "((" + x + " | " + y + ") - (" + x + " & " + y + "))";
        else r.sql = "(" + x + " " + op + " " + y + ")";
        return r;
      }
      if (!(IsIntegerType(ta) || ta == SqlType::Bit) || !(IsIntegerType(tb) || tb == SqlType::Bit))
        throw Err(402, "The data types " + TypeName(ta) + " and " + TypeName(tb) + " are incompatible in the boolean " +
                           (op == "&" ? "AND" : op == "|" ? "OR" : "XOR") + " operator.");
      r.type = t;
      if (op == "^") r.sql = "((" + a.sql + " | " + b.sql + ") - (" + a.sql + " & " + b.sql + "))";
      else r.sql = "(" + a.sql + " " + op + " " + b.sql + ")";
      return r;
    }
    if (IsDateType(t.type)) {
      if ((op != "+" && op != "-") || (t.type != SqlType::DateTime && t.type != SqlType::SmallDateTime)) {
        throw Err(206, "Operand type clash: " + TypeName(t.type) + " is incompatible with " +
                           TypeName(IsDateType(ta) ? tb : ta));
      }
      const BoundExpr& d = IsDateType(ta) ? a : b;
      const BoundExpr& n = IsDateType(ta) ? b : a;
      if (IsDateType(n.type.type)) throw Err(8117, "Operand data type " + TypeName(t.type) + " is invalid for subtract operator.");
      std::string ms = "CAST(round(" + Converted(n, MakeType(SqlType::Float), ConvertMode::Implicit) + " * 86400000.0) AS INTEGER)";
      if (op == "-") ms = "(-" + ms + ")";
      r.type = t;
      r.sql = "vdateadd('ms', " + ms + ", " + Converted(d, t, ConvertMode::Implicit) + ", " + std::to_string(TypeCode(t)) + ")";
      return r;
    }
    if (t.type == SqlType::Float || t.type == SqlType::Real) {
      r.type = ta == SqlType::Real && tb == SqlType::Real ? MakeType(SqlType::Real) : MakeType(SqlType::Float);
      std::string x = Converted(a, MakeType(SqlType::Float), ConvertMode::Implicit);
      std::string y = Converted(b, MakeType(SqlType::Float), ConvertMode::Implicit);
      if (op == "/") r.sql = "vdiv(CAST(" + x + " AS REAL), " + y + ")";
      else if (op == "%") r.sql = "vmod(" + x + ", " + y + ")";
      else r.sql = "(" + x + " " + op + " " + y + ")";
      return r;
    }
    if (IsExactNumeric(t.type)) {
      char o = op[0];
      int code = o == '+' ? 0 : o == '-' ? 1 : o == '*' ? 2 : o == '/' ? 3 : 4;
      bool money = (ta == SqlType::Money || ta == SqlType::SmallMoney || IsIntegerType(ta) || ta == SqlType::Bit) &&
                   (tb == SqlType::Money || tb == SqlType::SmallMoney || IsIntegerType(tb) || tb == SqlType::Bit);
      TypeDesc num = MakeType(SqlType::Decimal, 0, 38, 10);
      std::string x = IsStringType(ta) ? Converted(a, num, ConvertMode::Implicit) : a.sql;
      std::string y = IsStringType(tb) ? Converted(b, num, ConvertMode::Implicit) : b.sql;
      if (money) {
        r.type = MakeType(t.type == SqlType::SmallMoney && ta == tb ? SqlType::SmallMoney : SqlType::Money);
        if (r.type.type == SqlType::SmallMoney && (o == '*' || o == '/')) r.type = MakeType(SqlType::Money);
        r.sql = "vdec(" + std::to_string(code) + ", " + x + ", " + y + ", 19, 4)";
      } else {
        TypeDesc da = IsStringType(ta) ? num : a.type, db = IsStringType(tb) ? num : b.type;
        r.type = DecimalResult(o, da, db);
        r.type.type = SqlType::Numeric;
        if (ta == SqlType::Decimal || tb == SqlType::Decimal) r.type.type = SqlType::Decimal;
        r.sql = "vdec(" + std::to_string(code) + ", " + x + ", " + y + ", " + std::to_string(r.type.precision) + ", " +
                std::to_string(r.type.scale) + ")";
      }
      return r;
    }
    // integers (and bit)
    r.type = t.type == SqlType::Bit ? MakeType(SqlType::Int) : t;
    std::string x = IsStringType(ta) ? Converted(a, r.type, ConvertMode::Implicit) : a.sql;
    std::string y = IsStringType(tb) ? Converted(b, r.type, ConvertMode::Implicit) : b.sql;
    if (op == "/") r.sql = "vdiv(" + x + ", " + y + ")";
    else if (op == "%") r.sql = "vmod(" + x + ", " + y + ")";
    else r.sql = "vint((" + x + " " + op + " " + y + "), " + std::to_string(TypeCode(r.type)) + ")";
    (void)e;
    return r;
  }

  BoundExpr Compare(BoundExpr a, const std::string& op, BoundExpr b) {
    if (a.predicate || b.predicate) throw SyntaxError(op);
    BoundExpr r;
    r.predicate = true;
    Merge(r, a);
    Merge(r, b);
    if (a.nullLiteral) a.type = b.type;
    if (b.nullLiteral) b.type = a.type;
    TypeDesc t = Precedence(a.type.type) >= Precedence(b.type.type) ? a.type : b.type;
    if (IsLobType(a.type.type) && a.type.type != SqlType::Xml && IsLobType(b.type.type))
      throw Err(402, "The data types " + TypeName(a.type.type) + " and " + TypeName(b.type.type) +
                         " are incompatible in the equal to operator.");
    std::string x, y, coll;
    if (IsStringType(t.type)) {
      x = a.sql;
      y = b.sql;
      coll = " COLLATE VCI";
    } else if (IsExactNumeric(t.type) && !(t.type == SqlType::Float)) {
      TypeDesc dt = MakeType(SqlType::Decimal, 0, 38, 10);
      x = IsExactNumeric(a.type.type) ? a.sql : Converted(a, dt, ConvertMode::Implicit);
      y = IsExactNumeric(b.type.type) ? b.sql : Converted(b, dt, ConvertMode::Implicit);
      coll = " COLLATE VDEC";
    } else if (t.type == SqlType::Float || t.type == SqlType::Real) {
      x = Converted(a, MakeType(SqlType::Float), ConvertMode::Implicit);
      y = Converted(b, MakeType(SqlType::Float), ConvertMode::Implicit);
    } else {
      x = Converted(a, t, ConvertMode::Implicit);
      y = Converted(b, t, ConvertMode::Implicit);
    }
    r.sql = "(" + x + " " + op + " " + y + coll + ")";
    return r;
  }

  TypeDesc CommonType(std::vector<BoundExpr>& items) {
    TypeDesc t;
    bool any = false;
    for (auto& i : items) {
      if (i.nullLiteral) continue;
      if (!any || Precedence(i.type.type) > Precedence(t.type)) {
        TypeDesc keep = t;
        t = i.type;
        if (any && IsStringType(t.type) && IsStringType(keep.type)) t.length = std::max(t.length, keep.length);
        any = true;
      } else if (i.type.type == t.type) {
        if (IsStringType(t.type) || IsBinaryType(t.type)) {
          if (t.length != kMaxLength) t.length = i.type.length == kMaxLength ? kMaxLength : std::max(t.length, i.type.length);
        }
        if (IsExactNumeric(t.type) && (t.type == SqlType::Decimal || t.type == SqlType::Numeric)) {
          int s = std::max(t.scale, i.type.scale);
          int ip = std::max(t.precision - t.scale, i.type.precision - i.type.scale);
          t.precision = static_cast<std::uint8_t>(std::min(38, ip + s));
          t.scale = static_cast<std::uint8_t>(s);
        }
        if (IsDateType(t.type)) t.scale = std::max(t.scale, i.type.scale);
      } else if (IsStringType(t.type) && IsStringType(i.type.type)) {
        if (t.length != kMaxLength) t.length = i.type.length == kMaxLength ? kMaxLength : std::max(t.length, i.type.length);
      } else if ((t.type == SqlType::Decimal || t.type == SqlType::Numeric) && (IsIntegerType(i.type.type) || IsExactNumeric(i.type.type))) {
        TypeDesc d = AsDecimalType(i.type);
        int s = std::max(t.scale, d.scale);
        int ip = std::max(t.precision - t.scale, d.precision - d.scale);
        t.precision = static_cast<std::uint8_t>(std::min(38, ip + s));
        t.scale = static_cast<std::uint8_t>(s);
      }
    }
    if (!any) t = MakeType(SqlType::Int);
    if (IsFixedLength(t.type)) {
      // CASE/COALESCE over char values keep their width
    }
    return t;
  }

  BoundExpr Case(const Expr& e, Scope* scope) {
    std::size_t i = 0;
    BoundExpr operand;
    if (e.hasOperand) operand = Value(e.args[i++], scope);
    std::size_t end = e.args.size() - (e.hasElse ? 1 : 0);
    std::vector<BoundExpr> conds, results;
    for (; i + 1 < end + 1 && i < end; i += 2) {
      if (e.hasOperand) conds.push_back(Compare(operand, "=", Value(e.args[i], scope)));
      else conds.push_back(Predicate(e.args[i], scope));
      results.push_back(Value(e.args[i + 1], scope));
    }
    if (e.hasElse) results.push_back(Value(e.args.back(), scope));
    TypeDesc t = CommonType(results);
    BoundExpr r;
    r.type = t;
    r.nullable = !e.hasElse;
    std::string sql = "CASE";
    for (std::size_t k = 0; k < conds.size(); ++k) {
      sql += " WHEN " + conds[k].sql + " THEN " + Converted(results[k], t, ConvertMode::Implicit);
      Merge(r, conds[k]);
      Merge(r, results[k]);
      r.nullable = r.nullable || results[k].nullable;
    }
    if (e.hasElse) {
      sql += " ELSE " + Converted(results.back(), t, ConvertMode::Implicit);
      r.nullable = r.nullable || results.back().nullable;
      Merge(r, results.back());
    }
    r.sql = sql + " END";
    return r;
  }

  [[noreturn]] void ArgCount(const Expr& e, int n) {
    throw Err(174, "The " + Lower(e.op) + " function requires " + std::to_string(n) + " argument(s).", ErrorScope::Batch, 15);
  }

  void Need(const Expr& e, std::size_t lo, std::size_t hi) {
    if (e.args.size() < lo || e.args.size() > hi) {
      if (lo == hi) ArgCount(e, static_cast<int>(lo));
      throw Err(189, "The " + Lower(e.op) + " function requires " + std::to_string(lo) + " to " + std::to_string(hi) + " arguments.", ErrorScope::Batch, 15);
    }
  }

  std::string PartName(const ExprPtr& p) {
    if (p->k == Expr::K::Column && p->names.size() == 1) return p->names[0];
    if (p->k == Expr::K::Literal && (p->lit == LitKind::String || p->lit == LitKind::NString)) return p->text;
    throw SyntaxError(p->sourceText.empty() ? p->text : p->sourceText);
  }

  std::string ConstText(const BoundExpr& b) {
    if (!b.constant || b.constant->IsNull()) return std::string();
    return Convert(*b.constant, b.type, MakeType(SqlType::NVarChar, kMaxLength)).s;
  }

  BoundExpr Aggregate(const Expr& e, Scope* scope) {
    const std::string& f = e.op;
    BoundExpr r;
    r.aggregate = true;  // its columns are aggregated, never bare
    if (f == "COUNT" || f == "COUNT_BIG") {
      r.type = MakeType(f == "COUNT" ? SqlType::Int : SqlType::BigInt);
      r.nullable = false;
      if (e.star) {
        r.sql = "count(*)";
        return r;
      }
      Need(e, 1, 1);
      BoundExpr a = Value(e.args[0], scope);
      std::string arg = a.sql + (IsStringType(a.type.type) ? " COLLATE VCI" : IsExactNumeric(a.type.type) ? " COLLATE VDEC" : "");
      r.sql = std::string("count(") + (e.distinct ? "DISTINCT " : "") + arg + ")";
      return r;
    }
    Need(e, 1, 1);
    BoundExpr a = Value(e.args[0], scope);
    if (a.aggregate) throw Err(130, "Cannot perform an aggregate function on an expression containing an aggregate or a subquery.");
    r.nullable = true;
    std::string distinct = e.distinct ? "DISTINCT " : "";
    SqlType t = a.type.type;
    if (f == "MIN" || f == "MAX") {
      r.type = a.type;
      std::string coll = IsStringType(t) ? " COLLATE VCI" : IsExactNumeric(t) ? " COLLATE VDEC" : "";
      r.sql = (f == "MIN" ? "min(" : "max(") + a.sql + coll + ")";
      if (t == SqlType::Bit) throw Err(8117, "Operand data type bit is invalid for " + Upper(f == "MIN" ? "min" : "max") + " operator.");
      return r;
    }
    if (IsStringType(t) || IsDateType(t) || IsBinaryType(t) || t == SqlType::UniqueIdentifier || t == SqlType::Bit)
      throw Err(8117, "Operand data type " + TypeName(t) + " is invalid for " + std::string(f == "SUM" ? "sum" : f == "AVG" ? "avg" : f == "STDEV" ? "stdev" : "var") + " operator.");
    if (f == "SUM") {
      if (IsIntegerType(t)) {
        r.type = t == SqlType::BigInt ? MakeType(SqlType::BigInt) : MakeType(SqlType::Int);
        r.sql = "vint(sum(" + distinct + a.sql + "), " + std::to_string(TypeCode(r.type)) + ")";
      } else if (IsExactNumeric(t)) {
        r.type = t == SqlType::Money || t == SqlType::SmallMoney ? MakeType(SqlType::Money)
                                                                  : MakeType(t, 0, 38, a.type.scale);
        r.sql = "vdec_sum(" + distinct + a.sql + ")";
      } else {
        r.type = MakeType(SqlType::Float);
        r.sql = "sum(" + distinct + a.sql + ")";
      }
      return r;
    }
    if (f == "AVG") {
      if (IsIntegerType(t)) {
        r.type = t == SqlType::BigInt ? MakeType(SqlType::BigInt) : MakeType(SqlType::Int);
        r.sql = "(sum(" + distinct + a.sql + ") / count(" + distinct + a.sql + "))";
      } else if (IsExactNumeric(t)) {
        r.type = t == SqlType::Money || t == SqlType::SmallMoney ? MakeType(SqlType::Money)
                                                                  : MakeType(t, 0, 38, std::max<int>(6, a.type.scale));
        r.sql = "vdec_avg(" + distinct + a.sql + ")";
      } else {
        r.type = MakeType(SqlType::Float);
        r.sql = "avg(" + distinct + a.sql + ")";
      }
      return r;
    }
    // STDEV / VAR family
    r.type = MakeType(SqlType::Float);
    std::string x = Converted(a, MakeType(SqlType::Float), ConvertMode::Implicit);
    std::string var = "((sum((" + x + ")*(" + x + ")) - sum(" + x + ")*sum(" + x + ")/count(" + x + "))/(count(" + x + ")" +
                      (f == "VARP" || f == "STDEVP" ? "" : "-1") + "))";
    r.sql = f.rfind("STDEV", 0) == 0 ? "vmath('SQRT', " + var + ")" : var;
    return r;
  }

  // A call of a built-in scalar function while it is bound: the call, its
  // arguments as they are bound, and the result taking shape.
  struct Call {
    Impl& b;
    const Expr& e;
    Scope* scope;
    const std::string& f;
    std::vector<BoundExpr> a;
    BoundExpr r;

    void BindArgs(std::size_t from = 0) {
      for (std::size_t i = from; i < e.args.size(); ++i) a.push_back(b.Value(e.args[i], scope));
    }
    BoundExpr Finish(std::string sql, TypeDesc t, bool nullable) {
      r.sql = std::move(sql);
      r.type = t;
      r.nullable = nullable;
      for (auto& x : a) b.Merge(r, x);
      return r;
    }
    bool AnyNullable() const {
      return std::any_of(a.begin(), a.end(), [](const BoundExpr& x) { return x.nullable; });
    }
    static TypeDesc StrType(const BoundExpr& x) {
      if (IsStringType(x.type.type)) return x.type;
      return VarcharOf(CharLen(x.type), false);
    }
    std::string IntArg(const BoundExpr& x) { return b.Converted(x, MakeType(SqlType::BigInt), ConvertMode::Implicit); }
  };
  using FunctionBinder = BoundExpr (Impl::*)(Call&);

  // Built-in scalar functions by name; anything else is an aggregate or is
  // asked of the session (SessionFunction).
  static const std::unordered_map<std::string, FunctionBinder>& BuiltinFunctions() {
    static const std::unordered_map<std::string, FunctionBinder> kTable = {
        {"LEN", &Impl::FnLen},
        {"TEXTPTR", &Impl::FnTextptr},
        {"TEXTVALID", &Impl::FnTextvalid},
        {"DATALENGTH", &Impl::FnDatalength},
        {"SUBSTRING", &Impl::FnSubstring},
        {"LEFT", &Impl::FnLeft},
        {"RIGHT", &Impl::FnLeft},
        {"UPPER", &Impl::FnUpper},
        {"LOWER", &Impl::FnUpper},
        {"LTRIM", &Impl::FnUpper},
        {"RTRIM", &Impl::FnUpper},
        {"TRIM", &Impl::FnUpper},
        {"REVERSE", &Impl::FnUpper},
        {"REPLACE", &Impl::FnReplace},
        {"CHARINDEX", &Impl::FnCharindex},
        {"PATINDEX", &Impl::FnCharindex},
        {"REPLICATE", &Impl::FnReplicate},
        {"STUFF", &Impl::FnStuff},
        {"SPACE", &Impl::FnSpace},
        {"CONCAT", &Impl::FnConcat},
        {"CHAR", &Impl::FnChar},
        {"NCHAR", &Impl::FnChar},
        {"ASCII", &Impl::FnAscii},
        {"UNICODE", &Impl::FnAscii},
        {"QUOTENAME", &Impl::FnQuotename},
        {"STR", &Impl::FnStr},
        {"ISNULL", &Impl::FnIsnull},
        {"COALESCE", &Impl::FnCoalesce},
        {"NULLIF", &Impl::FnNullif},
        {"IIF", &Impl::FnIif},
        {"ISNUMERIC", &Impl::FnIsnumeric},
        {"GETDATE", &Impl::FnGetdate},
        {"GETUTCDATE", &Impl::FnGetdate},
        {"SYSDATETIME", &Impl::FnGetdate},
        {"SYSUTCDATETIME", &Impl::FnGetdate},
        {"SYSDATETIMEOFFSET", &Impl::FnGetdate},
        {"CURRENT_TIMESTAMP", &Impl::FnGetdate},
        {"DATEADD", &Impl::FnDateadd},
        {"DATEDIFF", &Impl::FnDatediff},
        {"DATEDIFF_BIG", &Impl::FnDatediff},
        {"DATEPART", &Impl::FnDatepart},
        {"DATENAME", &Impl::FnDatepart},
        {"YEAR", &Impl::FnYear},
        {"MONTH", &Impl::FnYear},
        {"DAY", &Impl::FnYear},
        {"EOMONTH", &Impl::FnEomonth},
        {"DATEFROMPARTS", &Impl::FnDatefromparts},
        {"ABS", &Impl::FnAbs},
        {"SIGN", &Impl::FnSign},
        {"ROUND", &Impl::FnRound},
        {"FLOOR", &Impl::FnFloor},
        {"CEILING", &Impl::FnFloor},
        {"POWER", &Impl::FnPower},
        {"SQRT", &Impl::FnPower},
        {"EXP", &Impl::FnPower},
        {"LOG", &Impl::FnPower},
        {"LOG10", &Impl::FnPower},
        {"PI", &Impl::FnPower},
        {"SQUARE", &Impl::FnPower},
        {"SIN", &Impl::FnPower},
        {"COS", &Impl::FnPower},
        {"TAN", &Impl::FnPower},
        {"ASIN", &Impl::FnPower},
        {"ACOS", &Impl::FnPower},
        {"ATAN", &Impl::FnPower},
        {"ATN2", &Impl::FnPower},
        {"RAND", &Impl::FnPower},
        {"DEGREES", &Impl::FnPower},
        {"RADIANS", &Impl::FnPower},
        {"NEWID", &Impl::FnNewid},
    };
    return kTable;
  }

  BoundExpr Function(const Expr& e, Scope* scope) {
    static const std::set<std::string> kAggregates = {"COUNT", "COUNT_BIG", "SUM", "AVG", "MIN", "MAX",
                                                       "STDEV", "STDEVP", "VAR", "VARP"};
    if (kAggregates.count(e.op)) return Aggregate(e, scope);
    Call call{*this, e, scope, e.op, {}, {}};
    const auto& table = BuiltinFunctions();
    auto it = table.find(e.op);
    return it != table.end() ? (this->*(it->second))(call) : SessionFunction(call);
  }

  // LEN
  BoundExpr FnLen(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    bool big = call.a[0].type.length == kMaxLength || IsLobType(call.a[0].type.type);
    return call.Finish("vlen(" + (IsBinaryType(call.a[0].type.type) ? call.a[0].sql : AsString(call.a[0])) + ")",
                  MakeType(big ? SqlType::BigInt : SqlType::Int), call.AnyNullable());
  }

  // TEXTPTR
  BoundExpr FnTextptr(Call& call) {
    // The row's text pointer: which table, column and row the value lives in.
    Need(call.e, 1, 1);
    call.BindArgs();
    const BoundExpr& x = call.a[0];
    SqlType t = x.type.type;
    if (t != SqlType::Text && t != SqlType::NText && t != SqlType::Image)
      throw Err(8116, "Argument data type " + TypeName(t) + " is invalid for argument 1 of textptr function.");
    if (!x.table || x.column < 0)
      throw Err(8116, "Argument data type " + TypeName(t) + " is invalid for argument 1 of textptr function.");
    return call.Finish("vtextptr(" + x.sql + ", " + std::to_string(x.table->id) + ", " + std::to_string(x.column + 1) + ", " +
                      RowidOf(x) + ")",
                  MakeType(SqlType::VarBinary, 16), true);
  }

  // TEXTVALID
  BoundExpr FnTextvalid(Call& call) {
    // TEXTVALID('table.column', pointer): 1 when the pointer names a row of that column
    // whose value is not NULL, else 0.
    Need(call.e, 2, 2);
    call.BindArgs();
    if (!call.a[0].constant || call.a[0].constant->IsNull() || !IsStringType(call.a[0].type.type))
      throw Err(8116, "Argument data type " + TypeName(call.a[0].type.type) + " is invalid for argument 1 of textvalid function.");
    const std::string& spec = call.a[0].constant->s;
    std::vector<std::string> parts = DottedParts(spec);
    if (parts.size() < 2 || parts.size() > 4 || parts.back().empty() || parts[parts.size() - 2].empty())
      throw Err(4104, "The multi-part identifier \"" + spec + "\" could not be bound.");
    std::string colName = parts.back();
    parts.pop_back();
    ObjectName tn;
    tn.parts = parts;
    const TableInfo* t = host.LookupTable(tn);
    if (!t || t->type != 'U') throw Err(208, "Invalid object name '" + tn.Text() + "'.");
    int col = t->FindColumn(colName);
    if (col < 0) throw Err(207, "Invalid column name '" + colName + "'.");
    const ColumnInfo& ci = t->columns[static_cast<std::size_t>(col)];
    if (ci.type.type != SqlType::Text && ci.type.type != SqlType::NText && ci.type.type != SqlType::Image)
      throw Err(8116, "Argument data type " + TypeName(ci.type.type) + " is invalid for argument 1 of textvalid function.");
    std::string rowid = "vtextptrrow(" + call.a[1].sql + ", " + std::to_string(t->id) + ", " + std::to_string(col + 1) + ")";
    call.r.sql = "(SELECT count(*) FROM " + t->QualifiedStoreName() + " WHERE rowid = " + rowid + " AND " +
            QuoteIdent(ci.name) + " IS NOT NULL)";
    call.r.type = MakeType(SqlType::Int);
    call.r.nullable = false;
    for (auto& x : call.a) Merge(call.r, x);
    return call.r;
  }

  // DATALENGTH
  BoundExpr FnDatalength(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    int fixed = 4;
    switch (call.a[0].type.type) {
      case SqlType::Bit: case SqlType::TinyInt: fixed = 1; break;
      case SqlType::SmallInt: fixed = 2; break;
      case SqlType::BigInt: case SqlType::Float: case SqlType::Money: case SqlType::DateTime: fixed = 8; break;
      case SqlType::Decimal: case SqlType::Numeric: fixed = call.a[0].type.precision <= 9 ? 5 : call.a[0].type.precision <= 19 ? 9 : call.a[0].type.precision <= 28 ? 13 : 17; break;
      case SqlType::UniqueIdentifier: fixed = 16; break;
      case SqlType::Date: fixed = 3; break;
      default: break;
    }
    std::string sql;
    if (IsExactNumeric(call.a[0].type.type) || IsDateType(call.a[0].type.type) || call.a[0].type.type == SqlType::UniqueIdentifier)
      sql = "CASE WHEN " + call.a[0].sql + " IS NULL THEN NULL ELSE " + std::to_string(fixed) + " END";
    else
      sql = "vdatalength(" + call.a[0].sql + ", " + (IsUnicodeType(call.a[0].type.type) ? "1" : "0") + ", " + std::to_string(fixed) + ")";
    return call.Finish(sql, MakeType(call.a[0].type.length == kMaxLength ? SqlType::BigInt : SqlType::Int), call.AnyNullable());
  }

  // The type of a piece of a value of type `t` (SUBSTRING, LEFT, RIGHT): variable
  // length, text as its largest in-row type, no longer than a constant `length` asks.
  static TypeDesc PieceType(TypeDesc t, const BoundExpr& length) {
    if (t.type == SqlType::Char) t.type = SqlType::VarChar;
    if (t.type == SqlType::NChar) t.type = SqlType::NVarChar;
    if (t.type == SqlType::Text) t = MakeType(SqlType::VarChar, 8000);
    if (t.type == SqlType::NText) t = MakeType(SqlType::NVarChar, 4000);
    if (length.constant && length.constant->k == Cell::K::Int && t.length != kMaxLength && length.constant->i >= 0)
      t.length = std::max<std::int32_t>(
          1, std::min<std::int32_t>(t.length, static_cast<std::int32_t>(std::min<std::int64_t>(length.constant->i, 8000))));
    return t;
  }

  // SUBSTRING
  BoundExpr FnSubstring(Call& call) {
    Need(call.e, 3, 3);
    call.BindArgs();
    TypeDesc t = PieceType(IsBinaryType(call.a[0].type.type) ? MakeType(SqlType::VarBinary, call.a[0].type.length)
                                                               : call.StrType(call.a[0]),
                           call.a[2]);
    return call.Finish("vsubstring(" + (IsBinaryType(call.a[0].type.type) ? call.a[0].sql : AsString(call.a[0])) + ", " + call.IntArg(call.a[1]) + ", " + call.IntArg(call.a[2]) + ")", t, call.AnyNullable());
  }

  // LEFT, RIGHT
  BoundExpr FnLeft(Call& call) {
    Need(call.e, 2, 2);
    call.BindArgs();
    TypeDesc t = PieceType(call.StrType(call.a[0]), call.a[1]);
    return call.Finish(std::string(call.f == "LEFT" ? "vleft(" : "vright(") + AsString(call.a[0]) + ", " + call.IntArg(call.a[1]) + ")", t, call.AnyNullable());
  }

  // UPPER, LOWER, LTRIM, RTRIM, TRIM, REVERSE
  BoundExpr FnUpper(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    TypeDesc t = call.StrType(call.a[0]);
    if (call.f != "UPPER" && call.f != "LOWER") {
      if (t.type == SqlType::Char) t.type = SqlType::VarChar;
      if (t.type == SqlType::NChar) t.type = SqlType::NVarChar;
    }
    std::string s = AsString(call.a[0]);
    std::string sql = call.f == "UPPER" ? "vupper(" + s + ")" : call.f == "LOWER" ? "vlower(" + s + ")"
                      : call.f == "REVERSE" ? "vreverse(" + s + ")"
                      : "vtrim(" + s + ", " + (call.f == "LTRIM" ? "1" : call.f == "RTRIM" ? "2" : "3") + ")";
    return call.Finish(sql, t, call.AnyNullable());
  }

  // REPLACE
  BoundExpr FnReplace(Call& call) {
    Need(call.e, 3, 3);
    call.BindArgs();
    bool uni = IsUnicodeType(call.a[0].type.type) || IsUnicodeType(call.a[1].type.type) || IsUnicodeType(call.a[2].type.type);
    bool max = call.a[0].type.length == kMaxLength;
    return call.Finish("vreplace(" + AsString(call.a[0]) + ", " + AsString(call.a[1]) + ", " + AsString(call.a[2]) + ")",
                  VarcharOf(max ? -1 : uni ? 4000 : 8000, uni), call.AnyNullable());
  }

  // CHARINDEX, PATINDEX
  BoundExpr FnCharindex(Call& call) {
    Need(call.e, 2, call.f == "CHARINDEX" ? 3 : 2);
    call.BindArgs();
    std::string sql = call.f == "CHARINDEX" ? "vcharindex(" + AsString(call.a[0]) + ", " + AsString(call.a[1]) +
                                             (call.a.size() > 2 ? ", " + call.IntArg(call.a[2]) : std::string()) + ")"
                                       : "vpatindex(" + AsString(call.a[0]) + ", " + AsString(call.a[1]) + ")";
    return call.Finish(sql, MakeType(call.a[1].type.length == kMaxLength ? SqlType::BigInt : SqlType::Int), call.AnyNullable());
  }

  // REPLICATE
  BoundExpr FnReplicate(Call& call) {
    Need(call.e, 2, 2);
    call.BindArgs();
    TypeDesc t = call.StrType(call.a[0]);
    return call.Finish("vreplicate(" + AsString(call.a[0]) + ", " + call.IntArg(call.a[1]) + ")",
                  VarcharOf(t.length == kMaxLength ? -1 : IsUnicodeType(t.type) ? 4000 : 8000, IsUnicodeType(t.type)), call.AnyNullable());
  }

  // STUFF
  BoundExpr FnStuff(Call& call) {
    Need(call.e, 4, 4);
    call.BindArgs();
    TypeDesc t = call.StrType(call.a[0]);
    return call.Finish("vstuff(" + AsString(call.a[0]) + ", " + call.IntArg(call.a[1]) + ", " + call.IntArg(call.a[2]) + ", " + AsString(call.a[3]) + ")",
                  VarcharOf(t.length == kMaxLength ? -1 : IsUnicodeType(t.type) ? 4000 : 8000, IsUnicodeType(t.type)), true);
  }

  // SPACE
  BoundExpr FnSpace(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    return call.Finish("vspace(" + call.IntArg(call.a[0]) + ")", MakeType(SqlType::VarChar, 8000), true);
  }

  // CONCAT
  BoundExpr FnConcat(Call& call) {
    if (call.e.args.size() < 2) throw Err(189, "The concat function requires 2 to 254 arguments.", ErrorScope::Batch, 15);
    call.BindArgs();
    bool uni = false;
    std::int32_t total = 0;
    std::string sql = "vconcat(";
    for (std::size_t i = 0; i < call.a.size(); ++i) {
      uni = uni || IsUnicodeType(call.a[i].type.type);
      std::int32_t l = CharLen(call.a[i].type);
      total = total < 0 || l < 0 ? -1 : total + l;
      sql += (i ? ", " : "") + AsString(call.a[i]);
    }
    return call.Finish(sql + ")", VarcharOf(total, uni), false);
  }

  // CHAR, NCHAR
  BoundExpr FnChar(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    return call.Finish("vchar(" + call.IntArg(call.a[0]) + ", " + (call.f == "NCHAR" ? "1" : "0") + ")",
                  MakeType(call.f == "NCHAR" ? SqlType::NChar : SqlType::Char, 1), true);
  }

  // ASCII, UNICODE
  BoundExpr FnAscii(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    return call.Finish("vascii(" + AsString(call.a[0]) + ")", MakeType(SqlType::Int), true);
  }

  // QUOTENAME
  BoundExpr FnQuotename(Call& call) {
    Need(call.e, 1, 2);
    call.BindArgs();
    return call.Finish("vquotename(" + AsString(call.a[0]) + (call.a.size() > 1 ? ", " + AsString(call.a[1]) : std::string()) + ")",
                  MakeType(SqlType::NVarChar, 258), true);
  }

  // STR
  BoundExpr FnStr(Call& call) {
    Need(call.e, 1, 3);
    call.BindArgs();
    std::int32_t len = 10;
    if (call.a.size() > 1 && call.a[1].constant && call.a[1].constant->k == Cell::K::Int) len = static_cast<std::int32_t>(call.a[1].constant->i);
    int dec = 0;
    if (call.a.size() > 2 && call.a[2].constant && call.a[2].constant->k == Cell::K::Int) dec = static_cast<int>(call.a[2].constant->i);
    std::string num = "vround(" + Converted(call.a[0], MakeType(SqlType::Float), ConvertMode::Implicit) + ", " +
                      std::to_string(dec) + ", " + std::to_string(TypeCode(MakeType(SqlType::Float))) + ", 0)";
    std::string txt = "printf('%" + std::to_string(len) + "." + std::to_string(dec) + "f', " + num + ")";
    return call.Finish("CASE WHEN length(" + txt + ") > " + std::to_string(len) + " THEN vreplicate('*', " +
                      std::to_string(len) + ") ELSE " + txt + " END",
                  MakeType(SqlType::VarChar, len), true);
  }

  // ISNULL
  BoundExpr FnIsnull(Call& call) {
    Need(call.e, 2, 2);
    call.BindArgs();
    TypeDesc t = call.a[0].nullLiteral ? call.a[1].type : call.a[0].type;
    return call.Finish("ifnull(" + call.a[0].sql + ", " + Converted(call.a[1], t, ConvertMode::Implicit) + ")", t,
                  call.a[0].nullable && call.a[1].nullable);
  }

  // COALESCE
  BoundExpr FnCoalesce(Call& call) {
    if (call.e.args.size() < 2) throw Err(189, "The coalesce function requires 2 to 2 arguments.", ErrorScope::Batch, 15);
    call.BindArgs();
    TypeDesc t = CommonType(call.a);
    std::string sql = "coalesce(";
    bool nullable = true;
    for (std::size_t i = 0; i < call.a.size(); ++i) {
      sql += (i ? ", " : "") + Converted(call.a[i], t, ConvertMode::Implicit);
      if (!call.a[i].nullable) nullable = false;
    }
    return call.Finish(sql + ")", t, nullable);
  }

  // NULLIF
  BoundExpr FnNullif(Call& call) {
    Need(call.e, 2, 2);
    call.BindArgs();
    BoundExpr c = Compare(call.a[0], "=", call.a[1]);
    return call.Finish("CASE WHEN " + c.sql + " THEN NULL ELSE " + call.a[0].sql + " END", call.a[0].type, true);
  }

  // IIF
  BoundExpr FnIif(Call& call) {
    Need(call.e, 3, 3);
    BoundExpr c = Predicate(call.e.args[0], call.scope);
    call.a.push_back(Value(call.e.args[1], call.scope));
    call.a.push_back(Value(call.e.args[2], call.scope));
    TypeDesc t = CommonType(call.a);
    Merge(call.r, c);
    return call.Finish("CASE WHEN " + c.sql + " THEN " + Converted(call.a[0], t, ConvertMode::Implicit) + " ELSE " +
                      Converted(call.a[1], t, ConvertMode::Implicit) + " END",
                  t, call.a[0].nullable || call.a[1].nullable);
  }

  // ISNUMERIC
  BoundExpr FnIsnumeric(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    return call.Finish("visnumeric(" + call.a[0].sql + ")", MakeType(SqlType::Int), false);
  }

  // GETDATE, GETUTCDATE, SYSDATETIME, SYSUTCDATETIME, SYSDATETIMEOFFSET, CURRENT_TIMESTAMP
  BoundExpr FnGetdate(Call& call) {
    Need(call.e, 0, 0);
    int kind = call.f == "GETDATE" || call.f == "CURRENT_TIMESTAMP" ? 0 : call.f == "SYSDATETIME" ? 1 : call.f == "GETUTCDATE" ? 2 : call.f == "SYSUTCDATETIME" ? 3 : 4;
    TypeDesc t = kind == 0 || kind == 2 ? MakeType(SqlType::DateTime) : kind == 4 ? MakeType(SqlType::DateTimeOffset, 0, 0, 7) : MakeType(SqlType::DateTime2, 0, 0, 7);
    return call.Finish("vnow(" + std::to_string(kind) + ")", t, false);
  }

  // DATEADD
  BoundExpr FnDateadd(Call& call) {
    Need(call.e, 3, 3);
    std::string part = PartName(call.e.args[0]);
    call.a.push_back(Value(call.e.args[1], call.scope));
    call.a.push_back(Value(call.e.args[2], call.scope));
    TypeDesc t = IsDateType(call.a[1].type.type) ? call.a[1].type : MakeType(SqlType::DateTime);
    return call.Finish("vdateadd(" + Param(Cell::Text(part)) + ", " + call.IntArg(call.a[0]) + ", " + DateArg(call.a[1], t) + ", " +
                      std::to_string(TypeCode(t)) + ")",
                  t, call.AnyNullable());
  }

  // DATEDIFF, DATEDIFF_BIG
  BoundExpr FnDatediff(Call& call) {
    Need(call.e, 3, 3);
    std::string part = PartName(call.e.args[0]);
    call.a.push_back(Value(call.e.args[1], call.scope));
    call.a.push_back(Value(call.e.args[2], call.scope));
    TypeDesc t = MakeType(SqlType::DateTime2, 0, 0, 7);
    return call.Finish("vdatediff(" + Param(Cell::Text(part)) + ", " + DateArg(call.a[0], t) + ", " + DateArg(call.a[1], t) + ", " +
                      (call.f == "DATEDIFF_BIG" ? "1" : "0") + ")",
                  MakeType(call.f == "DATEDIFF_BIG" ? SqlType::BigInt : SqlType::Int), call.AnyNullable());
  }

  // DATEPART, DATENAME
  BoundExpr FnDatepart(Call& call) {
    Need(call.e, 2, 2);
    std::string part = PartName(call.e.args[0]);
    call.a.push_back(Value(call.e.args[1], call.scope));
    TypeDesc t = IsDateType(call.a[0].type.type) ? call.a[0].type : MakeType(SqlType::DateTime2, 0, 0, 7);
    return call.Finish(std::string(call.f == "DATEPART" ? "vdatepart(" : "vdatename(") + Param(Cell::Text(part)) + ", " +
                      DateArg(call.a[0], t) + ")",
                  call.f == "DATEPART" ? MakeType(SqlType::Int) : MakeType(SqlType::NVarChar, 30), call.AnyNullable());
  }

  // YEAR, MONTH, DAY
  BoundExpr FnYear(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    TypeDesc t = IsDateType(call.a[0].type.type) ? call.a[0].type : MakeType(SqlType::DateTime);
    return call.Finish("vdatepart('" + call.f + "', " + DateArg(call.a[0], t) + ")", MakeType(SqlType::Int), call.AnyNullable());
  }

  // EOMONTH
  BoundExpr FnEomonth(Call& call) {
    Need(call.e, 1, 2);
    call.BindArgs();
    TypeDesc t = IsDateType(call.a[0].type.type) ? call.a[0].type : MakeType(SqlType::DateTime2, 0, 0, 7);
    return call.Finish("veomonth(" + DateArg(call.a[0], t) + ", " + (call.a.size() > 1 ? call.IntArg(call.a[1]) : std::string("0")) + ")",
                  MakeType(SqlType::Date), call.AnyNullable());
  }

  // DATEFROMPARTS
  BoundExpr FnDatefromparts(Call& call) {
    Need(call.e, 3, 3);
    call.BindArgs();
    return call.Finish("vdatefromparts(" + call.IntArg(call.a[0]) + ", " + call.IntArg(call.a[1]) + ", " + call.IntArg(call.a[2]) + ")",
                  MakeType(SqlType::Date), call.AnyNullable());
  }

  // ABS
  BoundExpr FnAbs(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    TypeDesc t = IsStringType(call.a[0].type.type) ? MakeType(SqlType::Float) : call.a[0].type;
    return call.Finish("vabs(" + Converted(call.a[0], t, ConvertMode::Implicit) + ")", t, call.AnyNullable());
  }

  // SIGN
  BoundExpr FnSign(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    TypeDesc t = call.a[0].type;
    if (IsExactNumeric(t.type)) t = MakeType(SqlType::Decimal, 0, 38, 0);
    return call.Finish("vsign(" + call.a[0].sql + ", 0)", t, call.AnyNullable());
  }

  // ROUND
  BoundExpr FnRound(Call& call) {
    Need(call.e, 2, 3);
    call.BindArgs();
    TypeDesc t = call.a[0].type;
    if (IsStringType(t.type)) t = MakeType(SqlType::Float);
    if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) t.precision = static_cast<std::uint8_t>(std::min(38, t.precision + 1));
    std::string trunc = call.a.size() > 2 ? "(" + call.IntArg(call.a[2]) + " <> 0)" : "0";
    return call.Finish("vround(" + Converted(call.a[0], t, ConvertMode::Implicit) + ", " + call.IntArg(call.a[1]) + ", " +
                      std::to_string(TypeCode(t)) + ", " + trunc + ")",
                  t, call.AnyNullable());
  }

  // FLOOR, CEILING
  BoundExpr FnFloor(Call& call) {
    Need(call.e, 1, 1);
    call.BindArgs();
    TypeDesc t = call.a[0].type;
    if (IsStringType(t.type)) t = MakeType(SqlType::Float);
    if (t.type == SqlType::Decimal || t.type == SqlType::Numeric) t.scale = 0;
    int outScale = t.type == SqlType::Money || t.type == SqlType::SmallMoney ? 4 : 0;
    return call.Finish("vfloorceil(" + Converted(call.a[0], IsStringType(call.a[0].type.type) ? t : call.a[0].type, ConvertMode::Implicit) + ", " +
                      (call.f == "CEILING" ? "1" : "0") + ", " + std::to_string(outScale) + ")",
                  t, call.AnyNullable());
  }

  // POWER, SQRT, EXP, LOG, LOG10, PI, SQUARE, SIN, COS, TAN, ASIN, ACOS, ATAN, ATN2, RAND, DEGREES, RADIANS
  BoundExpr FnPower(Call& call) {
    call.BindArgs();
    std::string sql = "vmath('" + call.f + "'";
    for (auto& x : call.a) sql += ", " + Converted(x, MakeType(SqlType::Float), ConvertMode::Implicit);
    TypeDesc t = MakeType(SqlType::Float);
    if (call.f == "POWER" && !call.a.empty() && call.a[0].type.type != SqlType::Float && call.a[0].type.type != SqlType::Real) {
      // POWER keeps the type of its first argument
      t = IsExactNumeric(call.a[0].type.type) ? MakeType(SqlType::Decimal, 0, 38, call.a[0].type.scale) : IsIntegerType(call.a[0].type.type) ? call.a[0].type : t;
      sql += ")";
      if (t.type != SqlType::Float) return call.Finish("vcast(" + sql + ", " + std::to_string(TypeCode(MakeType(SqlType::Float))) + ", " + std::to_string(TypeCode(t)) + ")", t, call.AnyNullable());
      return call.Finish(sql, t, call.AnyNullable());
    }
    return call.Finish(sql + ")", t, call.AnyNullable() || call.f == "LOG");
  }

  // NEWID
  BoundExpr FnNewid(Call& call) {
    Need(call.e, 0, 0);
    return call.Finish("vnewid()", MakeType(SqlType::UniqueIdentifier), false);
  }

  // Session and catalog functions: evaluated by the session on constant arguments.
  BoundExpr SessionFunction(Call& call) {
    call.BindArgs();
    if ((call.f == "SCHEMA_NAME" || call.f == "USER_NAME") && call.a.size() <= 1) {
      // The fixed schemas (and their owning users) of every database, as sys.schemas lists them.
      if (call.a.empty()) return call.Finish("'dbo'", MakeType(SqlType::NVarChar, 128), false);
      return call.Finish("(CASE " + call.a[0].sql +
                             " WHEN 1 THEN 'dbo' WHEN 2 THEN 'guest' WHEN 3 THEN 'INFORMATION_SCHEMA' WHEN 4 THEN 'sys' END)",
                         MakeType(SqlType::NVarChar, 128), true);
    }
    if ((call.f == "OBJECTPROPERTY" || call.f == "OBJECT_NAME") && !call.a.empty() && !call.a[0].constant) {
      // per row: look the id up in the current database's catalog
      std::string objects = QuoteIdent(host.CurrentDbSchema()) + ".__vorn_objects o WHERE o.id = " + call.a[0].sql;
      if (call.f == "OBJECT_NAME") return call.Finish("(SELECT o.name FROM " + objects + ")", MakeType(SqlType::NVarChar, 128), true);
      if (call.a.size() < 2 || !call.a[1].constant) throw Err(195, "'" + call.f + "' is not a recognized built-in function name.", ErrorScope::Batch, 15);
      std::string prop = Lower(Convert(*call.a[1].constant, call.a[1].type, MakeType(SqlType::NVarChar, 200)).s);
      std::string test = prop == "isusertable" || prop == "istable" ? "o.type = 'U'"
                         : prop == "isview" ? "o.type = 'V'"
                         : prop == "isprocedure" ? "o.type = 'P'"
                         : prop == "isprimarykey" ? "o.type = 'PK'"
                         : prop == "isforeignkey" ? "o.type = 'F'"
                         : prop == "isconstraint" ? "o.type IN ('PK', 'UQ', 'F', 'C', 'D')"
                         : prop == "tablehasidentity" ? "o.type = 'U' AND o.ident_seed IS NOT NULL"
                         : prop == "ownerid" || prop == "schemaid" ? "1"
                         : "0";
      return call.Finish("(SELECT CASE WHEN " + test + " THEN 1 ELSE 0 END FROM " + objects + ")", MakeType(SqlType::Int), true);
    }
    std::vector<Cell> cargs;
    for (auto& x : call.a) {
      if (!x.constant) throw Err(195, "'" + call.f + "' is not a recognized built-in function name.", ErrorScope::Batch, 15);
      cargs.push_back(x.type.type == SqlType::Int || IsIntegerType(x.type.type) ? *x.constant
                                                                               : Convert(*x.constant, x.type, MakeType(SqlType::NVarChar, kMaxLength)));
    }
    Cell v;
    TypeDesc t;
    if (!host.SessionValue(call.f + "()", cargs, v, t))
      throw Err(195, "'" + call.f + "' is not a recognized built-in function name.", ErrorScope::Batch, 15);
    BoundExpr c = Const(v, t);
    c.nullable = true;
    return c;
  }

  std::string DateArg(const BoundExpr& x, const TypeDesc& t) {
    if (IsDateType(x.type.type) || x.nullLiteral) return x.sql;
    return Converted(x, t, ConvertMode::Implicit);
  }

  // terms[from, to) joined by OR as a balanced tree, so that a long IN list
  // stays within SQLite's expression depth (a flat chain nests once per term).
  static std::string BalancedOr(const std::vector<std::string>& terms, std::size_t from, std::size_t to) {
    if (to - from == 1) return terms[from];
    std::size_t mid = from + (to - from) / 2;
    return "(" + BalancedOr(terms, from, mid) + " OR " + BalancedOr(terms, mid, to) + ")";
  }

  // ---- queries ----

  BoundQuery SubQuery(const SelectStmt& s, Scope* outer, bool oneColumn) {
    BoundQuery q = Select(s, outer, false);
    if (oneColumn && q.columns.size() != 1)
      throw Err(116, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.");
    return q;
  }

  void AddSource(Scope* scope, Source src, const std::string& display) {
    for (const auto& s : scope->sources)
      if (ICase(s.name, src.name)) {
        throw Err(1013, "The objects \"" + display + "\" and \"" + s.name +
                            "\" in the FROM clause have the same exposed names. Use correlation names to distinguish them.");
      }
    scope->sources.push_back(std::move(src));
  }

  std::string TableSource(const TableRef& t, Scope* scope, std::vector<Source*>* added) {
    switch (t.k) {
      case TableRef::K::Named: {
        Source src;
        src.sqlAlias = "s" + std::to_string(++aliasCounter);
        src.tableName = t.name.Object();
        src.name = t.alias.empty() ? t.name.Object() : t.alias;
        src.aliased = !t.alias.empty();
        std::string sql;
        if (const TableInfo* ti = host.LookupTable(t.name)) {
          if (ti->type == 'V') {
            // a view: its stored SELECT, bound now
            if (viewNesting >= kMaxViewNesting)
              throw Err(217, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
            auto stmts = ParseExpressionSelect(ti->definition);
            struct Nested {
              int& n;
              ~Nested() { --n; }
            } nested{++viewNesting};
            BoundQuery q = Select(*stmts, nullptr, false);
            src.columns = q.columns;
            for (auto& c : src.columns) c.fromTable = false;
            sql = "(" + WrapColumns(q) + ") AS " + QuoteIdent(src.sqlAlias);
          } else {
            src.table = ti;
            sql = ti->QualifiedStoreName() + " AS " + QuoteIdent(src.sqlAlias);
          }
        } else if (auto vt = host.LookupVirtual(t.name)) {
          src.columns = vt->columns;
          src.tableVariable = vt->tableVariable;
          BoundQuery q;
          q.sql = vt->sql;
          q.columns = vt->columns;
          sql = "(" + WrapColumns(q, vt->tableVariable) + ") AS " + QuoteIdent(src.sqlAlias);
        } else {
          throw Err(208, "Invalid object name '" + t.name.Text() + "'.");
        }
        AddSource(scope, std::move(src), t.name.Text());
        if (added) added->push_back(&scope->sources.back());
        return sql;
      }
      case TableRef::K::Derived: {
        BoundQuery q = Select(*t.select, nullptr, false);
        Source src;
        src.sqlAlias = "s" + std::to_string(++aliasCounter);
        src.name = t.alias;
        src.tableName = t.alias;
        src.aliased = true;
        src.columns = q.columns;
        if (!t.columnAliases.empty()) {
          if (t.columnAliases.size() != q.columns.size())
            throw Err(8158, "'" + t.alias + "' has more columns than were specified in the column list.");
          for (std::size_t i = 0; i < q.columns.size(); ++i) src.columns[i].name = t.columnAliases[i];
        }
        for (std::size_t i = 0; i < src.columns.size(); ++i) {
          if (src.columns[i].name.empty())
            throw Err(8155, "No column name was specified for column " + std::to_string(i + 1) + " of '" + t.alias + "'.");
          src.columns[i].fromTable = false;
        }
        std::string sql = "(" + WrapColumns(q) + ") AS " + QuoteIdent(src.sqlAlias);
        AddSource(scope, std::move(src), t.alias);
        if (added) added->push_back(&scope->sources.back());
        return sql;
      }
      case TableRef::K::Join: {
        std::vector<Source*> left, right;
        std::string l = TableSource(*t.left, scope, &left);
        std::size_t before = scope->sources.size();
        std::string rsql = TableSource(*t.right, scope, &right);
        // A join on the right keeps its own ON clauses: "a JOIN (b JOIN c ON p) ON q".
        if (t.right->k == TableRef::K::Join) rsql = "(" + rsql + ")";
        // pointers into the vector may move: mark by index
        std::size_t leftCount = before;
        if (t.joinType == "LEFT" || t.joinType == "FULL")
          for (std::size_t i = before; i < scope->sources.size(); ++i) scope->sources[i].outerNullable = true;
        if (t.joinType == "RIGHT" || t.joinType == "FULL")
          for (std::size_t i = 0; i < leftCount; ++i) scope->sources[i].outerNullable = true;
        std::string sql = l + (t.joinType == "INNER" ? " INNER JOIN " : t.joinType == "CROSS" ? " CROSS JOIN "
                                                                         : " " + t.joinType + " JOIN ") + rsql;
        if (t.on) sql += " ON " + Predicate(t.on, scope).sql;
        if (added) {
          added->clear();
          for (auto& s : scope->sources) added->push_back(&s);
        }
        return sql;
      }
      default: throw SyntaxError("VALUES", true);
    }
  }

  std::shared_ptr<SelectStmt> ParseExpressionSelect(const std::string& text);

  // Names every output column c0..cN so outer queries can refer to them.
  static std::string WrapColumns(const BoundQuery& q, bool rowIndex = false) {
    std::string s = "SELECT ";
    for (std::size_t i = 0; i < q.columns.size(); ++i)
      s += (i ? ", " : "") + QuoteIdent("column" + std::to_string(i + 1)) + " AS " + QuoteIdent("c" + std::to_string(i));
    if (rowIndex) s += ", " + QuoteIdent("column" + std::to_string(q.columns.size() + 1)) + " AS " + kRowIndexColumn;
    return s + " FROM (" + q.sql + ")";
  }

  struct SpecResult {
    std::vector<BoundExpr> items;  // output expressions (hidden keys included)
    std::vector<OutColumn> columns;
    std::string selectList;  // SQL of the select list
    std::string rest;        // FROM ... HAVING
    bool distinct = false;
    bool grouped = false;
    Scope* scope = nullptr;
    std::optional<std::int64_t> top;
    std::vector<std::pair<std::string, std::string>> assignments;
  };

  SpecResult Spec(const QuerySpec& q, Scope* outer, bool allowBrowse) {
    SpecResult r;
    Scope* scope = NewScope(outer);
    r.scope = scope;
    std::string from;
    for (std::size_t i = 0; i < q.from.size(); ++i) {
      std::string s = TableSource(*q.from[i], scope, nullptr);
      from += (i ? ", " : "") + s;
    }
    if (!q.from.empty()) r.rest = " FROM " + from;
    if (q.where) {
      BoundExpr w = Predicate(q.where, scope);
      if (w.aggregate)
        throw Err(147, "An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a select list, and the column being aggregated is an outer reference.");
      r.rest += " WHERE " + w.sql;
    }
    std::set<std::string> groupSql;
    if (!q.groupBy.empty()) {
      r.rest += " GROUP BY ";
      for (std::size_t i = 0; i < q.groupBy.size(); ++i) {
        BoundExpr g = Value(q.groupBy[i], scope);
        std::string gs = g.sql + (IsStringType(g.type.type) ? " COLLATE VCI" : "");
        r.rest += (i ? ", " : "") + gs;
        groupSql.insert(g.sql);
      }
      r.grouped = true;
    }
    if (q.top) {
      BoundExpr t = Value(q.top, scope);
      if (!t.constant) throw SyntaxError("TOP", true);
      Cell c = Convert(*t.constant, t.type, MakeType(SqlType::BigInt));
      if (c.IsNull() || c.i < 0)
        throw Err(1060, "The number of rows provided for a TOP or FETCH clauses row count parameter must be an integer.");
      if (q.topPercent) throw Err(1060, "The number of rows provided for a TOP or FETCH clauses row count parameter must be an integer.");
      r.top = c.i;
    }
    // select list
    for (const auto& it : q.items) {
      if (it.star) {
        bool any = false;
        for (auto& src : scope->sources) {
          if (!it.starQualifier.empty() && !(ICase(it.starQualifier.back(), src.name) ||
                                             (!src.aliased && ICase(it.starQualifier.back(), src.tableName))))
            continue;
          any = true;
          std::size_t n = src.table ? src.table->columns.size() : src.columns.size();
          for (std::size_t c = 0; c < n; ++c) {
            Expr ref;
            ref.k = Expr::K::Column;
            ref.names = {src.sqlAlias.empty() ? src.name : src.name,
                         src.table ? src.table->columns[c].name : src.columns[c].name};
            BoundExpr b;
            std::string prefix = QuoteIdent(src.sqlAlias) + ".";
            if (src.table) {
              const ColumnInfo& ci = src.table->columns[c];
              b.sql = prefix + QuoteIdent(ci.name);
              b.type = ci.type;
              b.nullable = ci.nullable || src.outerNullable;
              b.table = src.table;
              b.column = static_cast<int>(c);
              b.name = ci.name;
              b.bareColumn = src.name + "." + ci.name;
            } else {
              b.sql = prefix + QuoteIdent("c" + std::to_string(c));
              b.type = src.columns[c].type;
              b.nullable = src.columns[c].nullable || src.outerNullable;
              b.name = src.columns[c].name;
              b.bareColumn = src.name + "." + b.name;
            }
            r.items.push_back(b);
          }
        }
        if (!any) {
          if (scope->sources.empty()) throw Err(263, "Must specify table to select from.");
          std::string q2;
          for (std::size_t i = 0; i < it.starQualifier.size(); ++i) q2 += (i ? "." : "") + it.starQualifier[i];
          throw Err(4104, "The multi-part identifier \"" + q2 + "\" could not be bound.");
        }
        continue;
      }
      BoundExpr b = Value(it.expr, scope);
      if (!it.alias.empty()) b.name = it.alias;
      if (!it.assignVar.empty()) r.assignments.emplace_back(it.assignVar, it.assignOp);
      r.items.push_back(b);
    }
    if (!r.assignments.empty() && r.assignments.size() != r.items.size())
      throw Err(141, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.", ErrorScope::Batch, 15);
    bool anyAgg = false;
    for (auto& b : r.items) anyAgg = anyAgg || b.aggregate;
    if (q.having) {
      BoundExpr h = Predicate(q.having, scope);
      r.rest += " HAVING " + h.sql;
      anyAgg = true;
    }
    if (r.grouped || anyAgg) {
      for (auto& b : r.items) {
        if (b.bareColumn.empty() || groupSql.count(b.sql)) continue;
        bool allGrouped = !b.bareSqls.empty();
        for (const auto& c : b.bareSqls) allGrouped = allGrouped && groupSql.count(c) > 0;
        if (allGrouped) continue;
        throw Err(8120, "Column '" + b.bareColumn + "' is invalid in the select list because it is not contained in " +
                            std::string(r.grouped ? "either an aggregate function or the GROUP BY clause."
                                                  : "either an aggregate function or the GROUP BY clause."));
      }
    }
    r.distinct = q.distinct;
    // browse mode: append the key columns the select list lacks
    if (allowBrowse && opt.browseMode && scope->sources.size() == 1 && scope->sources[0].table && !r.grouped &&
        !anyAgg && !q.distinct && r.assignments.empty()) {
      const TableInfo* ti = scope->sources[0].table;
      if (const KeyInfo* pk = ti->PrimaryKey()) {
        for (const auto& kc : pk->columns) {
          int idx = ti->FindColumn(kc);
          bool present = false;
          for (auto& b : r.items)
            if (b.table == ti && b.column == idx) present = true;
          if (present || idx < 0) continue;
          const ColumnInfo& ci = ti->columns[static_cast<std::size_t>(idx)];
          BoundExpr b;
          b.sql = QuoteIdent(scope->sources[0].sqlAlias) + "." + QuoteIdent(ci.name);
          b.type = ci.type;
          b.nullable = ci.nullable;
          b.table = ti;
          b.column = idx;
          b.name = ci.name;
          r.items.push_back(b);
          r.columns.resize(r.items.size() - 1);
          OutColumn oc;
          oc.hidden = true;
          r.columns.push_back(oc);
        }
      }
    }
    r.columns.resize(r.items.size());
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      const BoundExpr& b = r.items[i];
      OutColumn& oc = r.columns[i];
      oc.name = b.name;
      oc.type = b.type;
      oc.nullable = b.nullable;
      if (b.table && b.column >= 0) {
        const ColumnInfo& ci = b.table->columns[static_cast<std::size_t>(b.column)];
        oc.fromTable = true;
        oc.identity = ci.identity;
        oc.computed = !ci.computedSql.empty();
        oc.baseTable = b.table->DisplayName();
        oc.baseColumn = ci.name;
        if (const KeyInfo* pk = b.table->PrimaryKey())
          for (const auto& kc : pk->columns)
            if (ICase(kc, ci.name)) oc.key = true;
      }
      r.selectList += (i ? ", " : "") + b.sql;
    }
    return r;
  }

  BoundQuery Select(const SelectStmt& s, Scope* outer, bool top) {
    BoundQuery out;
    if (s.first.nested && s.rest.empty() && s.orderBy.empty()) return Select(*s.first.nested, outer, top);
    bool single = s.rest.empty() && !s.first.nested;
    std::vector<SpecResult> parts;
    auto bindSpec = [&](const QuerySpec& q) {
      if (q.nested) {
        BoundQuery inner = Select(*q.nested, outer, false);
        SpecResult r;
        r.columns = inner.columns;
        r.selectList = "*";
        r.rest = " FROM (" + inner.sql + ")";
        for (auto& c : inner.columns) {
          BoundExpr b;
          b.type = c.type;
          b.nullable = c.nullable;
          b.name = c.name;
          r.items.push_back(b);
        }
        return r;
      }
      return Spec(q, outer, top && single);
    };
    parts.push_back(bindSpec(s.first));
    for (const auto& op : s.rest) {
      parts.push_back(bindSpec(op.spec));
      if (parts.back().items.size() != parts[0].items.size())
        throw Err(205, "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of expressions in their target lists.");
    }
    SpecResult& first = parts[0];
    out.assignments = first.assignments;
    if (!single && !first.assignments.empty())
      throw Err(141, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.", ErrorScope::Batch, 15);
    if (single) {
      out.columns = first.columns;
      std::string list;
      for (std::size_t i = 0; i < first.items.size(); ++i)
        list += (i ? ", " : "") + (first.selectList == "*" ? QuoteIdent("column" + std::to_string(i + 1)) : first.items[i].sql) +
                " AS " + QuoteIdent("column" + std::to_string(i + 1));
      if (opt.textPointers && top && !first.distinct && first.selectList != "*") {
        // Each text, ntext and image value of a table's row travels with that row's text
        // pointer: its rowid follows the select list.
        int extra = static_cast<int>(first.items.size());
        for (std::size_t i = 0; i < first.items.size(); ++i) {
          const BoundExpr& b = first.items[i];
          SqlType t = b.type.type;
          if ((t != SqlType::Text && t != SqlType::NText && t != SqlType::Image) || !b.table || b.column < 0 ||
              b.table->type != 'U')
            continue;
          OutColumn& oc = out.columns[i];
          oc.textObject = b.table->id;
          oc.textColumn = static_cast<std::uint16_t>(b.column + 1);
          oc.rowidColumn = extra++;
          list += ", " + RowidOf(b);
        }
      }
      std::string sql = std::string("SELECT ") + (first.distinct ? "DISTINCT " : "") + list + first.rest;
      // ORDER BY
      std::string order;
      for (std::size_t i = 0; i < s.orderBy.size(); ++i) {
        const auto& o = s.orderBy[i];
        std::string term;
        TypeDesc t;
        int ordinal = 0;
        if (o.expr->k == Expr::K::Literal && o.expr->lit == LitKind::Integer) {
          int n = std::stoi(o.expr->text);
          if (n < 1 || n > static_cast<int>(first.columns.size()))
            throw Err(108, "The ORDER BY position number " + o.expr->text + " is out of range of the number of items in the select list.", ErrorScope::Batch, 15);
          ordinal = n;
        } else if (o.expr->k == Expr::K::Column && o.expr->names.size() == 1) {
          for (std::size_t c = 0; c < first.columns.size(); ++c)
            if (!first.columns[c].hidden && ICase(first.columns[c].name, o.expr->names[0])) {
              ordinal = static_cast<int>(c) + 1;
              break;
            }
        }
        if (ordinal) {
          t = first.columns[static_cast<std::size_t>(ordinal - 1)].type;
          term = std::to_string(ordinal);
          if (first.columns[static_cast<std::size_t>(ordinal - 1)].fromTable) out.orderBy.push_back(static_cast<std::uint16_t>(ordinal));
        } else {
          if (first.distinct) {
            BoundExpr b = Value(o.expr, first.scope);
            bool found = false;
            for (std::size_t c = 0; c < first.items.size(); ++c)
              if (first.items[c].sql == b.sql) found = true;
            if (!found)
              throw Err(145, "ORDER BY items must appear in the select list if SELECT DISTINCT is specified.", ErrorScope::Batch, 15);
          }
          BoundExpr b = Value(o.expr, first.scope);
          term = b.sql;
          t = b.type;
          for (std::size_t c = 0; c < first.items.size(); ++c)
            if (first.items[c].sql == b.sql && first.columns[c].fromTable) out.orderBy.push_back(static_cast<std::uint16_t>(c + 1));
        }
        if (IsStringType(t.type)) term += " COLLATE VCI";
        else if (IsExactNumeric(t.type)) term += " COLLATE VDEC";
        order += (i ? ", " : "") + term + (o.desc ? " DESC" : "");
      }
      if (!order.empty()) sql += " ORDER BY " + order;
      std::optional<std::int64_t> limit = first.top;
      if (s.offset) {
        BoundExpr off = Value(s.offset, first.scope);
        std::string fetch = "-1";
        if (s.fetch) fetch = Value(s.fetch, first.scope).sql;
        sql += " LIMIT " + fetch + " OFFSET " + off.sql;
      } else if (limit) {
        sql += " LIMIT " + std::to_string(*limit);
      }
      out.top = limit;
      // SQLite names result columns itself; the outer wrappers refer to them as column1.. so alias here.
      out.sql = sql;
      return out;
    }
    // set operations: common types per column
    std::size_t n = first.items.size();
    std::vector<TypeDesc> types(n);
    std::vector<bool> nullable(n, false);
    for (std::size_t c = 0; c < n; ++c) {
      std::vector<BoundExpr> col;
      for (auto& p : parts) {
        col.push_back(p.items[c]);
        if (p.items[c].nullable) nullable[c] = true;
      }
      types[c] = CommonType(col);
    }
    std::string sql;
    for (std::size_t pi = 0; pi < parts.size(); ++pi) {
      SpecResult& p = parts[pi];
      if (pi) sql += " " + (pi - 1 < s.rest.size() ? s.rest[pi - 1].op : std::string("UNION")) + " ";
      std::string list;
      for (std::size_t c = 0; c < n; ++c) {
        std::string e = p.selectList == "*" ? QuoteIdent("column" + std::to_string(c + 1)) : p.items[c].sql;
        BoundExpr tmp = p.items[c];
        tmp.sql = e;
        std::string conv = NeedsConvert(tmp.type, types[c]) || tmp.type.type != types[c].type
                               ? Converted(tmp, types[c], ConvertMode::Implicit) : e;
        if (tmp.nullLiteral) conv = "NULL";
        list += (c ? ", " : "") + conv + " AS " + QuoteIdent("column" + std::to_string(c + 1));
      }
      std::string part = std::string("SELECT ") + (p.distinct ? "DISTINCT " : "") + list + p.rest;
      if (p.top) part = "SELECT * FROM (" + part + " LIMIT " + std::to_string(*p.top) + ")";
      sql += part;
    }
    out.columns = first.columns;
    for (std::size_t c = 0; c < n; ++c) {
      out.columns[c].type = types[c];
      out.columns[c].nullable = nullable[c];
      out.columns[c].fromTable = false;
      out.columns[c].identity = false;
    }
    std::string order;
    for (std::size_t i = 0; i < s.orderBy.size(); ++i) {
      const auto& o = s.orderBy[i];
      int ordinal = 0;
      if (o.expr->k == Expr::K::Literal && o.expr->lit == LitKind::Integer) ordinal = std::stoi(o.expr->text);
      else if (o.expr->k == Expr::K::Column)
        for (std::size_t c = 0; c < n; ++c)
          if (ICase(out.columns[c].name, o.expr->names.back())) {
            ordinal = static_cast<int>(c) + 1;
            break;
          }
      if (ordinal < 1 || ordinal > static_cast<int>(n))
        throw Err(104, "ORDER BY items must appear in the select list if the statement contains a UNION, INTERSECT or EXCEPT operator.", ErrorScope::Batch, 15);
      std::string term = std::to_string(ordinal);
      const TypeDesc& t = types[static_cast<std::size_t>(ordinal - 1)];
      if (IsStringType(t.type)) term += " COLLATE VCI";
      else if (IsExactNumeric(t.type)) term += " COLLATE VDEC";
      order += (i ? ", " : "") + term + (o.desc ? " DESC" : "");
    }
    if (!order.empty()) sql += " ORDER BY " + order;
    out.sql = sql;
    return out;
  }

};

std::shared_ptr<SelectStmt> ParseViewSelect(const std::string& text);

std::shared_ptr<SelectStmt> Binder::Impl::ParseExpressionSelect(const std::string& text) { return ParseViewSelect(text); }

Binder::Binder(BindHost& host, std::vector<Cell>& params, Options options) : impl_(new Impl(host, params, options)) {}
Binder::~Binder() { delete impl_; }

BoundQuery Binder::Query(const SelectStmt& s) { return impl_->Select(s, nullptr, true); }

BoundExpr Binder::Expression(const ExprPtr& e, const TableInfo* table, const std::string& sqlAlias) {
  Scope* scope = impl_->NewScope(nullptr);
  if (table) {
    Source src;
    src.name = table->name;
    src.tableName = table->name;
    src.sqlAlias = sqlAlias;
    src.table = table;
    scope->sources.push_back(src);
  }
  impl_->current = scope;
  return impl_->Bind(e, scope);
}

BoundExpr Binder::Scalar(const ExprPtr& e) {
  Scope* scope = impl_->NewScope(nullptr);
  return impl_->Value(e, scope);
}

std::string Binder::From(const std::vector<TableRefPtr>& from) {
  Scope* scope = impl_->NewScope(nullptr);
  impl_->current = scope;
  std::string sql;
  for (std::size_t i = 0; i < from.size(); ++i) sql += (i ? ", " : "") + impl_->TableSource(*from[i], scope, nullptr);
  return sql;
}

std::string Binder::TargetAlias(const ObjectName& target, const TableInfo*& table, std::string* tableVariable,
                                std::string* aloneSql) {
  Scope* scope = impl_->current;
  if (!scope) {
    scope = impl_->NewScope(nullptr);
    impl_->current = scope;
  }
  auto writable = [&](const Source& s) { return s.table || (tableVariable && s.tableVariable); };
  auto found = [&](const Source& s) {
    table = s.table;
    if (!s.table) *tableVariable = s.tableName;
    return s.sqlAlias;
  };
  // UPDATE alias ... FROM t alias: the target names a source
  if (target.parts.size() == 1)
    for (auto& s : scope->sources)
      if (writable(s) && (ICase(s.name, target.Object()) || (!s.aliased && ICase(s.tableName, target.Object()))))
        return found(s);
  for (auto& s : scope->sources)
    if (writable(s) && ICase(s.tableName, target.Object()) &&
        (target.Schema().empty() || (s.table && ICase(target.Schema(), s.table->schema))))
      return found(s);
  // not in FROM: the target stands alone
  TableRef ref;
  ref.k = TableRef::K::Named;
  ref.name = target;
  std::string sql = impl_->TableSource(ref, scope, nullptr);
  if (aloneSql) *aloneSql = sql;
  const Source& alone = scope->sources.back();
  if (!writable(alone))
    throw Err(4421, "Derived table '" + target.Text() + "' is not updatable because a column of the derived table is derived or constant.");
  return found(alone);
}

BoundExpr Binder::InScope(const ExprPtr& e) {
  if (!impl_->current) impl_->current = impl_->NewScope(nullptr);
  return impl_->Bind(e, impl_->current);
}

std::string Binder::Converted(const BoundExpr& e, const TypeDesc& to, ConvertMode mode) {
  return impl_->Converted(e, to, mode);
}

std::string Binder::Param(const Cell& c) { return impl_->Param(c); }

}  // namespace vornsrv
