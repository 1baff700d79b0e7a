// Record layout, value round trips for every type code, null marks and the
// float rounding rule.

#include "memdata/data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/encoding/encoding.h"
#include "memdata/blob.h"
#include "memdata/mem_data.h"

namespace vorn {
namespace {

class Store : public TMemData {
 public:
  Store() { AutoInitFields = false; }
};

// ---- layout ------------------------------------------------------------------------

TEST(RecordLayout, OffsetsSizesAndNullMarks) {
  SetAnsiCodePage(1252);
  Store s;
  TFieldDesc& a = s.AddField("A", dtString, 4);      // 2 + 4 + 1 = 7 bytes at 0
  TFieldDesc& w = s.AddField("W", dtWideString, 3);  // pad to 8, 2 + 6 + 2 = 10 bytes
  TFieldDesc& i = s.AddField("I", dtInt8);           // 2 bytes at 18
  TFieldDesc& e = s.AddField("E", dtExtString, 50);  // 2 + pointer
  TFieldDesc& c = s.AddField("C", dtWideString, 2, 0, fdkCalculated);
  TFieldDesc& d = s.AddField("D", dtInt32, 0, 0, fdkCalculated);
  s.InitLayout();
  EXPECT_EQ(a.Offset, 0);
  EXPECT_EQ(a.DataOffset, 2);
  EXPECT_EQ(a.Size, 7);
  EXPECT_EQ(w.Offset, 8);  // the pad byte counts in DataSize
  EXPECT_EQ(w.Size, 10);
  EXPECT_EQ(i.Offset, 18);
  EXPECT_EQ(e.Offset, 20);
  EXPECT_EQ(e.DataOffset, 22);
  EXPECT_EQ(e.Size, 2 + kPointerSlotSize);
  const int dataSize = 20 + 2 + kPointerSlotSize;
  EXPECT_EQ(s.DataSize(), dataSize);
  EXPECT_EQ(s.RecordSize(), (dataSize + 6 + 1) & ~1);  // one mark per descriptor, even
  EXPECT_EQ(s.NullMarkOffset(a), dataSize);
  EXPECT_EQ(s.NullMarkOffset(e), dataSize + 3);
  // Calculated area after the record: even offsets for wide strings, own marks.
  EXPECT_EQ(c.Offset, s.RecordSize());
  EXPECT_EQ(c.CalcIndex, 1);
  EXPECT_EQ(d.Offset, s.RecordSize() + 8);
  EXPECT_EQ(s.CalcDataSize(), 12);
  EXPECT_EQ(s.CalcRecordSize(), 14);
  EXPECT_EQ(s.NullMarkOffset(d), s.RecordSize() + 12 + 1);
  SetAnsiCodePage(kCodePageUtf8);
}

TEST(RecordLayout, Utf8StringsAreSizedForTheLargestExpansion) {
  Store s;
  TFieldDesc& a = s.AddField("A", dtString, 10);
  s.AddField("B", dtInt32);
  s.InitLayout();
  EXPECT_EQ(a.Size, 2 + 30 + 1);
  EXPECT_EQ(a.Length, 10);  // the declared length stays the column's
  EXPECT_EQ(s.RecordSize() % 2, 0);
  EXPECT_EQ(s.CalcRecordSize(), 0);
  TRecordBuffer r = s.AllocRecordBuffer();
  s.InitRecordBuffer(r);
  // Ten characters of up to three bytes fit; the eleventh is cut, never half a character.
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                            "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
  s.SetString(a, r, euros);
  EXPECT_EQ(s.GetString(a, r), euros.substr(0, 30));
  s.SetString(a, r, "abcdefghijklmnop");
  EXPECT_EQ(s.GetString(a, r), "abcdefghij");
  s.FreeRecordBuffer(r);
}

TEST(RecordLayout, UniqueNames) {
  Store s;
  s.AutoInitFields = true;  // names are made unique while laying out
  s.AddField("ID", dtInt32);
  s.AddField("id", dtInt32);
  s.AddField("", dtInt32);
  s.AddField("", dtInt32);
  s.AddField("", dtInt32);
  s.AddField("X", dtInt32);
  s.AddField("X", dtInt32);
  s.AddField("x_1", dtInt32);  // taken: the counter moves on
  s.InitLayout();
  std::vector<std::string> names;
  for (const auto& f : s.Fields()) names.push_back(f->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "id_1", "_0", "_1", "_2", "X", "X_2", "x_1"}));
  EXPECT_EQ(&s.FieldByName("ID_1"), &s.Fields()[1]);
  EXPECT_EQ(s.FindField("nope"), nullptr);
  try {
    s.FieldByName("nope");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field nope not found");
  }
}

TEST(RecordLayout, FieldTypeMapping) {
  EXPECT_EQ(FieldTypeToDataType(1), dtString);
  EXPECT_EQ(FieldTypeToDataType(2, dtUInt8), dtUInt8);  // sub-type kept
  EXPECT_EQ(FieldTypeToDataType(25, dtUInt32), dtUInt32);
  EXPECT_EQ(FieldTypeToDataType(6, dtSingle), dtSingle);
  EXPECT_EQ(FieldTypeToDataType(3, dtUInt8), dtInt32);  // only for 8, 10, 16
  EXPECT_EQ(FieldTypeToDataType(99), dtSQLTimeStampOffset);
  EXPECT_EQ(FieldTypeToDataType(52), dtWideString);
  EXPECT_EQ(FieldTypeToDataType(19), dtUnknown);
  EXPECT_EQ(DataTypeToFieldType(dtUInt32), 25);
  EXPECT_EQ(DataTypeToFieldType(dtSQLTimeStampOffset), 99);
  EXPECT_THROW(DataTypeToFieldType(dtFixedChar), Exception);
  EXPECT_THROW(DataTypeToFieldType(dtExtended), Exception);
}

// ---- value round trip, one row per type code -------------------------------------------

struct RoundTrip {
  TDataType type;
  int length;
  std::vector<std::uint8_t> in;   // SetFieldValue source
  int inLen;
  std::vector<std::uint8_t> out;  // expected GetFieldValue output
  int outLen;
};

std::vector<std::uint8_t> Bytes(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return {b, b + n};
}
template <class T>
std::vector<std::uint8_t> Of(T v) {
  return Bytes(&v, sizeof v);
}
std::vector<std::uint8_t> Text(std::string_view s, bool zero = true) {
  std::vector<std::uint8_t> v(s.begin(), s.end());
  if (zero) v.push_back(0);
  return v;
}
std::vector<std::uint8_t> Wide(std::u16string_view s) {
  std::vector<std::uint8_t> v = Bytes(s.data(), s.size() * 2);
  v.push_back(0);
  v.push_back(0);
  return v;
}
std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FieldValues, RoundTripEveryTypeCode) {
  TBcd bcd;
  bcd.Precision = 5;
  bcd.SignSpecialPlaces = 0x82;
  bcd.Fraction[0] = 0x12;
  bcd.Fraction[1] = 0x34;
  TSQLTimeStamp ts{2024, 3, 1, 13, 45, 7, 123};
  TSQLTimeStampOffset tso{2024, 3, 1, 12, 0, 0, 5000000, 1, 30};
  const std::int32_t day = 738946;             // 2024-03-01
  const std::int32_t ms = 49507000;            // 13:45:07
  const double stamp = day * 86400000.0 + ms;  // both
  std::vector<std::uint8_t> extended(10, 0x3F);
  std::vector<std::uint8_t> varIn = Cat(Of<std::uint16_t>(3), {1, 2, 3});
  const std::vector<RoundTrip> cases = {
      {dtUnknown, 0, Of<std::int32_t>(7), 4, Of<std::int32_t>(7), 4},
      {dtString, 5, Text("hello world", false), 11, Text("hello"), 5},
      {dtExtString, 8, Text("heap", false), 4, Text("heap"), 4},
      {dtWideString, 3, Bytes(u"wide!", 10), 5, Wide(u"wid"), 3},
      {dtExtWideString, 8, Bytes(u"ext", 6), 3, Wide(u"ext"), 3},
      // No value handling in the base store: the two bytes after the prefix.
      {dtFixedChar, 0, Of<std::int16_t>(0x0102), 2, Of<std::int16_t>(0x0102), 2},
      {dtFixedWideChar, 0, Of<std::int16_t>(5), 2, Of<std::int16_t>(5), 2},
      {dtInt8, 0, Of<std::int16_t>(-1), 2, Of<std::int16_t>(-1), 2},
      {dtInt16, 0, Of<std::int16_t>(-30000), 2, Of<std::int16_t>(-30000), 2},
      {dtInt32, 0, Of<std::int32_t>(-2000000000), 4, Of<std::int32_t>(-2000000000), 4},
      {dtInt64, 0, Of<std::int64_t>(-(1LL << 60)), 8, Of<std::int64_t>(-(1LL << 60)), 8},
      {dtUInt8, 0, Of<std::uint16_t>(255), 2, Of<std::uint16_t>(255), 2},
      {dtUInt16, 0, Of<std::uint16_t>(65535), 2, Of<std::uint16_t>(65535), 2},
      {dtUInt32, 0, Of<std::uint32_t>(4000000000u), 4, Of<std::uint64_t>(4000000000u), 8},
      {dtUInt64, 0, Of<std::uint64_t>(~0ULL), 8, Of<std::uint64_t>(~0ULL), 8},
      {dtSingle, 0, Of<double>(1.5), 8, Of<double>(1.5), 8},
      {dtFloat, 0, Of<double>(1.0 / 3), 8, Of<double>(1.0 / 3), 8},
      {dtExtended, 0, extended, 10, extended, 10},
      {dtCurrency, 0, Of<std::int64_t>(123456), 8, Of<std::int64_t>(123456), 8},
      {dtBCD, 0, Of<std::int64_t>(-99), 8, Of<std::int64_t>(-99), 8},
      {dtFMTBCD, 0, Of(bcd), 34, Of(bcd), 34},
      {dtDate, 0, Of<std::int32_t>(day), 4, Cat(Of<std::int32_t>(day), {0, 0, 0, 0}), 8},
      {dtTime, 0, Of<std::int32_t>(ms), 4, Cat(Of<std::int32_t>(ms), {0, 0, 0, 0}), 8},
      {dtDateTime, 0, Of<double>(stamp), 8, Of<double>(stamp), 8},
      {dtSQLTimeStamp, 0, Of(ts), 16, Of(ts), 16},
      {dtSQLTimeStampOffset, 0, Of(tso), 20, Of(tso), 20},
      {dtBoolean, 0, Of<std::int16_t>(-1), 2, Of<std::int16_t>(-1), 2},
      {dtBytes, 4, {9, 8}, 2, {9, 8, 0, 0}, 2},
      {dtVarBytes, 2, varIn, 5, Cat(Of<std::uint16_t>(2), {1, 2}), 2},
      {dtExtBytes, 0, Of<std::uint64_t>(0), 8, Of<std::uint64_t>(0), 8},
      {dtExtVarBytes, 10, varIn, 5, varIn, 3},
      {dtGuid, 38, Text("{F19D8C39-5558-3849-A652-87CEE0C6DA7E}", false), 38,
       Text("{F19D8C39-5558-3849-A652-87CEE0C6DA7E}"), 38},
      {dtCursor, 0, Of<std::int32_t>(3), 4, Of<std::int32_t>(3), 4},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    Store s;
    TFieldDesc& f = s.AddField("F", c.type, c.length);
    s.Open();
    TRecordBuffer r = s.AllocRecordBuffer();
    s.InitRecordBuffer(r);
    s.CreateComplexFields(r, true);
    EXPECT_TRUE(s.IsFieldNull(f, r));
    s.SetFieldValue(f, r, c.in.data(), c.inLen, true);
    EXPECT_FALSE(s.IsFieldNull(f, r));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(s.FieldValueBufferSize(f)) + 8, 0xCC);
    bool isNull = true;
    int len = -1;
    s.GetFieldValue(f, r, isNull, true, len, out.data());
    EXPECT_FALSE(isNull);
    EXPECT_EQ(len, c.outLen);
    out.resize(c.out.size());
    EXPECT_EQ(out, c.out);
    s.SetFieldValue(f, r, nullptr, 0, true);
    EXPECT_TRUE(s.IsFieldNull(f, r));
    s.FreeComplexFields(r, true);
    s.FreeRecordBuffer(r);
  }
}

TEST(FieldValues, BlobsAndVariantsLiveOutsideTheRecord) {
  for (TDataType type : {dtBlob, dtMemo, dtWideMemo, dtVariant}) {
    SCOPED_TRACE(type);
    Store s;
    TFieldDesc& f = s.AddField("F", type);
    s.Open();
    EXPECT_TRUE(f.IsComplex());
    EXPECT_EQ(f.Size, kPointerSlotSize);
    TRecordBuffer r = s.AllocRecordBuffer();
    s.InitRecordBuffer(r);
    s.CreateComplexFields(r, true);
    TSharedObject* object = s.GetSharedObject(f, r);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->RefCount(), 1);
    if (f.IsBlob()) {
      s.SetString(f, r, "text of the blob");
      EXPECT_EQ(s.GetString(f, r), "text of the blob");
      // A set null mark does not hide data held by the blob: the mark is cleared.
      r[s.NullMarkOffset(f)] = std::byte{1};
      EXPECT_FALSE(s.IsFieldNull(f, r));
      EXPECT_EQ(r[s.NullMarkOffset(f)], std::byte{0});
      s.SetFieldNull(f, r, true);
      EXPECT_TRUE(s.IsFieldNull(f, r));
      EXPECT_TRUE(s.GetBlob(f, r).IsEmpty());
    }
    s.FreeComplexFields(r, true);
    EXPECT_EQ(s.GetSharedObject(f, r), nullptr);
    s.FreeRecordBuffer(r);
  }
  Store s;
  TFieldDesc& i = s.AddField("I", dtInt32);
  s.Open();
  TRecordBuffer r = s.AllocRecordBuffer();
  EXPECT_THROW(s.GetBlob(i, r), Exception);
  s.FreeRecordBuffer(r);
}

TEST(FieldValues, EmptyStringsTrimmingAndNullMarks) {
  Store s;
  TFieldDesc& a = s.AddField("A", dtString, 10);
  TFieldDesc& e = s.AddField("E", dtExtString, 10);
  TFieldDesc& w = s.AddField("W", dtWideString, 10);
  TFieldDesc& fixed = s.AddField("F", dtString, 6);
  fixed.Fixed = true;
  s.Open();
  TRecordBuffer r = s.AllocRecordBuffer();
  s.InitRecordBuffer(r);
  for (TFieldDesc* f : {&a, &e, &w}) {
    SCOPED_TRACE(f->Name);
    s.SetEmptyStrToNull = false;
    s.SetString(*f, r, "");
    EXPECT_FALSE(s.IsFieldNull(*f, r));
    EXPECT_EQ(s.GetString(*f, r), "");
    s.SetEmptyStrToNull = true;
    s.SetString(*f, r, "");
    EXPECT_TRUE(s.IsFieldNull(*f, r));
  }
  s.SetString(fixed, r, "ab    ");
  s.SetString(a, r, "cd  ");
  s.TrimFixedChar = true;
  EXPECT_EQ(s.GetString(fixed, r), "ab");
  EXPECT_EQ(s.GetString(a, r), "cd  ");
  s.TrimVarChar = true;
  bool isNull = false;
  int len = 0;
  char out[64];
  s.GetFieldValue(a, r, isNull, true, len, out);
  EXPECT_EQ(len, 2);  // the reported length is the trimmed one
  EXPECT_STREQ(out, "cd");
  s.FreeComplexFields(r, true);
  s.FreeRecordBuffer(r);
}

TEST(FieldValues, InitRecordBufferZeroesEveryByte) {
  Store s;  // no complex fields
  s.AddField("A", dtString, 7);
  s.AddField("D", dtDate);
  s.Open();
  TRecordBuffer r = s.AllocRecordBuffer();
  std::memset(r, 0xAB, static_cast<std::size_t>(s.RecordSize()));
  s.InitRecordBuffer(r);
  for (int i = 0; i < s.RecordSize(); ++i) {
    const bool mark = i == s.DataSize() || i == s.DataSize() + 1;
    EXPECT_EQ(r[i], mark ? std::byte{1} : std::byte{0}) << "byte " << i;
  }
  s.FreeRecordBuffer(r);
}

TEST(FieldValues, NarrowIntegersFillTheirWholeSlot) {
  Store s;
  TFieldDesc& i8 = s.AddField("I8", dtInt8);
  TFieldDesc& u8 = s.AddField("U8", dtUInt8);
  s.Open();
  TRecordBuffer r = s.AllocRecordBuffer();
  s.InitRecordBuffer(r);
  std::memset(r + i8.DataOffset, 0x5A, 2);  // stale high bytes
  std::memset(r + u8.DataOffset, 0x5A, 2);
  s.SetInteger(i8, r, -1);
  s.SetInteger(u8, r, 200);
  EXPECT_EQ(s.GetInteger(i8, r), -1);
  EXPECT_EQ(s.GetInteger(u8, r), 200);
  EXPECT_EQ(r[i8.DataOffset + 1], std::byte{0xFF});
  EXPECT_EQ(r[u8.DataOffset + 1], std::byte{0x00});
  EXPECT_THROW(s.SetInteger(i8, r, 128), EConvertError);
  EXPECT_THROW(s.SetInteger(u8, r, -1), EConvertError);
  s.FreeRecordBuffer(r);
}

TEST(FieldValues, FloatRoundingToScale) {
  struct Case {
    double in;
    int scale;
    bool native;
    double out;
  };
  const Case cases[] = {
      {1.005, 2, false, 1.01},
      {-1.005, 2, false, -1.01},
      {1.004999, 2, false, 1.0},
      {2.675, 2, false, 2.68},
      {9.995, 2, false, 10.0},
      {0.125, 0, false, 0.125},  // no scale: unchanged
      {1.005, 2, true, 1.005},   // native: exact
      {std::ldexp(1.0, 60), 2, false, std::ldexp(1.0, 60)},
      {123456.5, 3, false, 123456.5},  // no digits beyond the scale
  };
  Store s;
  TFieldDesc& f = s.AddField("F", dtFloat);
  s.Open();
  TRecordBuffer r = s.AllocRecordBuffer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    f.Scale = static_cast<std::uint16_t>(c.scale);
    s.SetFloat(f, r, c.in, c.native);
    EXPECT_EQ(s.GetFloat(f, r), c.out);
  }
  s.FreeRecordBuffer(r);
}

TEST(FieldValues, DateForms) {
  Store s;
  TFieldDesc& d = s.AddField("D", dtDate);
  TFieldDesc& t = s.AddField("T", dtTime);
  TFieldDesc& dt = s.AddField("DT", dtDateTime);
  s.Open();
  TRecordBuffer r = s.AllocRecordBuffer();
  s.SetDateTime(d, r, 45352.75);  // 2024-03-01 18:00: the date keeps no time
  EXPECT_EQ(s.GetDateTime(d, r), 45352.0);
  s.SetDateTime(t, r, 45352.75);  // the time goes on 1899-12-30
  EXPECT_EQ(s.GetDateTime(t, r), 0.75);
  s.SetDateTime(dt, r, -1.25);  // 1899-12-29 06:00
  EXPECT_EQ(s.GetDateTime(dt, r), -1.25);
  EXPECT_EQ(DateTimeToDayNumber(0), 693594);
  EXPECT_EQ(DateTimeToMSecs(0), 59926521600000.0);
  s.FreeRecordBuffer(r);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(FieldValues, VariantRoundTripAndConversions) {
  TBcd bcd;
  bcd.Precision = 3;
  bcd.SignSpecialPlaces = 1;
  bcd.Fraction[0] = 0x12;
  bcd.Fraction[1] = 0x30;
  const TSQLTimeStampOffset tso{2024, 3, 1, 12, 0, 0, 0, 2, 0};
  const struct {
    TDataType type;
    int length;
    Variant value;
    TVarType kind;  // what reads back
  } cases[] = {
      {dtString, 10, Variant("caf\xC3\xA9"), varString},
      {dtExtString, 10, Variant("heap"), varString},
      {dtWideString, 10, Variant(u"wide"), varOleStr},
      {dtInt8, 0, Variant(std::int8_t{-5}), varShortInt},
      {dtUInt8, 0, Variant(std::uint8_t{200}), varByte},
      {dtInt16, 0, Variant(std::int16_t{-300}), varSmallint},
      {dtUInt16, 0, Variant(std::uint16_t{60000}), varWord},
      {dtInt32, 0, Variant(std::int32_t{-7}), varInteger},
      {dtUInt32, 0, Variant(std::uint32_t{4000000000u}), varLongWord},
      {dtInt64, 0, Variant(std::int64_t{1} << 40), varInt64},
      {dtUInt64, 0, Variant(~std::uint64_t{0}), varUInt64},
      {dtBoolean, 0, Variant(true), varBoolean},
      {dtSingle, 0, Variant(2.5f), varSingle},
      {dtFloat, 0, Variant(0.1), varDouble},
      {dtCurrency, 0, Variant(Currency::FromScaled(12345)), varCurrency},
      {dtFMTBCD, 0, Variant(bcd), varFMTBcd},
      {dtDateTime, 0, Variant::FromDateTime(45352.5), varDate},
      {dtSQLTimeStampOffset, 0, Variant(tso), varSQLTimeStampOffset},
      {dtVarBytes, 4, Variant(TBytes{1, 2, 3}), static_cast<TVarType>(varArray | varByte)},
      {dtBlob, 0, Variant(TBytes{9, 8, 7}), static_cast<TVarType>(varArray | varByte)},
      {dtVariant, 0, Variant(u"any value"), varOleStr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Store s;
    TFieldDesc& f = s.AddField("F", c.type, c.length);
    s.Open();
    TRecordBuffer r = s.AllocRecordBuffer();
    s.InitRecordBuffer(r);
    s.CreateComplexFields(r, true);
    EXPECT_TRUE(s.GetFieldAsVariant(f, r).IsNull());
    s.SetFieldAsVariant(f, r, c.value, true);
    const Variant back = s.GetFieldAsVariant(f, r);
    EXPECT_EQ(back.VarType(), c.kind);
    EXPECT_TRUE(back == c.value);
    s.SetFieldAsVariant(f, r, Variant::Null());
    EXPECT_TRUE(s.IsFieldNull(f, r));
    s.FreeComplexFields(r, true);
    s.FreeRecordBuffer(r);
  }
  Store s;
  TFieldDesc& i = s.AddField("I", dtInt32);
  TFieldDesc& u = s.AddField("U", dtUInt8);
  s.Open();
  TRecordBuffer r = s.AllocRecordBuffer();
  s.InitRecordBuffer(r);
  s.SetFieldAsVariant(i, r, Variant("42"));  // integers accept numeric text
  EXPECT_EQ(s.GetInteger(i, r), 42);
  EXPECT_THROW(s.SetFieldAsVariant(i, r, Variant("forty-two")), EConvertError);
  try {
    s.SetFieldAsVariant(i, r, Variant(TBytes{1}));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot convert type"), std::string::npos) << e.what();
  }
  EXPECT_THROW(s.SetFieldAsVariant(u, r, Variant(300)), EConvertError);
  s.FreeRecordBuffer(r);
}

}  // namespace
}  // namespace vorn
