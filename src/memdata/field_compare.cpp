/*
 * Gives two stored values of one field an order or a match result. CompareFieldValues settles
 * nulls first, then reads by data type: texts go through StoredText or StoredWideText to
 * CompareText, numbers are loaded straight from the record, and types without a case of their own
 * go through CompareAsVariants. CompareText applies the partial, case and binary options, and
 * CompareTextValues offers the same rules for texts from elsewhere. The stored text and byte
 * readers return views, so the records must outlive the comparison.
 */
#include "memdata/field_compare.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/encoding/locale_compare.h"
#include "foundation/numeric/timestamp_offset.h"
#include "platform/variant.h"

namespace vorn {
namespace {


// Drops only the blank U+0020, so tabs stay. It shortens the view and leaves the record as it is;
// a text of blanks alone becomes empty.
template <class Char>
std::basic_string_view<Char> TrimRight(std::basic_string_view<Char> s) {
  while (!s.empty() && s.back() == Char(' ')) s.remove_suffix(1);
  return s;
}

bool Trims(const TData& data, const TFieldDesc& field) {
  return field.Fixed ? data.TrimFixedChar : data.TrimVarChar;
}

int Ordinal(std::string_view a, std::string_view b) {
  const int r = a.compare(b);  // char_traits<char> compares as unsigned char
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Ordinal(std::u16string_view a, std::u16string_view b) {
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Collate(std::string_view a, std::string_view b, bool ignoreCase) {
  // Equal code units are equal under the collation too, so the locale call is saved. Unequal ones
  // still need it, because a collation may treat different texts as equal.
  if (!ignoreCase && a == b) return 0;
  return ignoreCase ? AnsiCompareText(a, b) : AnsiCompareStr(a, b);
}

int Collate(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (!ignoreCase && a == b) return 0;
  return ignoreCase ? WideCompareText(a, b) : WideCompareStr(a, b);
}

std::string Upper(std::string_view s) { return AnsiUpperCase(s); }
std::u16string Upper(std::u16string_view s) { return WideUpperCase(s); }

template <class Char>
int CompareText(std::basic_string_view<Char> value, std::basic_string_view<Char> key,
                unsigned options) {
  const bool ignoreCase = (options & coCaseInsensitive) != 0;
  // A match anywhere in the value gives 0. An empty key is found at position 0 of every value and
  // so matches them all, unlike with coPartialKey.
  if (options & coPartialCompare) {
    bool found;
    if (ignoreCase) {
      // find compares code units, so both sides are upper-cased first: value "Smith" and key "mit"
      // become "SMITH" and "MIT", found at position 1.
      const auto v = Upper(value);
      const auto k = Upper(key);
      found = v.find(k) != v.npos;
    } else {
      found = value.find(key) != value.npos;
    }
    if (found) return 0;
    const int r = (options & coBinary) ? Ordinal(value, key) : Collate(value, key, ignoreCase);
    // The key was not found, yet the collation may still call the two texts equal. Returning 1
    // then keeps 0 reserved for a match.
    return r == 0 ? 1 : r;
  }
  // With key "SMI" the value "SMITH" is cut to "SMI" and gives 0, while "SM" stays whole and sorts
  // before the key. An empty key skips the cut, which would otherwise empty every value and match
  // it.
  if ((options & coPartialKey) && !key.empty()) {
    // A value shorter than the key differs from it; a longer one is cut to the key's length.
    if (value.size() >= key.size()) value = value.substr(0, key.size());
  }
  // coBinary wins over coCaseInsensitive here: with both set, case counts.
  if (options & coBinary) return Ordinal(value, key);
  return Collate(value, key, ignoreCase);
}

int CompareBytes(std::string_view a, std::string_view b) { return Ordinal(a, b); }

// The 16-bit length sits at Offset and the bytes, or a pointer to them, at DataOffset. Inline
// bytes are limited to the field's length: a stored length of 300 in a field of 20 yields 20.
std::string_view StoredBytes(const TFieldDesc& field, TConstRecordBuffer record) {
  const std::uint16_t len = LoadStored<std::uint16_t>(record + field.Offset);
  switch (field.DataType()) {
    case dtBytes:
    case dtVarBytes:
      return {reinterpret_cast<const char*>(record + field.DataOffset),
              std::min<std::size_t>(len, field.Length)};
    case dtExtVarBytes: {
      const char* p = LoadStored<const char*>(record + field.DataOffset);
      return p ? std::string_view(p, len) : std::string_view();
    }
    default:
      return {};
  }
}

int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  if (a.Year != b.Year) return CompareOrdered(a.Year, b.Year);
  if (a.Month != b.Month) return CompareOrdered(a.Month, b.Month);
  if (a.Day != b.Day) return CompareOrdered(a.Day, b.Day);
  if (a.Hour != b.Hour) return CompareOrdered(a.Hour, b.Hour);
  if (a.Minute != b.Minute) return CompareOrdered(a.Minute, b.Minute);
  if (a.Second != b.Second) return CompareOrdered(a.Second, b.Second);
  return CompareOrdered(a.Fractions, b.Fractions);
}

// Values kept as objects (blobs, variants) go through their Variant form.
int CompareAsVariants(TData& data, const TFieldDesc& field, TConstRecordBuffer value,
                      TConstRecordBuffer key, unsigned options) {
  const Variant a = data.GetFieldAsVariant(field, const_cast<TRecordBuffer>(value));
  const Variant b = data.GetFieldAsVariant(field, const_cast<TRecordBuffer>(key));
  // One string side is enough to compare both as text, so that the options apply. The field type
  // or the first value's type decides for wide text, and the second value is converted to match.
  if (a.IsStr() || b.IsStr()) {
    if (field.DataType() == dtWideMemo || a.TryGet<std::u16string>())
      return CompareText<char16_t>(a.AsWideString(), b.AsWideString(), options);
    return CompareText<char>(a.AsString(), b.AsString(), options);
  }
  if (const TBytes* x = a.TryGet<TBytes>()) {
    if (const TBytes* y = b.TryGet<TBytes>())
      return CompareBytes({reinterpret_cast<const char*>(x->data()), x->size()},
                          {reinterpret_cast<const char*>(y->data()), y->size()});
  }
  try {
    switch (VarCompareValue(a, b)) {
      case TVariantRelationship::vrLessThan: return -1;
      case TVariantRelationship::vrGreaterThan: return 1;
      case TVariantRelationship::vrEqual: return 0;
      default: return CompareOrdered(a.VarType(), b.VarType());
    }
  } catch (const EConvertError&) {
    return CompareOrdered(a.VarType(), b.VarType());  // kinds without an order between them
  }
}

}  // namespace

std::vector<TFieldDesc*> FieldsByNames(const TData& data, std::string_view names) {
  std::vector<TFieldDesc*> fields;
  std::size_t start = 0;
  // start may equal the size, so an empty list or a closing ";" just yields one more empty name.
  // For the last name end + 1 passes the size and ends the loop.
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) fields.push_back(&data.FieldByName(name));
    start = end + 1;
  }
  return fields;
}

bool IsTextDataType(TDataType type) {
  // The range test needs the text type codes to stay contiguous from dtString to dtExtWideString.
  return (type >= dtString && type <= dtExtWideString) || type == dtGuid;
}

bool IsWideTextDataType(TDataType type) {
  return type == dtWideString || type == dtExtWideString;
}

bool FieldIsNull(TData& data, const TFieldDesc& field, TConstRecordBuffer record) {
  // A zero mark byte means a value is present, blob or not. With a nonzero mark a blob still needs
  // the store's own answer; other fields are null.
  if (record[data.NullMarkOffset(field)] == std::byte{0}) return false;
  if (field.IsBlob()) return data.IsFieldNull(field, const_cast<TRecordBuffer>(record));
  return true;
}

// Text kept in the record is limited to the field's capacity or the GUID length before it is
// trimmed. For dtExtString the record holds a pointer, and a null one gives an empty text, as do
// types not listed here.
std::string_view StoredText(const TData& data, const TFieldDesc& field, TConstRecordBuffer record) {
  const std::size_t len = LoadStored<std::uint16_t>(record + field.Offset);
  std::string_view text;
  switch (field.DataType()) {
    case dtString:
      text = {reinterpret_cast<const char*>(record + field.DataOffset),
              std::min<std::size_t>(len, static_cast<std::size_t>(data.StringCapacity(field)))};
      break;
    case dtGuid:
      text = {reinterpret_cast<const char*>(record + field.DataOffset),
              std::min<std::size_t>(len, kGuidTextLength)};
      break;
    case dtExtString: {
      const char* p = LoadStored<const char*>(record + field.DataOffset);
      if (p) text = {p, len};
      break;
    }
    default:
      return {};
  }
  return Trims(data, field) ? TrimRight(text) : text;
}

// Lengths count char16_t units, not bytes, and field.Length limits inline text in the same unit.
std::u16string_view StoredWideText(const TData& data, const TFieldDesc& field,
                                   TConstRecordBuffer record) {
  const std::size_t len = LoadStored<std::uint16_t>(record + field.Offset);
  std::u16string_view text;
  switch (field.DataType()) {
    case dtWideString:
      text = {reinterpret_cast<const char16_t*>(record + field.DataOffset),
              std::min<std::size_t>(len, field.Length)};
      break;
    case dtExtWideString: {
      const char16_t* p = LoadStored<const char16_t*>(record + field.DataOffset);
      if (p) text = {p, len};
      break;
    }
    default:
      return {};
  }
  return Trims(data, field) ? TrimRight(text) : text;
}

int CompareTextValues(std::string_view value, std::string_view key, unsigned options) {
  return CompareText<char>(value, key, options);
}

int CompareTextValues(std::u16string_view value, std::u16string_view key, unsigned options) {
  return CompareText<char16_t>(value, key, options);
}

int CompareFieldValues(TData& data, const TFieldDesc& field, TConstRecordBuffer value,
                       TConstRecordBuffer key, unsigned options) {
  const bool valueNull = FieldIsNull(data, field, value);
  const bool keyNull = FieldIsNull(data, field, key);
  // Nulls are settled before any value slot is read. Two nulls are equal; a null value against a
  // key of 5 gives -1, or 1 with coNullsLast.
  if (valueNull || keyNull) {
    if (valueNull && keyNull) return 0;
    const int nullFirst = valueNull ? -1 : 1;
    return (options & coNullsLast) ? -nullFirst : nullFirst;
  }
  const std::byte* a = value + field.DataOffset;
  const std::byte* b = key + field.DataOffset;
  switch (field.DataType()) {
    case dtString:
    case dtExtString:
      return CompareText(StoredText(data, field, value), StoredText(data, field, key), options);
    case dtGuid:
      // coBinary is added so that GUID texts are ordered by their bytes and not by the locale.
      return CompareText(StoredText(data, field, value), StoredText(data, field, key),
                         options | coBinary);
    case dtWideString:
    case dtExtWideString:
      return CompareText(StoredWideText(data, field, value), StoredWideText(data, field, key),
                         options);
    case dtInt8:
    // 8-bit integers are kept in a 16-bit slot, so they are read at that width.
    case dtInt16:
      return CompareOrdered(LoadStored<std::int16_t>(a), LoadStored<std::int16_t>(b));
    case dtUInt8:
    case dtUInt16:
      return CompareOrdered(LoadStored<std::uint16_t>(a), LoadStored<std::uint16_t>(b));
    case dtInt32:
      return CompareOrdered(LoadStored<std::int32_t>(a), LoadStored<std::int32_t>(b));
    case dtUInt32:
      return CompareOrdered(LoadStored<std::uint32_t>(a), LoadStored<std::uint32_t>(b));
    case dtInt64:
      return CompareOrdered(LoadStored<std::int64_t>(a), LoadStored<std::int64_t>(b));
    case dtUInt64:
      return CompareOrdered(LoadStored<std::uint64_t>(a), LoadStored<std::uint64_t>(b));
    case dtSingle:
      return CompareOrdered(LoadStored<float>(a), LoadStored<float>(b));
    case dtFloat:
    case dtDate:
    case dtTime:
    case dtDateTime:
      return CompareOrdered(LoadStored<double>(a), LoadStored<double>(b));
    case dtCurrency:
    case dtBCD:
      return CompareOrdered(LoadStored<std::int64_t>(a), LoadStored<std::int64_t>(b));
    case dtFMTBCD:
      return BcdCompare(LoadStored<TBcd>(a), LoadStored<TBcd>(b));
    case dtSQLTimeStamp:
      return CompareSQLTimeStamps(LoadStored<TSQLTimeStamp>(a), LoadStored<TSQLTimeStamp>(b));
    case dtSQLTimeStampOffset:
      return CompareTimeStampOffset(LoadStored<TSQLTimeStampOffset>(a), LoadStored<TSQLTimeStampOffset>(b));
    case dtBoolean:
      // Stored true may be any non-zero value (the server layer writes -1).
      return CompareOrdered(LoadStored<std::int16_t>(a) != 0, LoadStored<std::int16_t>(b) != 0);
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      return CompareBytes(StoredBytes(field, value), StoredBytes(field, key));
    default:
      return CompareAsVariants(data, field, value, key, options);
  }
}

}  // namespace vorn
