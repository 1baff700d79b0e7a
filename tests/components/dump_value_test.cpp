// The literals a dump writes: each must read back as the same value.
#include <gtest/gtest.h>

#include "components/dump_value.h"
#include "foundation/numeric/bcd.h"
#include "platform/database_error.h"
#include "platform/date_time.h"

namespace vorn {
namespace {

// One row of the table: DumpValueText(type, value) has to give exactly `text`, which also labels
// the failure message.
struct ValueCase {
  TDataType type;
  Variant value;
  std::string text;
};

TEST(DumpValue, Literals) {
  TSQLTimeStampOffset late{};  // 2020-03-31 23:30:00.1234567 UTC, shown at +02:00
  late.Year = 2020, late.Month = 3, late.Day = 31, late.Hour = 23, late.Minute = 30;
  // Fractions counts units of 100 ns, so 1234567 comes out as ".1234567"; `west` sets it to 0 and
  // its literal then has no fraction at all.
  late.Fractions = 1234567;
  late.TimeZoneHour = 2;
  TSQLTimeStampOffset west = late;  // the same instant at -05:30
  west.Fractions = 0;
  // The fields hold UTC and the literal shows local time. The sign of the hour covers the minutes
  // too: 23:30 less 5:30 gives 18:00 on the same day, while +02:00 moves `late` on to 01:30 on 1
  // April.
  west.TimeZoneHour = -5;
  west.TimeZoneMinute = 30;
  // A TDateTime counts days, so dividing by 86400000 turns milliseconds into a part of a day.
  const TDateTime midnight = EncodeDate(2020, 1, 1);
  // Floating-point rows expect the digits that read back to the same value at the type's own
  // precision: 0.1f widened to double must still print as 0.1 for dtSingle. Currency is scaled by
  // 10000, so 15000 is 1.5. The byte string passes its length 3 because it starts with a zero
  // byte.
  const std::vector<ValueCase> cases = {
      {dtString, Variant::Null(), "NULL"},
      {dtInt32, Variant(), "NULL"},
      {dtString, Variant("O'Brien"), "'O''Brien'"},
      {dtMemo, Variant("a\r\nb"), "'a\r\nb'"},
      {dtWideString, Variant("Stra\xC3\x9F" "e"), "N'Stra\xC3\x9F" "e'"},
      {dtWideMemo, Variant("x'y"), "N'x''y'"},
      {dtInt64, Variant(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {dtFloat, Variant(1.5), "1.5"},
      {dtFloat, Variant(0.1 + 0.2), "0.30000000000000004"},
      {dtFloat, Variant(1e300), "1e+300"},
      {dtSingle, Variant(static_cast<double>(0.1f)), "0.1"},
      {dtCurrency, Variant(Currency::FromScaled(-12345678)), "-1234.5678"},
      {dtCurrency, Variant(Currency::FromScaled(15000)), "1.5"},
      {dtFMTBCD, Variant(StrToBcd("-12345678901234567890.123456789")), "-12345678901234567890.123456789"},
      {dtBCD, Variant(StrToBcd("0.5")), "0.5"},
      {dtDateTime, Variant::FromDateTime(0), "'1900-01-01 00:00:00'"},
      {dtDateTime, Variant::FromDateTime(midnight), "'2020-01-01 00:00:00'"},
      {dtDateTime, Variant::FromDateTime(midnight + 5.0 / 86400000), "'2020-01-01 00:00:00.005'"},
      // 0.4 ms before a full second is that second, with no fraction.
      {dtDateTime, Variant::FromDateTime(midnight + (1000.0 - 0.4) / 86400000), "'2020-01-01 00:00:01'"},
      {dtSQLTimeStampOffset, Variant(late), "'2020-04-01 01:30:00.1234567 +02:00'"},
      {dtSQLTimeStampOffset, Variant(west), "'2020-03-31 18:00:00 -05:30'"},
      {dtBoolean, Variant(true), "-1"},
      {dtBoolean, Variant(false), "0"},
      {dtVarBytes, Variant(std::string("\x00\xAB\x10", 3)), "0x00AB10"},
      {dtBlob, Variant(std::string()), "0x"},
      {dtGuid, Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpValueText(c.type, c.value), c.text) << c.text;
}

TEST(DumpValue, UnknownTypesStopTheDump) {
  try {
    // A type with no literal form must throw instead of yielding some text. FAIL only records a
    // failure and returns, so the handler below can't swallow it.
    DumpValueText(dtCursor, Variant(1));
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Unknown datatype (40)");
  }
}

}  // namespace
}  // namespace vorn
