#include "memdata/data_types.h"

#include "foundation/base/exception.h"
#include "foundation/encoding/encoding.h"

namespace vorn {

namespace {

// Platform field type ordinals.
enum : int {
  ftUnknown = 0, ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4, ftBoolean = 5,
  ftFloat = 6, ftCurrency = 7, ftBCD = 8, ftDate = 9, ftTime = 10, ftDateTime = 11,
  ftBytes = 12, ftVarBytes = 13, ftAutoInc = 14, ftBlob = 15, ftMemo = 16, ftGraphic = 17,
  ftFmtMemo = 18, ftCursor = 22, ftFixedChar = 23, ftWideString = 24, ftLargeint = 25,
  ftADT = 26, ftArray = 27, ftReference = 28, ftDataSet = 29, ftVariant = 32, ftGuid = 35,
  ftTimeStamp = 36, ftFMTBcd = 37
};

}  // namespace

int StoreAnsiMaxCharBytes() {
  switch (GetAnsiCodePage()) {
    case kCodePageUtf8:
      return 3;
    case 54936:  // GB18030
      return 4;
    case 932:
    case 936:
    case 949:
    case 950:
      return 2;
    default:
      return 1;
  }
}

bool TDataTypeRules::IsBlobDataType(TDataType dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

bool TDataTypeRules::IsObjectDataType(TDataType) const { return false; }

bool TDataTypeRules::IsComplexDataType(TDataType dataType) const {
  switch (dataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtVariant:
      return true;
    default:
      return IsSharedObjectDataType(dataType);
  }
}

bool TDataTypeRules::HasValueLen(TDataType dataType) const {
  return (dataType >= dtString && dataType <= dtFixedWideChar) || dataType == dtBytes ||
         dataType == dtVarBytes || dataType == dtExtVarBytes || dataType == dtGuid;
}

int TDataTypeRules::GetSizeOfType(TDataType dataType, int length) const {
  if (length < 0) length = 0;
  switch (dataType) {
    case dtString:
      return kValueLengthPrefixSize + length * StoreAnsiMaxCharBytes() + 1;
    case dtWideString:
      return kValueLengthPrefixSize + 2 * length + 2;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      return kValueLengthPrefixSize + kPointerSlotSize;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBoolean:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
      return 4;
    case dtInt64:
    case dtUInt64:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtDate:
    case dtTime:
    case dtDateTime:
      return 8;
    case dtExtended:
      return 10;
    case dtFMTBCD:
      return 34;
    case dtSQLTimeStamp:
      return 16;
    case dtSQLTimeStampOffset:
      return 20;
    case dtBytes:
    case dtVarBytes:
      return kValueLengthPrefixSize + length;
    case dtGuid:
      return kValueLengthPrefixSize + kGuidTextLength + 1;
    case dtExtBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtVariant:
    case dtObject:
    case dtReference:
    case dtArray:
    case dtTable:
      return kPointerSlotSize;
    default:
      return IsComplexDataType(dataType) ? kPointerSlotSize : 4;
  }
}

const TDataTypeRules& TDataTypeRules::Default() {
  static const TDataTypeRules rules;
  return rules;
}

TDataType FieldTypeToDataType(int fieldType, TDataType subDataType) {
  TDataType result = dtUnknown;
  switch (fieldType) {
    case ftString: case ftFixedChar: result = dtString; break;
    case ftWideString: case kFieldTypeWideFixedChar: result = dtWideString; break;
    case ftSmallint: result = dtInt16; break;
    case ftInteger: case ftAutoInc: result = dtInt32; break;
    case ftWord: result = dtUInt16; break;
    case ftBoolean: result = dtBoolean; break;
    case ftFloat: result = dtFloat; break;
    case ftCurrency: result = dtCurrency; break;
    case ftBCD: result = dtBCD; break;
    case ftDate: result = dtDate; break;
    case ftTime: result = dtTime; break;
    case ftDateTime: result = dtDateTime; break;
    case ftBytes: result = dtBytes; break;
    case ftVarBytes: result = dtVarBytes; break;
    case ftBlob: case ftGraphic: result = dtBlob; break;
    case ftMemo: case ftFmtMemo: result = dtMemo; break;
    case ftCursor: result = dtCursor; break;
    case ftLargeint: result = dtInt64; break;
    case ftADT: result = dtObject; break;
    case ftArray: result = dtArray; break;
    case ftReference: result = dtReference; break;
    case ftDataSet: result = dtTable; break;
    case ftVariant: result = dtVariant; break;
    case ftGuid: result = dtGuid; break;
    case ftTimeStamp: result = dtSQLTimeStamp; break;
    case ftFMTBcd: result = dtFMTBCD; break;
    case kFieldTypeTimeStampOffset: result = dtSQLTimeStampOffset; break;
    default: result = dtUnknown; break;
  }
  if ((result == dtInt16 || result == dtInt64 || result == dtFloat) &&
      (subDataType == dtInt8 || subDataType == dtUInt8 || subDataType == dtUInt32 ||
       subDataType == dtSingle)) {
    result = subDataType;
  }
  return result;
}

int DataTypeToFieldType(TDataType dataType) {
  switch (dataType) {
    case dtUnknown: return ftUnknown;
    case dtString: case dtExtString: return ftString;
    case dtWideString: case dtExtWideString: return ftWideString;
    case dtInt8: case dtInt16: case dtUInt8: return ftSmallint;
    case dtInt32: return ftInteger;
    case dtInt64: case dtUInt32: case dtUInt64: return ftLargeint;
    case dtUInt16: return ftWord;
    case dtSingle: case dtFloat: return ftFloat;
    case dtCurrency: return ftCurrency;
    case dtBCD: return ftBCD;
    case dtFMTBCD: return ftFMTBcd;
    case dtDate: return ftDate;
    case dtTime: return ftTime;
    case dtDateTime: return ftDateTime;
    case dtSQLTimeStamp: return ftTimeStamp;
    case dtSQLTimeStampOffset: return kFieldTypeTimeStampOffset;
    case dtBoolean: return ftBoolean;
    case dtBytes: return ftBytes;
    case dtVarBytes: case dtExtVarBytes: return ftVarBytes;
    case dtBlob: return ftBlob;
    case dtMemo: case dtWideMemo: return ftMemo;
    case dtVariant: return ftVariant;
    case dtObject: return ftADT;
    case dtReference: return ftReference;
    case dtArray: return ftArray;
    case dtTable: return ftDataSet;
    case dtGuid: return ftGuid;
    case dtCursor: return ftCursor;
    default: throw Exception("Unknown data type");
  }
}

}  // namespace vorn
