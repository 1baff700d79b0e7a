#pragma once
// Shared pieces of the system procedures that answer with one rowset of
// SQL Server's documented columns (describe_procedures.cpp,
// catalog_procedures.cpp): type facts as the catalog views report them,
// result rows, and binding of the documented arguments.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/engine/session_impl.h"
#include "server/engine/sql_error.h"
#include "server/engine/types.h"

namespace vornsrv::system_rowset {

// ---- type facts ----

inline int DecimalBytes(int precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

inline int TimeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// sys.columns.max_length: bytes; -1 for (max) and xml.
inline int MaxLength(const TypeDesc& t) {
  switch (t.type) {
    case SqlType::Bit: case SqlType::TinyInt: return 1;
    case SqlType::SmallInt: return 2;
    case SqlType::Int: case SqlType::Real: case SqlType::SmallMoney: case SqlType::SmallDateTime: return 4;
    case SqlType::BigInt: case SqlType::Float: case SqlType::Money: case SqlType::DateTime:
    case SqlType::Timestamp: return 8;
    case SqlType::Decimal: case SqlType::Numeric: return DecimalBytes(t.precision);
    case SqlType::Char: case SqlType::VarChar: case SqlType::Binary: case SqlType::VarBinary:
      return t.length == kMaxLength ? -1 : t.length;
    case SqlType::NChar: case SqlType::NVarChar: return t.length == kMaxLength ? -1 : 2 * t.length;
    case SqlType::Text: case SqlType::NText: case SqlType::Image: return 16;
    case SqlType::Date: return 3;
    case SqlType::Time: return TimeBytes(t.scale);
    case SqlType::DateTime2: return TimeBytes(t.scale) + 3;
    case SqlType::DateTimeOffset: return TimeBytes(t.scale) + 5;
    case SqlType::UniqueIdentifier: return 16;
    case SqlType::Xml: return -1;
    case SqlType::SqlVariant: return 8016;
  }
  return 0;
}

inline int Precision(const TypeDesc& t) {
  const int fraction = t.scale > 0 ? t.scale + 1 : 0;
  switch (t.type) {
    case SqlType::Bit: return 1;
    case SqlType::TinyInt: return 3;
    case SqlType::SmallInt: return 5;
    case SqlType::Int: return 10;
    case SqlType::BigInt: return 19;
    case SqlType::Real: return 24;
    case SqlType::Float: return 53;
    case SqlType::Decimal: case SqlType::Numeric: return t.precision;
    case SqlType::Money: return 19;
    case SqlType::SmallMoney: return 10;
    case SqlType::Date: return 10;
    case SqlType::Time: return 8 + fraction;
    case SqlType::DateTime: return 23;
    case SqlType::SmallDateTime: return 16;
    case SqlType::DateTime2: return 19 + fraction;
    case SqlType::DateTimeOffset: return 26 + fraction;
    default: return 0;
  }
}

inline int Scale(const TypeDesc& t) {
  switch (t.type) {
    case SqlType::Decimal: case SqlType::Numeric: case SqlType::Time: case SqlType::DateTime2:
    case SqlType::DateTimeOffset:
      return t.scale;
    case SqlType::DateTime: return 3;
    default: return 0;
  }
}

// The TYPE_INFO type byte SQL Server sends for a column of this type (MS-TDS 2.2.5.4).
inline int TdsTypeId(SqlType t) {
  switch (t) {
    case SqlType::Bit: return 0x68;
    case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt: return 0x26;
    case SqlType::Real: case SqlType::Float: return 0x6D;
    case SqlType::Decimal: return 0x6A;
    case SqlType::Numeric: return 0x6C;
    case SqlType::Money: case SqlType::SmallMoney: return 0x6E;
    case SqlType::Char: return 0xAF;
    case SqlType::VarChar: return 0xA7;
    case SqlType::NChar: return 0xEF;
    case SqlType::NVarChar: return 0xE7;
    case SqlType::Text: return 0x23;
    case SqlType::NText: return 0x63;
    case SqlType::Binary: case SqlType::Timestamp: return 0xAD;
    case SqlType::VarBinary: return 0xA5;
    case SqlType::Image: return 0x22;
    case SqlType::Date: return 0x28;
    case SqlType::Time: return 0x29;
    case SqlType::DateTime: case SqlType::SmallDateTime: return 0x6F;
    case SqlType::DateTime2: return 0x2A;
    case SqlType::DateTimeOffset: return 0x2B;
    case SqlType::UniqueIdentifier: return 0x24;
    case SqlType::Xml: return 0xF1;
    case SqlType::SqlVariant: return 0x62;
  }
  return 0;
}

// The TYPE_INFO length of that column: 0xFFFF for the PLP (max) forms and xml.
inline int TdsLength(const TypeDesc& t) {
  switch (t.type) {
    case SqlType::Text: case SqlType::NText: case SqlType::Image: return 0x7FFFFFFF;
    case SqlType::Xml: return 0xFFFF;
    case SqlType::Decimal: case SqlType::Numeric: return 17;
    default: {
      int n = MaxLength(t);
      return n < 0 ? 0xFFFF : n;
    }
  }
}

// OLE DB type indicators (DBTYPE_*) of the procedure-parameter rowsets.
inline int OleDbType(SqlType t) {
  switch (t) {
    case SqlType::Bit: return 11;
    case SqlType::TinyInt: return 17;
    case SqlType::SmallInt: return 2;
    case SqlType::Int: return 3;
    case SqlType::BigInt: return 20;
    case SqlType::Real: return 4;
    case SqlType::Float: return 5;
    case SqlType::Decimal: case SqlType::Numeric: return 131;
    case SqlType::Money: case SqlType::SmallMoney: return 6;
    case SqlType::Char: case SqlType::VarChar: case SqlType::Text: return 129;
    case SqlType::NChar: case SqlType::NVarChar: case SqlType::NText: return 130;
    case SqlType::Binary: case SqlType::VarBinary: case SqlType::Image: case SqlType::Timestamp: return 128;
    case SqlType::Date: return 133;
    case SqlType::Time: return 145;
    case SqlType::DateTime: case SqlType::SmallDateTime: case SqlType::DateTime2: return 135;
    case SqlType::DateTimeOffset: return 146;
    case SqlType::UniqueIdentifier: return 72;
    case SqlType::Xml: return 141;
    case SqlType::SqlVariant: return 12;
  }
  return 0;
}

// ---- result rows ----

inline Value VInt(std::int64_t v) {
  Value x;
  x.null = false;
  x.i = v;
  return x;
}
inline Value VStr(const std::string& s) {
  Value x;
  x.null = false;
  x.s = s;
  return x;
}
inline Value VOptInt(bool present, std::int64_t v) { return present ? VInt(v) : Value::Null(); }

struct Rowset {
  std::vector<ColumnDesc> columns;
  std::vector<std::vector<Value>> rows;
  void Add(const std::string& name, TypeDesc type, bool nullable) {
    ColumnDesc c;
    c.name = name;
    c.type = type;
    c.nullable = nullable;
    columns.push_back(std::move(c));
  }
  void Name(const std::string& name, bool nullable = true) { Add(name, MakeType(SqlType::NVarChar, 128), nullable); }
};

inline const TypeDesc kInt = MakeType(SqlType::Int);
inline const TypeDesc kSmallInt = MakeType(SqlType::SmallInt);
inline const TypeDesc kTinyInt = MakeType(SqlType::TinyInt);
inline const TypeDesc kBit = MakeType(SqlType::Bit);

// ---- arguments ----

inline std::string Bare(const std::string& name) { return !name.empty() && name[0] == '@' ? name.substr(1) : name; }

// The argument for the documented parameter at `position` called `name`:
// positional arguments bind first, named ones by name, as SQL Server binds them.
template <class Arg>
const Arg* FindArg(const std::vector<Arg>& args, std::size_t position, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].name.empty()) {
      if (i == position) return args[i].useDefault ? nullptr : &args[i];
    } else if (LowerName(Bare(args[i].name)) == name) {
      return args[i].useDefault ? nullptr : &args[i];
    }
  }
  return nullptr;
}

// Refuses named arguments the procedure does not have (8145), as SQL Server does.
template <class Arg>
void CheckArgNames(const std::vector<Arg>& args, const std::string& proc, std::initializer_list<const char*> names) {
  std::size_t positional = 0;
  for (const auto& a : args) {
    if (a.name.empty()) {
      ++positional;
      continue;
    }
    std::string n = LowerName(Bare(a.name));
    if (std::none_of(names.begin(), names.end(), [&](const char* k) { return n == k; }))
      throw SqlError(8145, 16, a.name + " is not a parameter for procedure " + proc + ".");
  }
  if (positional > names.size())
    throw SqlError(8144, 16, "Procedure or function " + proc + " has too many arguments specified.");
}

}  // namespace vornsrv::system_rowset
