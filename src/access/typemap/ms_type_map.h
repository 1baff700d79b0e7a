#pragma once
// The server's side of the mapping: which store type a described column gets
// by default, and which server type code a described column has.
//
// Thread: stateless; any thread.

#include "access/typemap/type_infos.h"

namespace vorn {

// Options of the command and connection that decide the default types.
struct TColumnMapOptions {
  bool EnableBCD = false;     // decimals as dtBCD where they fit exactly
  bool EnableFMTBCD = false;  // decimals as dtFMTBCD
  bool CheckBCDRange = false;
  bool FlatBuffers = true;    // off: text and variable bytes above 31 go to the string heap
  bool KeepWideStrings = true;
  bool KeepWideMemos = true;
  // Off: text columns longer than kMaxStringFieldLength characters become
  // memos (wide memos for Unicode text) instead of string fields.
  bool LongStrings = true;
};

inline constexpr int kMaxStringFieldLength = 255;

struct TColumnType {
  TDataType DataType = dtUnknown;
  int Length = 0;  // characters, bytes or precision; 0 when the type has none
  int Scale = 0;
  bool Fixed = false;
  int Size = 0;  // bytes in the record
};

// Length -1 means a MAX column (varchar(max), nvarchar(max), varbinary(max)).
// For decimals `length` is ignored and precision/scale are used; for
// time, datetime2 and datetimeoffset `scale` is the fraction digits.
//
// Decimals never become dtFloat here: without options they are dtFMTBCD; with
// BCD they are dtBCD only when every value of the column fits it exactly
// (at most 4 decimals and 14 integer digits), else dtFMTBCD.
TColumnType DefaultColumnType(TDBType dbType, int length, int precision, int scale,
                              const TColumnMapOptions& options = {});

// The server type of a described column. A fixed dtBytes column is Binary and
// a row-version column Timestamp; a currency column of length (precision) up
// to 10 is Smallmoney.
TDBType GetServerTypeFromColumn(TDataType dataType, bool isLarge, int length, bool isRowVersion,
                                bool isFixed);

// OLE DB column type (with precision and DBCOLUMNFLAGS) to server type.
TDBType GetServerTypeFromOleDbType(int oleDbType, int precision, unsigned columnFlags);

}  // namespace vorn
