#include "access/typemap/ms_type_map.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr int kMaxFlatLength = 31;

int SizeOf(TDataType type, int length) {
  if (type == dtXML) return kPointerSlotSize;
  return TDataTypeRules::Default().GetSizeOfType(type, length);
}

TDataType DecimalType(int precision, int scale, const TColumnMapOptions& o) {
  bool fitsBCD = scale <= 4 && precision - scale <= 14;
  if (o.CheckBCDRange) {
    if (o.EnableBCD && fitsBCD) return dtBCD;
    return dtFMTBCD;
  }
  if (o.EnableFMTBCD && !o.EnableBCD) return dtFMTBCD;
  if (o.EnableBCD && fitsBCD) return dtBCD;
  return dtFMTBCD;
}

}  // namespace

TColumnType DefaultColumnType(TDBType dbType, int length, int precision, int scale,
                              const TColumnMapOptions& o) {
  TColumnType c;
  bool isMax = length == -1;
  auto text = [&](bool wide, bool fixed) {
    if (isMax) {
      c.DataType = wide && o.KeepWideStrings && o.KeepWideMemos ? dtWideMemo : dtMemo;
      return;
    }
    wide = wide && o.KeepWideStrings;
    if (!o.LongStrings && length > kMaxStringFieldLength) {
      c.DataType = wide && o.KeepWideMemos ? dtWideMemo : dtMemo;
      return;
    }
    c.Length = length;
    c.Fixed = fixed;
    bool heap = !o.FlatBuffers && length > kMaxFlatLength;
    c.DataType = wide ? (heap ? dtExtWideString : dtWideString) : (heap ? dtExtString : dtString);
  };
  switch (dbType) {
    case msBit: c.DataType = dtBoolean; break;
    case msTinyint: c.DataType = dtUInt8; break;
    case msSmallint: c.DataType = dtInt16; break;
    case msInt: c.DataType = dtInt32; break;
    case msBigint: c.DataType = dtInt64; break;
    case msDecimal: {
      int p = precision <= 0 ? 38 : std::min(precision, 38);
      int s = std::clamp(scale, 0, p);
      c.DataType = DecimalType(p, s, o);
      c.Length = p;
      c.Scale = s;
      break;
    }
    case msSmallmoney: c.DataType = dtCurrency; c.Length = 10; c.Scale = 4; break;
    case msMoney: c.DataType = dtCurrency; c.Length = 19; c.Scale = 4; break;
    case msFloat: c.DataType = dtFloat; break;
    case msReal: c.DataType = dtSingle; break;
    case msDatetime:
    case msSmalldatetime: c.DataType = dtDateTime; break;
    case msDate: c.DataType = dtDate; break;
    case msTime: c.DataType = dtTime; c.Scale = scale; break;
    case msDatetime2: c.DataType = dtSQLTimeStamp; c.Length = length < 0 ? 0 : length; c.Scale = scale; break;
    case msDatetimeoffset: c.DataType = dtSQLTimeStampOffset; c.Length = length < 0 ? 0 : length; c.Scale = scale; break;
    case msChar: text(false, true); break;
    case msVarchar: text(false, false); break;
    case msText: c.DataType = dtMemo; break;
    case msNChar: text(true, true); break;
    case msNVarchar: text(true, false); break;
    case msNText: c.DataType = o.KeepWideStrings && o.KeepWideMemos ? dtWideMemo : dtMemo; break;
    case msBinary: c.DataType = dtBytes; c.Length = length; c.Fixed = true; break;
    case msVarbinary:
      if (isMax) {
        c.DataType = dtBlob;
      } else {
        c.DataType = !o.FlatBuffers && length > kMaxFlatLength ? dtExtVarBytes : dtVarBytes;
        c.Length = length;
      }
      break;
    case msImage: c.DataType = dtBlob; break;
    case msTimestamp: c.DataType = dtBytes; c.Length = 8; c.Fixed = true; break;
    case msUniqueIdentifier: c.DataType = dtGuid; c.Length = kGuidTextLength; break;
    case msSqlVariant: c.DataType = dtVariant; break;
    case msXml: c.DataType = dtXML; break;
    default: return c;
  }
  c.Size = SizeOf(c.DataType, c.Length);
  return c;
}

TDBType GetServerTypeFromColumn(TDataType dataType, bool isLarge, int length, bool isRowVersion,
                                bool isFixed) {
  switch (dataType) {
    case dtMemo:
    case dtExtString:
      if (isLarge) return msText;
      [[fallthrough]];
    case dtString:
      return isFixed ? msChar : msVarchar;
    case dtWideMemo:
    case dtExtWideString:
      if (isLarge) return msNText;
      [[fallthrough]];
    case dtWideString:
      return isFixed ? msNChar : msNVarchar;
    case dtInt16: case dtUInt16: return msSmallint;
    case dtInt32: case dtUInt32: return msInt;
    case dtInt64: case dtUInt64: return msBigint;
    case dtUInt8: return msTinyint;
    case dtSingle: return msReal;
    case dtFloat: return msFloat;
    case dtCurrency: return length > 10 ? msMoney : msSmallmoney;
    case dtBCD: case dtFMTBCD: return msDecimal;
    case dtDate: return msDate;
    case dtTime: return msTime;
    case dtDateTime:
      if (length < 8) return msSmalldatetime;
      return length < 24 ? msDatetime : msDatetime2;
    case dtSQLTimeStamp: return msDatetime2;
    case dtSQLTimeStampOffset: return msDatetimeoffset;
    case dtBoolean: return msBit;
    case dtBytes:
      if (isRowVersion) return msTimestamp;
      return isFixed ? msBinary : msVarbinary;
    case dtVarBytes: case dtExtVarBytes:
      return isRowVersion ? msTimestamp : msVarbinary;
    case dtBlob: return msImage;
    case dtVariant: return msSqlVariant;
    case dtGuid: return msUniqueIdentifier;
    case dtXML: return msXml;
    default: return 0;
  }
}

TDBType GetServerTypeFromOleDbType(int oleDbType, int precision, unsigned columnFlags) {
  constexpr unsigned kIsLong = 0x80, kIsFixed = 0x10, kIsRowVer = 0x200;
  switch (oleDbType) {
    case 2: case 18: return msSmallint;
    case 3: case 19: return msInt;
    case 4: return msReal;
    case 5: return msFloat;
    case 6: return precision > 10 ? msMoney : msSmallmoney;
    case 7: case 135:
      if (precision <= 16) return msSmalldatetime;
      return precision > 23 ? msDatetime2 : msDatetime;
    case 11: return msBit;
    case 12: return msSqlVariant;
    case 17: return msTinyint;
    case 20: case 21: return msBigint;
    case 72: return msUniqueIdentifier;
    case 128:
      if (columnFlags & kIsRowVer) return msTimestamp;
      if (columnFlags & kIsLong) return msImage;
      return (columnFlags & kIsFixed) ? msBinary : msVarbinary;
    case 129:
      if (columnFlags & kIsLong) return msText;
      return (columnFlags & kIsFixed) ? msChar : msVarchar;
    case 130:
      if (columnFlags & kIsLong) return msNText;
      return (columnFlags & kIsFixed) ? msNChar : msNVarchar;
    case 131: return msDecimal;
    case 133: return msDate;
    case 141: return msXml;
    case 145: return msTime;
    case 146: return msDatetimeoffset;
    default: return 0;
  }
}

}  // namespace vorn
