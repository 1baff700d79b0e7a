// READTEXT, WRITETEXT and UPDATETEXT: text, ntext and image values reached through their
// text pointers (TextPointerBytes). A pointer names its table, column and row; it stays valid
// while the row exists and the value is not NULL. Offsets and lengths count bytes for text and
// image and characters (UTF-16 code units) for ntext. Writes are ordinary row updates inside a
// statement scope, so locks, the row journal, transactions and rollback apply as to UPDATE.

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "server/engine/session_impl.h"
#include "server/engine/utf8.h"

namespace vornsrv {

namespace {

bool IsTextPointerType(SqlType t) {
  return t == SqlType::Text || t == SqlType::NText || t == SqlType::Image;
}

std::string HexLower(const std::string& b) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// A value as units the offsets count: UTF-16 code units for text and ntext (a text value
// holds single-byte characters only), bytes for image.
std::u16string ToUnits(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n > 1 && i + n <= utf8.size()) {
      cp = c & (0x3F >> (n - 1));
      for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    } else {
      n = 1;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string FromUnits(const std::u16string& u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Edits on either form: image values are bytes, text values units.
struct Units {
  bool bytes = false;
  std::string b;
  std::u16string u;

  static Units Of(const Cell& c, SqlType t) {
    Units x;
    x.bytes = t == SqlType::Image;
    if (x.bytes)
      x.b = c.s;
    else
      x.u = ToUnits(c.s);
    return x;
  }
  std::int64_t Size() const { return static_cast<std::int64_t>(bytes ? b.size() : u.size()); }
  Units Sub(std::int64_t at, std::int64_t n) const {
    Units x;
    x.bytes = bytes;
    if (bytes)
      x.b = b.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
    else
      x.u = u.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
    return x;
  }
  void Replace(std::int64_t at, std::int64_t n, const Units& with) {
    if (bytes)
      b.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(n), with.b);
    else
      u.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(n), with.u);
  }
  Cell ToCell() const { return bytes ? Cell::Blob(b) : Cell::Text(FromUnits(u)); }
};

}  // namespace

SessionImpl::TextRow SessionImpl::ResolveTextPointer(const ObjectName& column,
                                                     const ExprPtr& pointer,
                                                     const char* statement) {
  ObjectName tableName = column;
  std::string colName = tableName.parts.back();
  tableName.parts.pop_back();
  TextRow r;
  r.table = &RequireTable(tableName);
  if (r.table->type != 'U')
    throw SqlError(208, 16, "Invalid object name '" + tableName.Text() + "'.");
  r.column = r.table->FindColumn(colName);
  if (r.column < 0) throw SqlError(207, 16, "Invalid column name '" + colName + "'.");
  const ColumnInfo& ci = r.table->columns[static_cast<std::size_t>(r.column)];
  TypeDesc pt;
  Cell p = Evaluate(pointer, pt);
  const bool bareNull = pointer->k == Expr::K::Literal && pointer->lit == LitKind::Null;
  if (!bareNull &&
      (!IsBinaryType(pt.type) || pt.type == SqlType::Image || pt.type == SqlType::Timestamp))
    throw SqlError(7122, 16, "Invalid text, ntext, or image pointer type. Must be binary(16).");
  if (p.IsNull())
    throw SqlError(7133, 16,
                   std::string("NULL textptr (text, ntext, or image pointer) passed to ") +
                       statement + " function.");
  auto invalid = [&] {
    return SqlError(7123, 16, "Invalid text, ntext, or image pointer value " + HexLower(p.s) + ".");
  };
  if (p.s.size() != kTextPointerSize) throw invalid();
  const auto* b = reinterpret_cast<const std::uint8_t*>(p.s.data());
  std::uint64_t rowid = 0;
  for (std::size_t i = 8; i < kTextPointerSize; ++i) rowid = (rowid << 8) | b[i];
  std::uint8_t mine[kTextPointerSize];
  TextPointerBytes(r.table->id, static_cast<std::uint16_t>(r.column + 1),
                   static_cast<std::int64_t>(rowid), mine);
  if (std::memcmp(mine, b, kTextPointerSize) != 0) {
    // A well-formed pointer of another table or column, or bytes that are no pointer at all.
    if (b[6] == 0 && b[7] == 0 && (b[0] | b[1] | b[2] | b[3]) != 0 &&
        IsTextPointerType(ci.type.type))
      throw SqlError(
          7125, 16,
          "The text, ntext, or image pointer value conflicts with the column name specified.");
    throw invalid();
  }
  if (!IsTextPointerType(ci.type.type))
    throw SqlError(
        7125, 16,
        "The text, ntext, or image pointer value conflicts with the column name specified.");
  r.rowid = static_cast<std::int64_t>(rowid);
  auto rows = RunQuery("SELECT " + QuoteIdent(ci.name) + " FROM " + r.table->QualifiedStoreName() +
                           " WHERE rowid = ?",
                       {Cell::Int(r.rowid)});
  if (rows.empty() || rows[0][0].IsNull()) throw invalid();  // the row is gone or its value NULL
  r.value = rows[0][0];
  return r;
}

void SessionImpl::ReadText(const Stmt& s) {
  TextRow r = ResolveTextPointer(s.table, s.expr, "READTEXT");
  const ColumnInfo& ci = r.table->columns[static_cast<std::size_t>(r.column)];
  auto number = [&](const ExprPtr& e) -> std::int64_t {
    TypeDesc t;
    Cell c = Evaluate(e, t);
    if (t.type != SqlType::TinyInt && t.type != SqlType::SmallInt && t.type != SqlType::Int)
      throw SqlError(
          7104, 16,
          "Offset or size of data type is not valid. Data type must be of type int or smallint.");
    return c.IsNull() ? 0 : c.i;
  };
  std::int64_t offset = number(s.args[0]), size = number(s.args[1]);
  Units data = Units::Of(r.value, ci.type.type);
  const bool wide = ci.type.type == SqlType::NText;
  if (offset < 0 || size < 0 || offset + size > data.Size())
    throw SqlError(7124, 16,
                   "The offset and length specified in the READTEXT statement is greater than the "
                   "actual data length of " +
                       std::to_string(data.Size()) + ".");
  // Size 0 reads 4 KB; SET TEXTSIZE caps what is read (both in bytes).
  std::int64_t capBytes = size == 0 ? 4096 : wide ? size * 2 : size;
  if (textSize_ > 0) capBytes = std::min<std::int64_t>(capBytes, textSize_);
  std::int64_t n = std::min(data.Size() - offset, wide ? capBytes / 2 : capBytes);
  const bool holdLock =
      std::find(s.withOptions.begin(), s.withOptions.end(), "HOLDLOCK") != s.withOptions.end();
  if (holdLock && r.table->dbSchema != "temp") {
    // The value stays shared until the transaction ends: its row by key, or the table.
    auto keys = journal_->RowKeys(r.table->dbSchema, r.table->StoreName(), {r.rowid});
    std::vector<std::pair<std::string, LockMode>> wants;
    std::string table = "T:" + r.table->dbSchema + "." + r.table->StoreName();
    if (!keys)
      wants.emplace_back(table, LockMode::S);
    else {
      wants.emplace_back(table, LockMode::IS);
      for (const auto& k : *keys) wants.emplace_back(k, LockMode::S);
    }
    for (const auto& [res, mode] : wants) {
      if (Locks().TryAcquire(spid_, res, mode, LockHold::Transaction)) continue;
      if (pinned_) {
        AwaitLock(LockConflict{res, mode, LockHold::Transaction});
        continue;
      }
      throw LockConflict{res, mode, LockHold::Transaction};
    }
  }
  ColumnDesc col;
  col.name = ci.name;
  col.type = ci.type;
  col.nullable = true;
  col.expression = true;
  col.textObject = r.table->id;
  col.textColumn = static_cast<std::uint16_t>(r.column + 1);
  FlushDone(true);
  sink_->BrowseMode(false);
  sink_->Columns(std::span<const ColumnDesc>(&col, 1), {});
  if (fmtOnly_) return;
  Value v = ToValue(data.Sub(offset, n).ToCell(), ci.type);
  v.i = r.rowid;
  sink_->Row(std::span<const Value>(&v, 1));
}

void SessionImpl::WriteText(const Stmt& s) {
  InStatementScope([&] {
    TextRow r = ResolveTextPointer(s.table, s.expr, "WRITETEXT");
    const ColumnInfo& ci = r.table->columns[static_cast<std::size_t>(r.column)];
    TypeDesc t;
    Cell data = Evaluate(s.args[0], t);
    StoreText(r, Convert(data, t, ci.type, ConvertMode::Implicit));
  });
}

void SessionImpl::UpdateText(const Stmt& s) {
  InStatementScope([&] {
    TextRow r = ResolveTextPointer(s.table, s.expr, "UPDATETEXT");
    const ColumnInfo& ci = r.table->columns[static_cast<std::size_t>(r.column)];
    Units value = Units::Of(r.value, ci.type.type);
    auto number = [&](const ExprPtr& e, std::optional<std::int64_t>& out) {
      TypeDesc t;
      Cell c = Evaluate(e, t);
      if (c.IsNull()) return;
      if (!IsIntegerType(t.type) || t.type == SqlType::BigInt || t.type == SqlType::Bit)
        throw SqlError(
            7104, 16,
            "Offset or size of data type is not valid. Data type must be of type int or smallint.");
      out = c.i;
    };
    std::optional<std::int64_t> insertOffset, deleteLength;
    number(s.args[0], insertOffset);
    number(s.args[1], deleteLength);
    // NULL offset: append; NULL length: delete to the end.
    std::int64_t at = insertOffset.value_or(value.Size());
    if (at < 0 || at > value.Size())
      throw SqlError(
          7116, 16, "Offset " + std::to_string(at) + " is not in the range of available LOB data.");
    std::int64_t del = deleteLength.value_or(value.Size() - at);
    if (del < 0 || at + del > value.Size())
      throw SqlError(7135, 16,
                     "Deletion length " + std::to_string(del) +
                         " is not in the range of available text, ntext, or image data.");
    Cell inserted;
    TypeDesc insertedType = ci.type;
    if (!s.names.empty()) {
      TextRow src = ResolveTextPointer(s.names[0], s.args[2], "UPDATETEXT");
      inserted = src.value;
      insertedType = src.table->columns[static_cast<std::size_t>(src.column)].type;
    } else if (s.args.size() > 2) {
      inserted = Evaluate(s.args[2], insertedType);
    }
    Units with;
    with.bytes = value.bytes;
    if (!inserted.IsNull())
      with =
          Units::Of(Convert(inserted, insertedType, ci.type, ConvertMode::Implicit), ci.type.type);
    value.Replace(at, del, with);
    StoreText(r, value.ToCell());
  });
}

void SessionImpl::StoreText(const TextRow& r, const Cell& value) {
  const TableInfo& t = *r.table;
  std::string sql = "UPDATE " + t.QualifiedStoreName() + " SET " +
                    QuoteIdent(t.columns[static_cast<std::size_t>(r.column)].name) + " = ?1";
  std::vector<Cell> params{value};
  // A timestamp column changes with every change of its row.
  for (const auto& c : t.columns)
    if (c.type.type == SqlType::Timestamp) {
      std::int64_t v = shared_.rowversion.Next();
      std::string b(8, '\0');
      for (int i = 0; i < 8; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>((v >> ((7 - i) * 8)) & 0xFF);
      params.push_back(Cell::Blob(b));
      sql += ", " + QuoteIdent(c.name) + " = ?" + std::to_string(params.size());
    }
  params.push_back(Cell::Int(r.rowid));
  sql += " WHERE rowid = ?" + std::to_string(params.size());
  auto st = db_->Prepare(sql);
  for (std::size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), params[i]);
  try {
    st->Step();
  } catch (const SqliteError& e) {
    if (e.code == SQLITE_CONSTRAINT) {
      auto row = RunQuery("SELECT * FROM " + t.QualifiedStoreName() + " WHERE rowid = ?",
                          {Cell::Int(r.rowid)});
      throw ConstraintError(e, t, row.empty() ? std::vector<Cell>{} : row[0], "UPDATE");
    }
    throw;
  }
}

}  // namespace vornsrv
