/*
 * Turns the binary table format into a checked in-memory image and back, and copies records
 * between stores. Reading has two stages: ReadBinaryTableImage parses everything up to the record
 * count and leaves the record bytes undecoded, then FillStore decodes them value by value into one
 * reused record buffer and appends it once per record. The image's Rows is a view into the loaded
 * bytes, so those must stay alive until FillStore has run. WriteVirtualTable produces the same
 * layout, which makes EncodeValue and DecodeValue a pair that must change together. A value length
 * of 0 stands for null on both sides.
 */
#include "memdata/virtual_table_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/numeric/bcd.h"
#include "memdata/blob.h"
#include "platform/data/date_time_buffer.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/data/stream.h"
#include "platform/date_time.h"

namespace vorn {
namespace {

// A store record above this size is refused: a hostile file could otherwise
// declare thousands of 64 KiB columns.
constexpr int kMaxRecordSize = 16 << 20;
// Largest value a currency slot holds (about 9.2e14).
constexpr double kMaxCurrency = 922337203685477.0;
// 0001-01-01 and 9999-12-31 as day numbers of the date form.
constexpr std::int32_t kMinDayNumber = 1;
constexpr std::int32_t kMaxDayNumber = 3652059;

// Does not return, so callers can use it as a failing branch without a value after it.
[[noreturn]] void Malformed(const std::string& what, std::int64_t offset) {
  throw EDatabaseError("Invalid virtual table data: " + what + " at offset " + std::to_string(offset));
}

// Bounds-checked little-endian reading of the loaded bytes.
class ByteReader {
 public:
  // The base only shifts reported offsets. FillStore reads a view that starts at RowsOffset, so
  // with a base of 120 an error at position 8 of the view is reported as offset 128.
  explicit ByteReader(std::string_view bytes, std::int64_t base = 0) : bytes_(bytes), base_(base) {}

  std::int64_t Offset() const { return base_ + static_cast<std::int64_t>(pos_); }
  std::size_t Left() const { return bytes_.size() - pos_; }

  // The request is compared with what is left rather than added to the position, so a huge n
  // cannot wrap around. On failure the position stays where it was, and the error names the start
  // of the item.
  std::string_view Take(std::size_t n, const char* what) {
    if (n > Left()) Malformed(std::string("truncated ") + what, Offset());
    std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  template <typename T>
  T Get(const char* what) {
    // Values lie at arbitrary offsets, so they are copied out instead of being read through a cast
    // pointer. The copy keeps the host's byte order, which has to be little-endian for this
    // format.
    T value;
    std::memcpy(&value, Take(sizeof(T), what).data(), sizeof(T));
    return value;
  }
  std::string_view Rest() const { return bytes_.substr(pos_); }

 private:
  std::string_view bytes_;
  std::int64_t base_;
  std::size_t pos_ = 0;
};

// The width in the file is the size of T. Call sites name T wherever the argument's own type would
// give another width, as with a plain 0 that must take four bytes.
template <typename T>
void Put(std::string& out, T value) {
  char b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  out.append(b, sizeof(T));
}

// Does no length check. The caller must have made sure that v holds at least sizeof(T) bytes,
// which is mostly the job of NeedLength.
template <typename T>
T Load(std::string_view v) {
  T value;
  std::memcpy(&value, v.data(), sizeof(T));
  return value;
}

bool ValidBcd(const TBcd& b) {
  if (b.Precision > 64 || b.Scale() > b.Precision) return false;
  if ((b.SignSpecialPlaces & 0x40) != 0) return false;
  // Each byte packs two decimal digits, and all bytes are checked, including those past Precision.
  // 0x3A is refused because its low half is 10.
  for (std::size_t i = 0; i < b.Fraction.size(); ++i) {
    if ((b.Fraction[i] >> 4) > 9 || (b.Fraction[i] & 0x0F) > 9) return false;
  }
  return true;
}

TFieldType CheckedFieldType(std::uint16_t type, std::int64_t offset) {
  const auto t = static_cast<TFieldType>(type);
  try {
    // Called only to see whether it throws; the result is dropped. Size and precision are not
    // known yet at this point, hence the zeros.
    VirtualTableDataType(t, 0, 0);
  } catch (const EDatabaseError&) {
    Malformed("unsupported field type " + std::to_string(type), offset);
  }
  return t;
}

// ---- values ------------------------------------------------------------------------------------

[[noreturn]] void BadValue(const TFieldDesc& desc, std::int64_t offset) {
  Malformed("invalid value of field \"" + desc.Name + "\"", offset);
}

// The length must match exactly: a longer value is refused just like a shorter one.
void NeedLength(const TFieldDesc& desc, std::string_view v, std::size_t n, std::int64_t offset) {
  if (v.size() != n) BadValue(desc, offset);
}

Variant DecodeVariant(const TFieldDesc& desc, std::string_view v, std::int64_t offset) {
  if (v.size() < 2) BadValue(desc, offset);
  // The type tag is at the end, so the value is read from the back. An int32 takes 6 bytes in v: 4
  // of data, then 2 of tag.
  const auto type = Load<std::uint16_t>(v.substr(v.size() - 2));
  const std::string_view data = v.substr(0, v.size() - 2);
  // Each fixed-size case must call this before Load, which would otherwise read past a short
  // value.
  auto need = [&](std::size_t n) { NeedLength(desc, data, n, offset); };
  switch (type) {
    case varSmallint: need(2); return Variant(Load<std::int16_t>(data));
    case varInteger: need(4); return Variant(Load<std::int32_t>(data));
    case varDouble: need(8); return Variant(Load<double>(data));
    case varCurrency: need(8); return Variant(Currency::FromScaled(Load<std::int64_t>(data)));
    case varBoolean: need(2); return Variant(Load<std::int16_t>(data) != 0);
    case varShortInt: need(1); return Variant(Load<std::int8_t>(data));
    case varByte: need(1); return Variant(Load<std::uint8_t>(data));
    case varWord: need(2); return Variant(Load<std::uint16_t>(data));
    case varLongWord: need(4); return Variant(Load<std::uint32_t>(data));
    case varInt64: need(8); return Variant(Load<std::int64_t>(data));
    case varOleStr: {
      // Two of the bytes are the closing zero unit, so fewer than two would make the subtraction
      // below wrap around. Two characters take 6 bytes and give (6 - 2) / 2 = 2 units; an empty
      // text takes 2 bytes and gives 0.
      if (data.size() < 2 || data.size() % 2 != 0) BadValue(desc, offset);
      std::u16string text((data.size() - 2) / 2, u'\0');
      std::memcpy(text.data(), data.data(), text.size() * 2);
      return Variant(std::move(text));
    }
    case varString:
      // The closing zero byte has to be there even for an empty text, because one byte is cut off
      // below.
      if (data.empty()) BadValue(desc, offset);
      return Variant(std::string(data.substr(0, data.size() - 1)));
    default:
      throw EDatabaseError("Variant subtype is not supported: " + std::to_string(type));
  }
}

void EncodeVariant(const Variant& v, std::string& out) {
  const TVarType type = v.VarType();
  switch (type) {
    case varSmallint: Put(out, v.AsSmallint()); break;
    case varInteger: Put(out, v.AsInteger()); break;
    // A single is widened and tagged as a double, so it comes back as a double. This case writes
    // its own tag and returns, otherwise the shared tag at the end would be added as well.
    case varSingle: case varDouble: Put(out, v.AsDouble()); Put<std::uint16_t>(out, varDouble); return;
    case varCurrency: Put(out, v.AsCurrency().scaled); break;
    case varBoolean: Put<std::int16_t>(out, v.AsBoolean() ? -1 : 0); break;
    case varShortInt: Put(out, v.AsShortInt()); break;
    case varByte: Put(out, v.AsByte()); break;
    case varWord: Put(out, v.AsWord()); break;
    case varLongWord: Put(out, v.AsLongWord()); break;
    case varInt64: Put(out, v.AsInt64()); break;
    case varOleStr: {
      const std::u16string text = v.AsWideString();
      out.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
      Put<std::uint16_t>(out, 0);
      break;
    }
    case varString: {
      const std::string text = v.AsString();
      out += text;
      out.push_back('\0');
      break;
    }
    default:
      throw EDatabaseError("Variant subtype is not supported: " + std::to_string(type));
  }
  // The tag must come last, where DecodeVariant looks for it.
  Put<std::uint16_t>(out, type);
}

// Writes the value of a field that is not null; false for null.
bool EncodeValue(TMemData& store, const TFieldDesc& desc, TRecordBuffer rec, std::string& out) {
  // Nothing has been written to `out` at this point. WriteVirtualTable turns the false into a
  // length of 0.
  if (store.IsFieldNull(desc, rec)) return false;
  switch (desc.DataType()) {
    case dtString: case dtExtString: {
      const std::string s = store.GetString(desc, rec);
      // Length 0 already means null, so an empty string needs a byte of its own to stay different
      // from null. DecodeValue turns that byte back into an empty string.
      if (s.empty()) out.push_back('\0');
      else out += s;
      break;
    }
    case dtWideString: case dtExtWideString: {
      const std::u16string s = store.GetWideString(desc, rec);
      if (s.empty()) Put<std::uint16_t>(out, 0);
      else out.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
      break;
    }
    // Both widths share a 2-byte slot. DecodeValue checks the narrower range when it reads an
    // 8-bit column.
    case dtInt8: case dtInt16:
      Put(out, static_cast<std::int16_t>(store.GetInteger(desc, rec)));
      break;
    case dtBoolean:
      Put<std::int16_t>(out, store.GetInteger(desc, rec) != 0 ? -1 : 0);
      break;
    case dtUInt8: case dtUInt16:
      Put(out, static_cast<std::uint16_t>(store.GetInteger(desc, rec)));
      break;
    case dtInt32: Put(out, static_cast<std::int32_t>(store.GetInteger(desc, rec))); break;
    case dtUInt32: Put(out, static_cast<std::uint32_t>(store.GetInteger(desc, rec))); break;
    case dtInt64: Put(out, store.GetInteger(desc, rec)); break;
    case dtSingle: Put(out, static_cast<float>(store.GetFloat(desc, rec))); break;
    case dtFloat: case dtCurrency: Put(out, store.GetFloat(desc, rec)); break;
    // Goes through currency, so the file holds the value times 10000: 12.5 is written as 125000.
    case dtBCD: Put(out, store.GetFieldAsVariant(desc, rec).AsCurrency().scaled); break;
    case dtFMTBCD: {
      const TBcd b = store.GetFieldAsVariant(desc, rec).AsBcd();
      // Two header bytes and 32 bytes of digits make the 34 bytes that DecodeValue insists on.
      out.push_back(static_cast<char>(b.Precision));
      out.push_back(static_cast<char>(b.SignSpecialPlaces));
      out.append(reinterpret_cast<const char*>(b.Fraction.data()), b.Fraction.size());
      break;
    }
    case dtDate:
      Put(out, DateTimeToDayNumber(store.GetDateTime(desc, rec)));
      // Pads the 4-byte day number to the 8 bytes that DecodeValue expects.
      Put<std::int32_t>(out, 0);
      break;
    case dtTime:
      Put(out, DateTimeToTimeMs(store.GetDateTime(desc, rec)));
      Put<std::int32_t>(out, 0);
      break;
    case dtDateTime: Put(out, DateTimeToMSecs(store.GetDateTime(desc, rec))); break;
    case dtSQLTimeStamp: {
      const TSQLTimeStamp t = store.GetFieldAsVariant(desc, rec).AsSQLTimeStamp();
      // Written member by member, so padding inside the struct cannot reach the file. The order
      // fixes the offsets DecodeValue uses: 0, 2, 4, 6, 8 and 10 for the two-byte members and 12
      // for the fraction.
      Put(out, t.Year);
      Put(out, t.Month);
      Put(out, t.Day);
      Put(out, t.Hour);
      Put(out, t.Minute);
      Put(out, t.Second);
      Put(out, t.Fractions);
      break;
    }
    case dtBytes: {
      std::string b = store.GetBytes(desc, rec);
      // Fixed-length columns occupy their whole declared length in the file: 3 bytes in a column
      // of 8 get 5 zero bytes added.
      b.resize(desc.Length, '\0');
      out += b;
      break;
    }
    case dtVarBytes: case dtExtVarBytes: out += store.GetBytes(desc, rec); break;
    case dtGuid: {
      std::string g = store.GetString(desc, rec);
      // Pads with zero bytes up to the 38 characters plus terminator; DecodeValue strips the
      // trailing zeros again.
      g.resize(kGuidTextLength + 1, '\0');
      out += g;
      break;
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      const std::string b = store.GetBlob(desc, rec).AsString();
      // Empty memos get the same kind of marker as empty strings, one zero byte or one zero UTF-16
      // unit, so that they do not read back as null.
      if (b.empty() && desc.DataType() == dtMemo) out.push_back('\0');
      else if (b.empty() && desc.DataType() == dtWideMemo) Put<std::uint16_t>(out, 0);
      else out += b;
      break;
    }
    case dtVariant: EncodeVariant(store.GetFieldAsVariant(desc, rec), out); break;
    default:
      throw EDatabaseError(SVirtualTypeNotSupported);
  }
  return true;
}

// FillStore skips values of length 0, so v holds at least one byte here. `offset` is the position
// of the value's first byte and is used for error messages only. Checks come before the store is
// changed, so a refused value never reaches the record.
void DecodeValue(TMemData& store, const TFieldDesc& desc, TRecordBuffer rec, std::string_view v,
                 std::int64_t offset) {
  switch (desc.DataType()) {
    case dtString:
      store.SetString(desc, rec, v.size() == 1 && v[0] == '\0' ? std::string_view() : v);
      break;
    case dtWideString: {
      // UTF-16 units take two bytes each, so an odd length cannot be a whole text.
      if (v.size() % 2 != 0) BadValue(desc, offset);
      std::u16string s(v.size() / 2, u'\0');
      std::memcpy(s.data(), v.data(), v.size());
      if (s.size() == 1 && s[0] == u'\0') s.clear();
      store.SetWideString(desc, rec, s);
      break;
    }
    case dtInt8:
      NeedLength(desc, v, 2, offset);
      // The slot is wider than the column, so a stored 300 is refused here instead of being cut
      // down to 8 bits.
      if (Load<std::int16_t>(v) < -128 || Load<std::int16_t>(v) > 127) BadValue(desc, offset);
      store.SetInteger(desc, rec, Load<std::int16_t>(v));
      break;
    case dtInt16: NeedLength(desc, v, 2, offset); store.SetInteger(desc, rec, Load<std::int16_t>(v)); break;
    case dtBoolean: NeedLength(desc, v, 2, offset); store.SetInteger(desc, rec, Load<std::int16_t>(v) != 0 ? -1 : 0); break;
    case dtUInt8: case dtUInt16: NeedLength(desc, v, 2, offset); store.SetInteger(desc, rec, Load<std::uint16_t>(v)); break;
    case dtInt32: NeedLength(desc, v, 4, offset); store.SetInteger(desc, rec, Load<std::int32_t>(v)); break;
    case dtUInt32: NeedLength(desc, v, 4, offset); store.SetInteger(desc, rec, Load<std::uint32_t>(v)); break;
    case dtInt64:
      // Older files hold narrow large integers as an unsigned 32-bit value.
      if (v.size() == 4) store.SetInteger(desc, rec, Load<std::uint32_t>(v));
      else NeedLength(desc, v, 8, offset), store.SetInteger(desc, rec, Load<std::int64_t>(v));
      break;
    case dtSingle: {
      NeedLength(desc, v, 4, offset);
      const float f = Load<float>(v);
      // NaN and the infinities are valid bit patterns of a float but are not accepted as field
      // values.
      if (!std::isfinite(f)) BadValue(desc, offset);
      store.SetFloat(desc, rec, f, true);
      break;
    }
    case dtFloat: case dtCurrency: {
      NeedLength(desc, v, 8, offset);
      const double d = Load<double>(v);
      // The limit times 10000 is 9223372036854770000, just below the int64 maximum of
      // 9223372036854775807, so an accepted currency still fits the scaled form. Plain floats only
      // have to be finite.
      if (!std::isfinite(d) || (desc.DataType() == dtCurrency && std::fabs(d) > kMaxCurrency)) BadValue(desc, offset);
      store.SetFloat(desc, rec, d, true);
      break;
    }
    case dtBCD:
      NeedLength(desc, v, 8, offset);
      store.SetFieldAsVariant(desc, rec, Variant(Currency::FromScaled(Load<std::int64_t>(v))), true);
      break;
    case dtFMTBCD: {
      NeedLength(desc, v, 34, offset);
      TBcd b;
      b.Precision = static_cast<std::uint8_t>(v[0]);
      b.SignSpecialPlaces = static_cast<std::uint8_t>(v[1]);
      std::memcpy(b.Fraction.data(), v.data() + 2, 32);
      // The digits come straight from the file, so they are checked before the record is wrapped
      // in a Variant.
      if (!ValidBcd(b)) BadValue(desc, offset);
      store.SetFieldAsVariant(desc, rec, Variant(b), true);
      break;
    }
    case dtDate: {
      NeedLength(desc, v, 8, offset);
      // Only the first four of the eight bytes carry the day; the other four are padding.
      const auto day = Load<std::int32_t>(v);
      if (day < kMinDayNumber || day > kMaxDayNumber) BadValue(desc, offset);
      store.SetDateTime(desc, rec, DayNumberToDateTime(day));
      break;
    }
    case dtTime: {
      NeedLength(desc, v, 8, offset);
      const auto ms = Load<std::int32_t>(v);
      // The last accepted value is 86399999, which is 23:59:59.999.
      if (ms < 0 || ms >= 86400000) BadValue(desc, offset);
      store.SetDateTime(desc, rec, TimeMsToDateTime(ms));
      break;
    }
    case dtDateTime: {
      NeedLength(desc, v, 8, offset);
      const double ms = Load<double>(v);
      // Day 1 begins at 86400000 ms, so the count has a full day in front of it. The upper limit
      // is the start of the day after the last one, 3652060 x 86400000, which keeps all of
      // 9999-12-31 valid.
      constexpr double kMaxMs = (kMaxDayNumber + 1.0) * 86400000.0;
      if (!std::isfinite(ms) || ms < 86400000.0 || ms >= kMaxMs) BadValue(desc, offset);
      store.SetDateTime(desc, rec, MSecsToDateTime(ms));
      break;
    }
    case dtSQLTimeStamp: {
      NeedLength(desc, v, 16, offset);
      TSQLTimeStamp t;
      t.Year = Load<decltype(t.Year)>(v);
      t.Month = Load<decltype(t.Month)>(v.substr(2));
      t.Day = Load<decltype(t.Day)>(v.substr(4));
      t.Hour = Load<decltype(t.Hour)>(v.substr(6));
      t.Minute = Load<decltype(t.Minute)>(v.substr(8));
      t.Second = Load<decltype(t.Second)>(v.substr(10));
      t.Fractions = Load<decltype(t.Fractions)>(v.substr(12));
      // A null time stamp is let through besides the valid ones, since it can be a stored value of
      // its own.
      if (!IsNullSQLTimeStamp(t) && !IsValidSQLTimeStamp(t)) BadValue(desc, offset);
      store.SetFieldAsVariant(desc, rec, Variant(t), true);
      break;
    }
    case dtBytes: case dtVarBytes:
      // A value shorter than the declared length is accepted and handed over as it is.
      if (v.size() > desc.Length) BadValue(desc, offset);
      store.SetBytes(desc, rec, v);
      break;
    case dtGuid: {
      if (v.size() > kGuidTextLength + 1) BadValue(desc, offset);
      // Removes the terminator and the padding that EncodeValue adds, so the store gets the bare
      // text.
      std::string_view g = v;
      while (!g.empty() && g.back() == '\0') g.remove_suffix(1);
      store.SetString(desc, rec, g);
      break;
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      std::string_view b = v;
      // These markers stand for an empty memo. They are tested by column type, because in a plain
      // blob a single zero byte is real content.
      if (desc.DataType() == dtMemo && b.size() == 1 && b[0] == '\0') b = {};
      if (desc.DataType() == dtWideMemo && b.size() == 2 && b[0] == '\0' && b[1] == '\0') b = {};
      store.GetBlob(desc, rec).SetAsString(b);
      // The bytes go into the blob object and not through a field setter, so the null flag has to
      // be cleared separately. This is also what keeps an empty memo apart from a null one.
      store.SetFieldNull(desc, rec, false);
      break;
    }
    case dtVariant:
      store.SetFieldAsVariant(desc, rec, DecodeVariant(desc, v, offset), true);
      break;
    default:
      BadValue(desc, offset);
  }
}

// Walks the records a save writes: every one with `saveAll` (deleted
// records of cached updates aside), else the visible ones, in list order.
template <typename F>
void ForEachSavedItem(TMemData& store, bool saveAll, F&& f) {
  // The next link is read after `f` has run, so `f` must not unlink or free the item it is given.
  for (TRowItemHeader* item = store.FirstItem(); item; item = item->Next) {
    if (saveAll ? item->Status == usDeleted : !store.IsItemVisible(item)) continue;
    f(item);
  }
}

// Gives the top-level data columns in store order, without child fields or other kinds. FillStore
// pairs them with the file's columns by position, so the order matters. The pointers still belong
// to the store.
std::vector<TFieldDesc*> DataDescs(TMemData& store) {
  std::vector<TFieldDesc*> out;
  for (const auto& d : store.Fields())
    if (d->FieldDescKind == fdkData && !d->HasParent()) out.push_back(d.get());
  return out;
}

// A record buffer of `store` with its complex values; freed on leaving.
class RecordScope {
 public:
  explicit RecordScope(TMemData& store) : store_(store), rec_(store.AllocRecordBuffer()) {}
  ~RecordScope() {
    // Without a Begin there are no complex values to free, only the buffer itself.
    if (live_) store_.FreeComplexFields(rec_, true);
    store_.FreeRecordBuffer(rec_);
  }
  // Must be called before each record is filled. It frees the complex values of the previous
  // record and initialises the buffer again, so a column skipped as null does not carry over the
  // value of the row before.
  TRecordBuffer Begin() {
    if (live_) store_.FreeComplexFields(rec_, true);
    store_.InitRecordBuffer(rec_);
    if (store_.HasComplexFields()) store_.CreateComplexFields(rec_, true);
    live_ = true;
    return rec_;
  }
  // The scope goes on using the buffer and later frees its complex values, so the store must not
  // hold on to either of them.
  void Append() { store_.AppendRecord(rec_); }

 private:
  TMemData& store_;
  TRecordBuffer rec_;
  bool live_ = false;
};

}  // namespace

// A binary file starts with a version of at most 4, low byte first, so it cannot begin with '<'
// and the two formats do not overlap. Leading white space is not skipped.
bool IsXmlData(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.empty() || bytes[0] != '<') return false;
  bytes.remove_prefix(1);
  if (!bytes.empty() && bytes[0] == '?') bytes.remove_prefix(1);
  return bytes.size() >= 3 && SameText(bytes.substr(0, 3), "xml");
}

// The version decides which parts are present: the field list from 1, precision from 3,
// auto-increment state from 4. Value lengths take 2 bytes in version 1 and 4 bytes in the others,
// version 0 included.
TVirtualTableImage ReadBinaryTableImage(std::string_view bytes) {
  TVirtualTableImage image;
  ByteReader r(bytes);
  image.Version = r.Get<std::uint16_t>("version");
  if (image.Version > kVirtualTableVersion)
    Malformed("unsupported version " + std::to_string(image.Version), 0);
  const auto defCount = r.Get<std::uint16_t>("definition count");
  for (int i = 0; i < defCount; ++i) {
    TVirtualTable::TColumnDef c;
    const auto nameLength = r.Get<std::uint16_t>("definition name length");
    c.Name = std::string(r.Take(nameLength, "definition name"));
    // Noted before the type is read, so that errors point at the type and not behind it.
    const std::int64_t typeAt = r.Offset();
    c.Type = CheckedFieldType(r.Get<std::uint16_t>("field type"), typeAt);
    c.Size = r.Get<std::uint16_t>("field size");
    if (image.Version >= 3) {
      const auto precision = r.Get<std::int32_t>("precision");
      // The reader has already moved past the four bytes, hence the step back.
      if (precision < 0 || precision > 0xFFFF) Malformed("invalid precision", r.Offset() - 4);
      c.Precision = precision;
    }
    // The size in the file is overridden, because a GUID column always has to hold the full text.
    if (c.Type == ftGuid) c.Size = kGuidTextLength;
    // Created now with default values; the field list further down fills it in when it holds a
    // state for this name.
    if (c.Type == ftAutoInc) c.AutoInc = std::make_shared<TAutoIncState>();
    // Columns are looked up by name elsewhere, so names that differ only in case would be
    // ambiguous.
    for (const auto& other : image.Defs)
      if (SameText(other.Name, c.Name)) Malformed("duplicate field name \"" + c.Name + "\"", typeAt);
    image.Defs.push_back(std::move(c));
  }
  if (image.Version >= 1) {
    const auto fieldCount = r.Get<std::uint16_t>("field count");
    for (int i = 0; i < fieldCount; ++i) {
      TStoredField f;
      const auto nameLength = r.Get<std::uint16_t>("field name length");
      f.Name = std::string(r.Take(nameLength, "field name"));
      f.Kind = r.Get<std::uint16_t>("field kind");
      f.DataType = r.Get<std::uint16_t>("field data type");
      // From version 4 on, the mode and three counters stand between the data type and the size.
      // They must be read here, or the size and everything after it would be taken from the wrong
      // place.
      if (f.DataType == kAutoIncFileType && image.Version >= 4) {
        const auto generate = r.Get<std::uint16_t>("auto-increment mode");
        // Checked before the cast, so the enum never holds a value beyond arDefault. The number is
        // unsigned, so no lower bound is needed.
        if (generate > arDefault) Malformed("invalid auto-increment mode", r.Offset() - 2);
        f.AutoInc.AutoGenerateValue = static_cast<TAutoRefreshFlag>(generate);
        f.AutoInc.CurrentValue = r.Get<std::int32_t>("auto-increment value");
        f.AutoInc.InitialValue = r.Get<std::int32_t>("auto-increment initial value");
        f.AutoInc.Increment = r.Get<std::int32_t>("auto-increment step");
        // Writes through the shared pointer, so whoever already holds the column's state sees the
        // loaded counters.
        for (auto& c : image.Defs)
          if (c.AutoInc && SameText(c.Name, f.Name)) *c.AutoInc = f.AutoInc;
      }
      f.Size = r.Get<std::uint16_t>("field size");
      image.Fields.push_back(std::move(f));
    }
  }
  image.RecordCount = r.Get<std::int32_t>("record count");
  if (image.RecordCount < 0) Malformed("negative record count", r.Offset() - 4);
  // Every record needs at least one length per column.
  const std::size_t minRecord = defCount * (image.Version == 1 ? 2u : 4u);
  // With 3 columns and 4-byte lengths a record needs at least 12 bytes, so 100 remaining bytes
  // allow at most 8 records. A false count is refused here, before FillStore starts to loop on it.
  if (minRecord > 0 && static_cast<std::uint64_t>(image.RecordCount) > r.Left() / minRecord)
    Malformed("record count beyond the data", r.Offset() - 4);
  // Without columns the minimum above is 0 and gives no limit, so such a count needs its own
  // check.
  if (defCount == 0 && image.RecordCount > 0) Malformed("records without columns", r.Offset() - 4);
  image.RowsOffset = r.Offset();
  image.Rows = r.Rest();
  return image;
}

void CheckPersistentFields(TVirtualTable& table, const TVirtualTableImage& image) {
  // An image without a field list, such as one of version 0 or one saved without its fields, has
  // nothing to compare with and passes.
  if (table.Active() || table.Fields().Count() == 0 || image.Fields.empty()) return;
  int persistent = 0;
  for (const auto& f : table.Fields()) {
    if (f->FieldKind() != fkData) continue;
    ++persistent;
    auto it = std::find_if(image.Fields.begin(), image.Fields.end(),
                           [&](const TStoredField& s) { return SameText(s.Name, f->FieldName()); });
    if (it == image.Fields.end())
      throw EDatabaseError("The persistent field \"" + f->FieldName() + "\" is missing in the file");
    // An auto-increment field matches in both stored forms, its plain type and the special file
    // number.
    const bool typeMatches =
        it->DataType == f->DataType() || (f->DataType() == ftAutoInc && it->DataType == kAutoIncFileType);
    if (!typeMatches)
      throw EDatabaseError("The type of the persistent field \"" + f->FieldName() +
                           "\" does not match the type of the field in the file");
    // A larger persistent field is fine; one of size 20 against a stored 30 is refused, because it
    // could not hold the values.
    if (f->Size() < it->Size)
      throw EDatabaseError("The size of the persistent field \"" + f->FieldName() +
                           "\" is smaller then the size of the field in the file");
  }
  // By now each persistent data field has found a stored one, so this can only fire when several
  // of them match the same stored field.
  if (persistent > static_cast<int>(image.Fields.size()))
    throw EDatabaseError("The number of persistent fields is greater than the number of fields in the file");
}

void FillStore(const TVirtualTableImage& image, TMemData& store,
               const std::function<void(std::int64_t, std::int64_t)>& progress) {
  // Must come before the RecordScope, which allocates a buffer of this size.
  if (store.RecordSize() > kMaxRecordSize) throw EDatabaseError("Invalid virtual table data: the record is too large");
  const std::vector<TFieldDesc*> descs = DataDescs(store);
  RecordScope scope(store);
  const std::int64_t total = image.Xml ? static_cast<std::int64_t>(image.XmlRows.size()) : image.RecordCount;
  // Spaces the progress calls: 1000 records give a step of 10 and so 100 calls. The minimum of 1
  // keeps the modulus below from dividing by zero when there are fewer than 100.
  const std::int64_t step = std::max<std::int64_t>(total / 100, 1);
  if (image.Xml) {
    for (std::size_t row = 0; row < image.XmlRows.size(); ++row) {
      TRecordBuffer rec = scope.Begin();
      // A row has as many entries as columns were declared when it was read, so it can be shorter
      // than the final column list. The remaining columns stay as Begin left them.
      for (std::size_t col = 0; col < descs.size() && col < image.XmlRows[row].size(); ++col) {
        if (!image.XmlPresent[row][col]) continue;
        SetXmlValue(store, *descs[col], rec, image.XmlRows[row][col]);
      }
      scope.Append();
      if (progress && (static_cast<std::int64_t>(row + 1) % step == 0)) progress(static_cast<std::int64_t>(row + 1), total);
    }
    return;
  }
  // Values are matched to columns by position alone, so with differing counts the lengths and
  // bytes would land in the wrong columns.
  if (descs.size() != image.Defs.size()) throw EDatabaseError("Invalid virtual table data: columns do not match");
  ByteReader r(image.Rows, image.RowsOffset);
  for (std::int32_t i = 0; i < image.RecordCount; ++i) {
    TRecordBuffer rec = scope.Begin();
    for (TFieldDesc* desc : descs) {
      std::int64_t length;
      // Taken before the length is read. With `at` 200 the value starts at 202 in version 1 and at
      // 204 in the others.
      const std::int64_t at = r.Offset();
      if (image.Version == 1) length = r.Get<std::uint16_t>("value length");
      else length = r.Get<std::int32_t>("value length");
      if (length < 0) Malformed("negative value length", at);
      if (length == 0) continue;
      const std::string_view value = r.Take(static_cast<std::size_t>(length), "value");
      DecodeValue(store, *desc, rec, value, at + (image.Version == 1 ? 2 : 4));
    }
    scope.Append();
    if (progress && ((i + 1) % step == 0)) progress(i + 1, total);
  }
  if (r.Left() != 0) {
    // Bytes after the last record: a file of a later, longer layout or a damaged one.
    Malformed("unexpected data after the last record", r.Offset());
  }
}

// Collects the output in `out` and hands it to the stream in blocks. The order of the Put calls is
// the file layout and has to match the order of reads in ReadBinaryTableImage.
void WriteVirtualTable(TVirtualTable& table, TStream& stream, bool storeFields, bool saveAll) {
  const auto& defs = table.ColumnDefs();
  std::string out;
  Put<std::uint16_t>(out, kVirtualTableVersion);
  Put<std::uint16_t>(out, static_cast<std::uint16_t>(defs.size()));
  for (const auto& c : defs) {
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(c.Name.size()));
    out += c.Name;
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(c.Type));
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(c.Size));
    Put<std::int32_t>(out, c.Precision);
  }
  std::vector<TField*> fields;
  // Without `storeFields` the list is written with a count of 0, which makes CheckPersistentFields
  // accept the file without comparing.
  if (storeFields)
    for (const auto& f : table.Fields())
      if (!f->Lookup()) fields.push_back(f.get());
  Put<std::uint16_t>(out, static_cast<std::uint16_t>(fields.size()));
  for (TField* f : fields) {
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(f->FieldName().size()));
    out += f->FieldName();
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(f->FieldKind()));
    // The state goes before the size, where the reader expects it from version 4 on.
    if (auto* a = dynamic_cast<TVirtualAutoIncField*>(f)) {
      Put<std::uint16_t>(out, kAutoIncFileType);
      Put<std::uint16_t>(out, a->AutoGenerateValue());
      Put<std::int32_t>(out, a->CurrentValue());
      Put<std::int32_t>(out, a->InitialValue());
      Put<std::int32_t>(out, a->Increment());
    } else {
      Put<std::uint16_t>(out, static_cast<std::uint16_t>(f->DataType()));
    }
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(f->Size()));
  }
  TMemData& store = table.MemData();
  // Comes before the counting pass, because a record set that changed between the two passes would
  // make the stored count wrong.
  if (table.Active()) table.CheckBrowseMode();
  std::int32_t count = 0;
  // The count stands in front of the records and the stream is only written forwards, so the
  // records are walked once just to count them. Both walks need the same `saveAll`. A closed store
  // gives 0.
  if (store.Active()) ForEachSavedItem(store, saveAll, [&](TRowItemHeader*) { ++count; });
  Put<std::int32_t>(out, count);
  if (store.Active()) {
    const std::vector<TFieldDesc*> descs = DataDescs(store);
    std::int32_t done = 0;
    // Each value is built here first, because its length has to be written ahead of it. The string
    // is reused to save allocations.
    std::string value;
    ForEachSavedItem(store, saveAll, [&](TRowItemHeader* item) {
      for (TFieldDesc* d : descs) {
        value.clear();
        if (!EncodeValue(store, *d, item->Record(), value)) {
          Put<std::int32_t>(out, 0);
          continue;
        }
        Put<std::int32_t>(out, static_cast<std::int32_t>(value.size()));
        out += value;
      }
      ++done;
      // Flushes after a whole record once 64 KiB have gathered, so the buffer can exceed that by
      // up to one record.
      if (out.size() >= (1u << 16)) {
        stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
        out.clear();
      }
      // With 500 records this reports every 5th, and record 250 gives 50 percent. The product is
      // taken in 64 bits, since done * 100 would overflow an int from about 21 million records.
      if (table.OnProgress && count > 0 && done % std::max(count / 100, 1) == 0)
        table.OnProgress(table, static_cast<int>(static_cast<std::int64_t>(done) * 100 / count));
    });
  }
  // Writes what the last flush left over; for a small table that is the whole file, header
  // included.
  stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
}

void CopyRowsByName(TMemData& from, TMemData& to) {
  const std::vector<TFieldDesc*> target = DataDescs(to);
  std::vector<TFieldDesc*> source;
  // The result may be null for a column `from` does not have. The entry is kept, so that both
  // lists stay in step by index.
  for (TFieldDesc* d : target) source.push_back(from.FindField(d->Name));
  RecordScope scope(to);
  // Passing true includes records that are not visible at the moment; those marked deleted are
  // left out.
  ForEachSavedItem(from, true, [&](TRowItemHeader* item) {
    TRecordBuffer rec = scope.Begin();
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (!source[i] || from.IsFieldNull(*source[i], item->Record())) continue;
      to.SetFieldAsVariant(*target[i], rec, from.GetFieldAsVariant(*source[i], item->Record()), true);
    }
    scope.Append();
  });
}

void CopyRowsFromDataSet(TDataSet& source, const std::vector<TField*>& fields, TMemData& to) {
  const std::vector<TFieldDesc*> target = DataDescs(to);
  // Has to be taken before First moves the cursor.
  const TBookmark position = source.GetBookmark();
  source.DisableControls();
  RecordScope scope(to);
  try {
    source.First();
    while (!source.Eof()) {
      TRecordBuffer rec = scope.Begin();
      for (std::size_t i = 0; i < fields.size() && i < target.size(); ++i) {
        TField& f = *fields[i];
        if (f.IsNull()) continue;
        // Large integers are stored directly as integers and do not pass through a Variant.
        if (f.DataType() == ftLargeint) to.SetInteger(*target[i], rec, f.AsLargeInt());
        else if (target[i]->IsBlob()) to.SetString(*target[i], rec, f.AsString());
        else to.SetFieldAsVariant(*target[i], rec, f.AsVariant(), true);
      }
      scope.Append();
      source.Next();
    }
  } catch (...) {
    // DisableControls needs its counterpart on both ways out, so a failure turns the controls on
    // again before it is passed on.
    source.EnableControls();
    throw;
  }
  // Done while the controls are still disabled, so that they do not follow the jump back. An empty
  // or no longer valid bookmark is skipped.
  if (!position.empty() && source.BookmarkValid(position)) source.GotoBookmark(position);
  source.EnableControls();
}

}  // namespace vorn
