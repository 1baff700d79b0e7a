// The shared field comparison orders values by what they hold: pairs whose
// little-endian bytes compare the other way round, and text options.

#include "memdata/field_compare.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/base/exception.h"
#include "foundation/numeric/bcd.h"
#include "foundation/numeric/timestamp_offset.h"
#include "foundation/encoding/encoding.h"
#include "memdata/mem_data.h"

namespace vorn {
namespace {

// One comparison, stated in one direction; the test derives the swapped and the self comparison
// from it.
struct Pair {
  const char* label;
  TDataType type;
  Variant a;
  Variant b;
  int expected;  // CompareFieldValues(a, b)
};

// Writes both values of a pair into two records of a one-field store and compares them through the
// field, so that storing and comparing are tested together.
TEST(FieldCompare, TypedValuesNotBytes) {
  // 2048 is 0x0800 and 1999 is 0x07CF. With the low byte first, 00 comes before CF, so comparing
  // bytes would put the later year first.
  TSQLTimeStamp y2048{2048, 1, 1, 0, 0, 0, 0};
  TSQLTimeStamp y1999{1999, 12, 31, 23, 59, 59, 999};
  TSQLTimeStampOffset utcNoon{}, sameInstantPlus2{};
  // Noon at offset zero and 14:00 at offset two hours are the same instant: the .5 is noon, and
  // 2.0 / 24 adds two hours to the local time. The pair must therefore compare equal although its
  // parts differ.
  utcNoon = DateTimeToTimeStampOffset(45000.5, 0, 0);
  sameInstantPlus2 = DateTimeToTimeStampOffset(45000.5 + 2.0 / 24, 2, 0);
  // The integers are picked so that the byte order misleads: 256 is stored as 00 01 and 1 as 01
  // 00. Currency takes values scaled by 10,000, so -10000 is -1 and 5000 is 0.5. For byte arrays
  // the first differing byte decides, and if there is none the shorter array comes first.
  const Pair pairs[] = {
      {"int32 -1 < 1", dtInt32, Variant(-1), Variant(1), -1},
      {"int16 256 > 1", dtInt16, Variant(std::int16_t{256}), Variant(std::int16_t{1}), 1},
      {"int64 -2^40 < 5", dtInt64, Variant(-(std::int64_t{1} << 40)), Variant(std::int64_t{5}), -1},
      {"uint32 3e9 > 1", dtUInt32, Variant(std::uint32_t{3000000000u}), Variant(std::uint32_t{1}), 1},
      {"float -0.5 < 0.25", dtFloat, Variant(-0.5), Variant(0.25), -1},
      {"currency -1 < 0.5", dtCurrency, Variant(Currency::FromScaled(-10000)), Variant(Currency::FromScaled(5000)), -1},
      {"bcd -5 < 3", dtFMTBCD, Variant(StrToBcd("-5")), Variant(StrToBcd("3")), -1},
      {"bcd 10.5 > 9.75", dtFMTBCD, Variant(StrToBcd("10.5")), Variant(StrToBcd("9.75")), 1},
      {"time stamp 2048 > 1999", dtSQLTimeStamp, Variant(y2048), Variant(y1999), 1},
      {"offsets by instant", dtSQLTimeStampOffset, Variant(utcNoon), Variant(sameInstantPlus2), 0},
      {"date-time before 1899 < after", dtDateTime, Variant::FromDateTime(-10.25), Variant::FromDateTime(3.5), -1},
      {"bytes ab < b", dtVarBytes, Variant(TBytes{'a', 'b'}), Variant(TBytes{'b'}), -1},
      {"bytes a < ab", dtVarBytes, Variant(TBytes{'a'}), Variant(TBytes{'a', 'b'}), -1},
      {"boolean false < true", dtBoolean, Variant(false), Variant(true), -1},
      {"memo text", dtMemo, Variant("abc"), Variant("abd"), -1},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.label);
    // The field type changes with each pair, so each one gets a store of its own.
    TMemData store;
    store.AutoInitFields = false;
    // Of the types listed, dtVarBytes is given a size here; the others pass 0.
    TFieldDesc& f = store.AddField("F", p.type, p.type == dtVarBytes ? 10 : 0);
    store.Open();
    TRecordBuffer a = store.AllocRecordBuffer();
    TRecordBuffer b = store.AllocRecordBuffer();
    store.InitRecordBuffer(a);
    store.InitRecordBuffer(b);
    store.SetFieldAsVariant(f, a, p.a, true);
    store.SetFieldAsVariant(f, b, p.b, true);
    EXPECT_EQ(CompareFieldValues(store, f, a, b, 0), p.expected);
    // The exact negation is expected, so the comparison has to return -1, 0 or 1 and not just a
    // value with the right sign.
    EXPECT_EQ(CompareFieldValues(store, f, b, a, 0), -p.expected);
    EXPECT_EQ(CompareFieldValues(store, f, a, a, 0), 0);
    store.FreeComplexFields(a, true);
    store.FreeComplexFields(b, true);
    store.FreeRecordBuffer(a);
    store.FreeRecordBuffer(b);
  }
}

TEST(FieldCompare, BooleansAndNullsAndTrimming) {
  TMemData store;
  store.AutoInitFields = false;
  TFieldDesc& flag = store.AddField("Flag", dtBoolean);
  TFieldDesc& text = store.AddField("Text", dtString, 10);
  store.TrimVarChar = true;
  store.Open();
  TRecordBuffer a = store.AllocRecordBuffer();
  TRecordBuffer b = store.AllocRecordBuffer();
  store.InitRecordBuffer(a);
  store.InitRecordBuffer(b);
  const std::int16_t minusOne = -1, one = 1;  // the server layer stores true as -1
  // Both numbers are nonzero and so both mean true. Compared as plain integers, -1 and 1 would
  // give -1 instead of 0. The 2 is the size in bytes of the 16-bit source value.
  store.SetFieldValue(flag, a, &minusOne, 2, true);
  store.SetFieldValue(flag, b, &one, 2, true);
  EXPECT_EQ(CompareFieldValues(store, flag, a, b, 0), 0);
  // Null first, or last with the option; two nulls are equal.
  EXPECT_EQ(CompareFieldValues(store, text, a, b, 0), 0);
  // Text in record a has not been set yet, so this makes one side null and the other not.
  store.SetString(text, b, "x");
  EXPECT_EQ(CompareFieldValues(store, text, a, b, 0), -1);
  EXPECT_EQ(CompareFieldValues(store, text, a, b, coNullsLast), 1);
  store.SetString(text, a, "x   ");
  EXPECT_EQ(CompareFieldValues(store, text, a, b, 0), 0);  // trailing blanks trimmed
  store.FreeRecordBuffer(a);
  store.FreeRecordBuffer(b);
}

// Checks whether value and key match under the options, not which of the two sorts first.
TEST(FieldCompare, TextOptions) {
  struct Case {
    const char* value;
    const char* key;
    unsigned options;
    bool equal;
  };
  // With coPartialKey the key has to be a prefix of the value, so SM matches SMITH but not the
  // other way round, and an empty key matches just an empty value. With coPartialCompare the key
  // may stand anywhere inside, as MIT does in SMITH. Case matters unless coCaseInsensitive is
  // added.
  const Case cases[] = {
      {"SMITH", "SM", coPartialKey, true},        {"SM", "SMITH", coPartialKey, false},
      {"SMITH", "", coPartialKey, false},         {"", "", coPartialKey, true},
      {"SMITH", "sm", coPartialKey | coCaseInsensitive, true},
      {"SMITH", "smith", coCaseInsensitive, true}, {"SMITH", "smith", 0, false},
      {"SMITH", "MIT", coPartialCompare, true},   {"SMITH", "mit", coPartialCompare, false},
      {"SMITH", "mit", coPartialCompare | coCaseInsensitive, true},
      {"abc", "ABC", coBinary, false},            {"abc", "abc", coBinary, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.key + " / " + std::to_string(c.options));
    EXPECT_EQ(CompareTextValues(std::string_view(c.value), std::string_view(c.key), c.options) == 0, c.equal);
    // Runs the same case as wide text, since the two overloads must agree.
    EXPECT_EQ(CompareTextValues(AnsiToWide(c.value), AnsiToWide(c.key), c.options) == 0, c.equal);
  }
}

}  // namespace
}  // namespace vorn
