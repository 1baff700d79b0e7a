#pragma once
// Field data type codes of the record store, their in-record sizes and the
// class-level type queries. A server record set extends the queries by
// deriving from TDataTypeRules (codes above 40 belong to the type mapping).

#include <cstddef>
#include <cstdint>

namespace vorn {

using TDataType = std::uint16_t;

inline constexpr TDataType dtUnknown = 0;
inline constexpr TDataType dtString = 1;
inline constexpr TDataType dtExtString = 2;
inline constexpr TDataType dtWideString = 3;
inline constexpr TDataType dtExtWideString = 4;
inline constexpr TDataType dtFixedChar = 5;
inline constexpr TDataType dtFixedWideChar = 6;
inline constexpr TDataType dtInt8 = 7;
inline constexpr TDataType dtInt16 = 8;
inline constexpr TDataType dtInt32 = 9;
inline constexpr TDataType dtInt64 = 10;
inline constexpr TDataType dtUInt8 = 11;
inline constexpr TDataType dtUInt16 = 12;
inline constexpr TDataType dtUInt32 = 13;
inline constexpr TDataType dtUInt64 = 14;
inline constexpr TDataType dtSingle = 15;
inline constexpr TDataType dtFloat = 16;
inline constexpr TDataType dtExtended = 17;
inline constexpr TDataType dtCurrency = 18;
inline constexpr TDataType dtBCD = 19;
inline constexpr TDataType dtFMTBCD = 20;
inline constexpr TDataType dtDate = 21;
inline constexpr TDataType dtTime = 22;
inline constexpr TDataType dtDateTime = 23;
inline constexpr TDataType dtSQLTimeStamp = 24;
inline constexpr TDataType dtSQLTimeStampOffset = 25;
inline constexpr TDataType dtBoolean = 26;
inline constexpr TDataType dtBytes = 27;
inline constexpr TDataType dtVarBytes = 28;
inline constexpr TDataType dtExtBytes = 29;
inline constexpr TDataType dtExtVarBytes = 30;
inline constexpr TDataType dtBlob = 31;
inline constexpr TDataType dtMemo = 32;
inline constexpr TDataType dtWideMemo = 33;
inline constexpr TDataType dtVariant = 34;
inline constexpr TDataType dtObject = 35;
inline constexpr TDataType dtReference = 36;
inline constexpr TDataType dtArray = 37;
inline constexpr TDataType dtTable = 38;
inline constexpr TDataType dtGuid = 39;
inline constexpr TDataType dtCursor = 40;
inline constexpr TDataType kLastStoreDataType = dtCursor;

// Bytes of a pointer slot (heap strings, blobs, variants, objects). Records are
// laid out for 64-bit pointers; nothing outside the process sees this layout.
inline constexpr int kPointerSlotSize = static_cast<int>(sizeof(void*));
// The 2-byte value length in front of length-prefixed values.
inline constexpr int kValueLengthPrefixSize = 2;
// GUID text with braces: 38 characters.
inline constexpr int kGuidTextLength = 38;

// The store's 8-bit strings hold text in the process ANSI code page
// (foundation/encoding). The record slot of a dtString field is sized for the
// largest expansion of its declared length in that code page (UTF-8: 3 bytes
// for every byte a server's single- or double-byte code page can send), while
// the field's declared Length stays the column's. Records laid out before the
// code page changes keep their sizes.
int StoreAnsiMaxCharBytes();

// Class-level type queries of a record store. One instance per store class;
// field descriptors keep a pointer to the rules of the class that made them.
class TDataTypeRules {
 public:
  virtual ~TDataTypeRules() = default;

  virtual bool IsBlobDataType(TDataType dataType) const;
  virtual bool IsObjectDataType(TDataType dataType) const;
  bool IsSharedObjectDataType(TDataType dataType) const {
    return IsBlobDataType(dataType) || IsObjectDataType(dataType);
  }
  virtual bool IsComplexDataType(TDataType dataType) const;
  virtual bool HasValueLen(TDataType dataType) const;
  // Bytes the value takes inside the record, including the length prefix.
  virtual int GetSizeOfType(TDataType dataType, int length) const;

  static const TDataTypeRules& Default();
};

// The platform's field type ordinals (TFieldType) used by the mappings below.
// Private values: 52 wide fixed char, 99 time stamp with offset.
inline constexpr int kFieldTypeWideFixedChar = 52;
inline constexpr int kFieldTypeTimeStampOffset = 99;

// Platform field type to store code; sub-type 7, 11, 13 or 15 replaces a result
// of 8, 10 or 16. Unknown field types give dtUnknown.
TDataType FieldTypeToDataType(int fieldType, TDataType subDataType = 0);
// Store code to platform field type; throws Exception "Unknown data type" for a
// code without a platform type.
int DataTypeToFieldType(TDataType dataType);

}  // namespace vorn
