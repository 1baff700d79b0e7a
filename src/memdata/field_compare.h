#pragma once
// The one comparison of two stored field values that the local sort, record
// search (Locate, Lookup) and the local master/detail condition share. Values
// are read in place from record buffers of the store's layout; the result is
// -1, 0 or 1.
//
// Types compare by what they hold, never by their little-endian bytes:
// integers by value at their stored width and signedness, BCD and decimals
// numerically, SQL time stamps field by field, time stamps with offset by
// instant, bytes lexicographically, booleans false before true.
// Thread: whatever thread owns the store.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "memdata/data.h"

namespace vorn {

// Comparison option bits.
inline constexpr unsigned coCaseInsensitive = 1;  // locale comparison ignoring case
inline constexpr unsigned coPartialKey = 2;       // the key may be a prefix of the value
inline constexpr unsigned coPartialCompare = 4;   // the key may occur anywhere in the value
inline constexpr unsigned coBinary = 8;           // ordinal comparison of code units
inline constexpr unsigned coNullsLast = 16;       // a null sorts after every value

// A value of type T stored at `p` (records are byte arrays; no alignment assumed).
template <class T>
T LoadStored(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <class T>
int CompareOrdered(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The fields of a ";" list of names (blanks around a name ignored, empty
// names skipped); throws "Field %s not found".
std::vector<TFieldDesc*> FieldsByNames(const TData& data, std::string_view names);

bool IsTextDataType(TDataType type);  // 8-bit, wide and GUID texts
bool IsWideTextDataType(TDataType type);

// Compares `field` of record `value` with the same field of record `key`
// (both laid out by `data`). With coPartialKey or coPartialCompare `key` is
// the searched-for value. Trailing blanks are removed first when the store's
// trim flag for the field applies.
int CompareFieldValues(TData& data, const TFieldDesc& field, TConstRecordBuffer value,
                       TConstRecordBuffer key, unsigned options);

// The same rules for two texts (8-bit texts in the ANSI code page).
int CompareTextValues(std::string_view value, std::string_view key, unsigned options);
int CompareTextValues(std::u16string_view value, std::u16string_view key, unsigned options);

// True when the stored value of `field` is null (an empty blob counts as null).
bool FieldIsNull(TData& data, const TFieldDesc& field, TConstRecordBuffer record);

// The text of a stored 8-bit or GUID text field, or of a wide field, in place
// (valid while the record is; trimmed as the store's trim flags say).
std::string_view StoredText(const TData& data, const TFieldDesc& field, TConstRecordBuffer record);
std::u16string_view StoredWideText(const TData& data, const TFieldDesc& field,
                                   TConstRecordBuffer record);

}  // namespace vorn
