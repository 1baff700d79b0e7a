#include "access/typemap/data_converters.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

#include "access/typemap/converter_manager.h"
#include "access/typemap/mapping_error.h"
#include "foundation/numeric/bcd.h"
#include "foundation/numeric/timestamp_offset.h"
#include "platform/date_time.h"

namespace vorn {
namespace {

using S = TConvertStatus;

struct Case {
  const char* what;
  TDataType src;
  Variant value;
  TDataType dst;
  int length;
  int scale;
  S status;
  Variant expected;  // the best-effort value left in Dest
  const char* format = "";
};

TDateTime Date(int y, int m, int d) { return EncodeDate(y, m, d); }
TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
  return EncodeDateTime(TDateParts{y, mo, d, h, mi, s, ms});
}
Variant DateV(TDateTime v) { return Variant::FromDateTime(v); }
TBcd Bcd(const char* text) { return StrToBcd(text); }
TSQLTimeStamp Stamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  TSQLTimeStamp t;
  t.Year = static_cast<std::int16_t>(y);
  t.Month = static_cast<std::uint16_t>(mo);
  t.Day = static_cast<std::uint16_t>(d);
  t.Hour = static_cast<std::uint16_t>(h);
  t.Minute = static_cast<std::uint16_t>(mi);
  t.Second = static_cast<std::uint16_t>(s);
  t.Fractions = static_cast<std::uint32_t>(ms);
  return t;
}
TSQLTimeStampOffset Offset(TDateTime local, int hours, int minutes) {
  return DateTimeToTimeStampOffset(local, hours, minutes);
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TConvertInfo info;
    info.SourceType = c.src;
    info.Source = c.value;
    info.DestType = c.dst;
    info.DestLength = c.length;
    info.DestScale = c.scale;
    info.Format = c.format;
    EXPECT_EQ(static_cast<int>(TDataConverters::Convert(info)), static_cast<int>(c.status));
    EXPECT_EQ(info.Dest.VarType(), c.expected.VarType()) << info.Dest.AsString();
    EXPECT_TRUE(info.Dest == c.expected) << "got " << info.Dest.AsString() << ", want "
                                         << c.expected.AsString();
  }
}

TEST(DataConverters, Integers) {
  const std::vector<Case> cases = {
      {"int64 max to int32: clamped", dtInt64, Variant(INT64_MAX), dtInt32, 0, 0, S::csValueOutOfRange, Variant(INT32_MAX)},
      {"int32 min to int16", dtInt32, Variant(INT32_MIN), dtInt16, 0, 0, S::csValueOutOfRange, Variant(std::int16_t{INT16_MIN})},
      {"300 to uint8", dtInt32, Variant(300), dtUInt8, 0, 0, S::csValueOutOfRange, Variant(std::uint8_t{255})},
      {"-1 to uint16", dtInt16, Variant(std::int16_t{-1}), dtUInt16, 0, 0, S::csValueOutOfRange, Variant(std::uint16_t{0})},
      {"uint32 max to int64", dtUInt32, Variant(UINT32_MAX), dtInt64, 0, 0, S::csSuccess, Variant(std::int64_t{UINT32_MAX})},
      {"int64 min to int8", dtInt64, Variant(INT64_MIN), dtInt8, 0, 0, S::csValueOutOfRange, Variant(std::int8_t{INT8_MIN})},
      {"255 to uint8", dtInt16, Variant(std::int16_t{255}), dtUInt8, 0, 0, S::csSuccess, Variant(std::uint8_t{255})},
      {"-2.7 to int32: toward zero", dtFloat, Variant(-2.7), dtInt32, 0, 0, S::csFractionTruncated, Variant(-2)},
      {"1e19 to int64", dtFloat, Variant(1e19), dtInt64, 0, 0, S::csValueOutOfRange, Variant(std::int64_t{0})},
      {"nan to int32", dtFloat, Variant(std::numeric_limits<double>::quiet_NaN()), dtInt32, 0, 0, S::csValueOutOfRange, Variant(0)},
      {"3.0e9 to int32", dtFloat, Variant(3.0e9), dtInt32, 0, 0, S::csValueOutOfRange, Variant(INT32_MAX)},
      {"text 12.7", dtString, Variant("12.7"), dtInt32, 0, 0, S::csFractionTruncated, Variant(12)},
      {"text abc", dtString, Variant("abc"), dtInt32, 0, 0, S::csInvalidInteger, Variant(0)},
      {"text blanks", dtWideString, Variant(u" 42 "), dtInt16, 0, 0, S::csSuccess, Variant(std::int16_t{42})},
      {"text 1e30", dtString, Variant("1e30"), dtInt64, 0, 0, S::csValueOutOfRange, Variant(std::int64_t{0})},
      {"text 70000.5 to int16: both lost, the larger status", dtString, Variant("70000.5"), dtInt16, 0, 0, S::csValueOutOfRange, Variant(std::int16_t{INT16_MAX})},
      {"text uint64 max", dtString, Variant("18446744073709551615"), dtUInt64, 0, 0, S::csSuccess, Variant(UINT64_MAX)},
      // Identity values of 38 digits never go through a double.
      {"fmtbcd 2^63-1 to int64", dtFMTBCD, Variant(Bcd("9223372036854775807")), dtInt64, 0, 0, S::csSuccess, Variant(INT64_MAX)},
      {"fmtbcd 2^63 to int64", dtFMTBCD, Variant(Bcd("9223372036854775808")), dtInt64, 0, 0, S::csValueOutOfRange, Variant(INT64_MAX)},
      {"fmtbcd 38 digits to int64", dtFMTBCD, Variant(Bcd("12345678901234567890123456789012345678")), dtInt64, 0, 0, S::csValueOutOfRange, Variant(std::int64_t{0})},
      {"fmtbcd 12.50 to int32", dtFMTBCD, Variant(Bcd("-12.50")), dtInt32, 0, 0, S::csFractionTruncated, Variant(-12)},
      {"bool to int", dtBoolean, Variant(true), dtInt32, 0, 0, S::csSuccess, Variant(1)},
      {"currency to int", dtCurrency, Variant(Currency{-15000}), dtInt64, 0, 0, S::csFractionTruncated, Variant(std::int64_t{-1})},
      {"null", dtInt32, Variant::Null(), dtString, 10, 0, S::csSuccess, Variant::Null()},
  };
  RunCases(cases);
}

TEST(DataConverters, RealsAndDecimals) {
  const std::vector<Case> cases = {
      {"double beyond single", dtFloat, Variant(1e300), dtSingle, 0, 0, S::csValueOutOfRange, Variant(FLT_MAX)},
      {"double within single", dtFloat, Variant(0.5), dtSingle, 0, 0, S::csSuccess, Variant(0.5f)},
      {"int64 to double", dtInt64, Variant(std::int64_t{1} << 53), dtFloat, 0, 0, S::csSuccess, Variant(9007199254740992.0)},
      {"text to real", dtString, Variant("-1.5E-3"), dtFloat, 0, 0, S::csSuccess, Variant(-0.0015)},
      {"bad text to real", dtString, Variant("1,5"), dtFloat, 0, 0, S::csInvalidNumeric, Variant(0.0)},
      {"38 digits text to fmtbcd", dtString, Variant("-12345678901234567890123456.789012345678"), dtFMTBCD, 38, 12, S::csSuccess,
       Variant(NormalizeBcd(Bcd("-12345678901234567890123456.789012345678"), 38, 12))},
      {"too many places to fmtbcd", dtString, Variant("1.23456"), dtFMTBCD, 10, 2, S::csInvalidScale, Variant(NormalizeBcd(Bcd("1.23"), 10, 2))},
      {"too many digits to fmtbcd", dtString, Variant("123456"), dtFMTBCD, 6, 2, S::csValueOutOfRange, Variant(Bcd("0"))},
      {"bad text to fmtbcd", dtString, Variant("x1"), dtFMTBCD, 10, 2, S::csValueOutOfRange, Variant(Bcd("0"))},
      {"double to fmtbcd via text", dtFloat, Variant(0.1), dtFMTBCD, 10, 4, S::csSuccess, Variant(NormalizeBcd(Bcd("0.1"), 10, 4))},
      {"int64 max to fmtbcd", dtInt64, Variant(INT64_MAX), dtFMTBCD, 19, 0, S::csSuccess, Variant(NormalizeBcd(Bcd("9223372036854775807"), 19, 0))},
      {"fmtbcd to bcd exact", dtFMTBCD, Variant(Bcd("922337203685477.5807")), dtBCD, 19, 4, S::csSuccess, Variant(Currency{INT64_MAX})},
      {"fmtbcd to bcd scale", dtFMTBCD, Variant(Bcd("1.23456")), dtBCD, 18, 4, S::csInvalidScale, Variant(Currency{12345})},
      {"fmtbcd beyond bcd", dtFMTBCD, Variant(Bcd("1000000000000000")), dtBCD, 18, 4, S::csValueOutOfRange, Variant(Currency{0})},
      {"bcd precision", dtInt32, Variant(100000), dtBCD, 6, 2, S::csValueOutOfRange, Variant(Currency{0})},
      {"text to currency", dtString, Variant("-922337203685477.5808"), dtCurrency, 0, 0, S::csSuccess, Variant(Currency{INT64_MIN})},
      {"bad text to currency", dtString, Variant("--1"), dtCurrency, 0, 0, S::csInvalidNumeric, Variant(Currency{0})},
      {"bcd to fmtbcd", dtBCD, Variant(Currency{12345}), dtFMTBCD, 10, 4, S::csSuccess, Variant(NormalizeBcd(Bcd("1.2345"), 10, 4))},
      {"bcd to double", dtBCD, Variant(Currency{5000}), dtFloat, 0, 0, S::csSuccess, Variant(0.5)},
  };
  RunCases(cases);
}

TEST(DataConverters, BooleansTextAndGuids) {
  const std::vector<Case> cases = {
      {"true to text", dtBoolean, Variant(true), dtString, 10, 0, S::csSuccess, Variant("True")},
      {"false too long", dtBoolean, Variant(false), dtString, 3, 0, S::csValueTooLong, Variant("Fal")},
      {"text to bool", dtString, Variant(" false "), dtBoolean, 0, 0, S::csSuccess, Variant(false)},
      {"bad text to bool", dtString, Variant("maybe"), dtBoolean, 0, 0, S::csInvalidBoolean, Variant(false)},
      {"number to bool", dtFloat, Variant(-0.5), dtBoolean, 0, 0, S::csSuccess, Variant(true)},
      {"number to text", dtFloat, Variant(12.5), dtString, 10, 0, S::csSuccess, Variant("12.5")},
      {"fraction lost", dtFloat, Variant(3.14159), dtString, 4, 0, S::csFractionTruncated, Variant("3.14")},
      {"integer part lost", dtInt32, Variant(123456), dtString, 4, 0, S::csValueTooLong, Variant("1234")},
      {"separator beyond the length", dtFloat, Variant(12345.5), dtString, 5, 0, S::csValueTooLong, Variant("12345")},
      {"38 digits to text", dtFMTBCD, Variant(Bcd("-99999999999999999999999999999999999999")), dtWideString, 40, 0, S::csSuccess,
       Variant(u"-99999999999999999999999999999999999999")},
      {"text to text", dtString, Variant("héllo"), dtWideString, 10, 0, S::csSuccess, Variant(u"héllo")},
      {"text too long counts characters", dtWideString, Variant(u"héllo"), dtString, 3, 0, S::csStringTooLong, Variant("hél")},
      {"memo has no limit", dtString, Variant("abcdef"), dtMemo, 3, 0, S::csSuccess, Variant("abcdef")},
      {"bytes to text", dtVarBytes, Variant(TBytes{'a', 'b'}), dtString, 5, 0, S::csSuccess, Variant("ab")},
      {"bytes to wide text", dtVarBytes, Variant(TBytes{'a', 0, 'b', 0}), dtWideString, 5, 0, S::csSuccess, Variant(u"ab")},
      {"guid without braces", dtString, Variant(" 6f9619ff-8b86-d011-b42d-00c04fc964ff "), dtGuid, 38, 0, S::csSuccess,
       Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
      {"bad guid", dtString, Variant("{6F9619FF}"), dtGuid, 38, 0, S::csInvalidGuid, Variant("{00000000-0000-0000-0000-000000000000}")},
      {"guid to text too short", dtGuid, Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), dtString, 10, 0, S::csStringTooLong, Variant("{6F9619FF-")},
  };
  RunCases(cases);
}

TEST(DataConverters, DatesAndTimesAtEveryScale) {
  const TDateTime noon = At(2024, 2, 29, 12, 30, 15, 123);
  const std::vector<Case> cases = {
      {"date to date-time", dtDate, DateV(Date(1, 1, 1)), dtDateTime, 0, 0, S::csSuccess, DateV(Date(1, 1, 1))},
      {"date before 0001-01-01", dtDate, DateV(kMinDateTime - 1), dtDateTime, 0, 0, S::csInvalidDateTime, DateV(0)},
      {"date-time to date drops the time", dtDateTime, DateV(noon), dtDate, 0, 0, S::csDataTruncated, DateV(Date(2024, 2, 29))},
      {"midnight to date", dtDateTime, DateV(Date(9999, 12, 31)), dtDate, 0, 0, S::csSuccess, DateV(Date(9999, 12, 31))},
      {"date-time to time", dtDateTime, DateV(noon), dtTime, 0, 0, S::csSuccess, DateV(noon - Date(2024, 2, 29))},
      {"negative time", dtTime, DateV(-0.25), dtString, 20, 0, S::csInvalidDateTime, Variant("")},
      {"date-time to stamp", dtDateTime, DateV(noon), dtSQLTimeStamp, 0, 0, S::csSuccess, Variant(Stamp(2024, 2, 29, 12, 30, 15, 123))},
      {"stamp out of range", dtSQLTimeStamp, Variant(Stamp(2024, 13, 1, 0, 0, 0, 0)), dtDateTime, 0, 0, S::csInvalidSQLTimeStamp, DateV(0)},
      {"stamp day beyond month", dtSQLTimeStamp, Variant(Stamp(2023, 2, 29, 0, 0, 0, 0)), dtDate, 0, 0, S::csInvalidSQLTimeStamp, DateV(0)},
      {"offset to date-time: local clock", dtSQLTimeStampOffset, Variant(Offset(noon, -8, 0)), dtDateTime, 0, 0, S::csSuccess, DateV(noon)},
      {"date-time to offset", dtDateTime, DateV(noon), dtSQLTimeStampOffset, 0, 0, S::csSuccess, Variant(Offset(noon, 0, 0))},
      {"date to text", dtDate, DateV(Date(2024, 2, 29)), dtString, 20, 0, S::csSuccess, Variant("2024-02-29")},
      {"time to text", dtTime, DateV(noon - Date(2024, 2, 29)), dtString, 20, 0, S::csSuccess, Variant("12:30:15.123")},
      {"date-time to text", dtDateTime, DateV(noon), dtString, 30, 0, S::csSuccess, Variant("2024-02-29 12:30:15.123")},
      // A date-time shown in the default 20 characters loses only its milliseconds.
      {"default text in 20", dtDateTime, DateV(noon), dtString, 20, 0, S::csSuccess, Variant("2024-02-29 12:30:15")},
      {"default text in 12", dtDateTime, DateV(noon), dtString, 12, 0, S::csValueTooLong, Variant("2024-02-29 1")},
      {"stamp text in 20", dtSQLTimeStamp, Variant(Stamp(1753, 1, 1, 0, 0, 0, 3)), dtString, 20, 0, S::csSuccess, Variant("1753-01-01 00:00:00")},
      {"format", dtDateTime, DateV(noon), dtString, 30, 0, S::csSuccess, Variant("29.02.2024 12:30"), "dd.mm.yyyy hh:nn"},
      {"format shortened", dtDateTime, DateV(noon), dtString, 19, 0, S::csSuccess, Variant("2024-02-29 12:30:15"), "yyyy-mm-dd hh:nn:ss.zzz"},
      {"format shortened still too long", dtDateTime, DateV(noon), dtString, 10, 0, S::csValueTooLong, Variant("2024-02-29"), "yyyy-mm-dd hh:nn:ss.zzz"},
      {"offset text", dtSQLTimeStampOffset, Variant(Offset(noon, 5, 30)), dtString, 40, 0, S::csSuccess, Variant("2024-02-29 12:30:15.123 +05:30")},
      {"negative offset text", dtSQLTimeStampOffset, Variant(Offset(noon, -8, 0)), dtString, 40, 0, S::csSuccess, Variant("2024-02-29 12:30:15.123 -08:00"), "yyyy-mm-dd hh:nn:ss.zzz"},
      {"zero offset text", dtSQLTimeStampOffset, Variant(Offset(Date(2024, 1, 1), 0, 0)), dtString, 40, 0, S::csSuccess, Variant("2024-01-01 +00:00")},
      {"text with server format", dtString, Variant("2024-02-29"), dtDate, 0, 0, S::csSuccess, DateV(Date(2024, 2, 29)), "yyyy-mm-dd"},
      {"text with time to date", dtString, Variant("2024-02-29 12:30:15.123"), dtDate, 0, 0, S::csDataTruncated, DateV(Date(2024, 2, 29)), "yyyy-mm-dd hh:mm:ss.zzz"},
      {"text full server format", dtString, Variant("2024-02-29 12:30:15.123"), dtDateTime, 0, 0, S::csSuccess, DateV(noon), "yyyy-mm-dd hh:mm:ss.zzz"},
      {"slash means the separator", dtString, Variant("29.02.2024"), dtDate, 0, 0, S::csSuccess, DateV(Date(2024, 2, 29)), "dd/mm/yyyy"},
      {"am/pm", dtString, Variant("02/29/2024 01:05 PM"), dtDateTime, 0, 0, S::csSuccess, DateV(At(2024, 2, 29, 13, 5, 0, 0)), "mm\"/\"dd\"/\"yyyy hh:nn am/pm"},
      {"unreadable text", dtString, Variant("2024-02-30"), dtDate, 0, 0, S::csInvalidDateTime, DateV(0), "yyyy-mm-dd"},
      {"text without format", dtString, Variant("9999-12-31 23:59:59.999"), dtSQLTimeStamp, 0, 0, S::csSuccess, Variant(Stamp(9999, 12, 31, 23, 59, 59, 999))},
      {"offset text to offset", dtString, Variant("2024-02-29 12:30:15.1234567 -05:30"), dtSQLTimeStampOffset, 0, 0, S::csSuccess,
       Variant(StrToTimeStampOffset("2024-02-29 12:30:15.1234567 -05:30"))},
  };
  RunCases(cases);
  // 100 ns fractions of a time stamp with offset survive offset -> offset.
  TConvertInfo info;
  info.SourceType = info.DestType = dtSQLTimeStampOffset;
  info.Source = Variant(StrToTimeStampOffset("0001-01-01 23:59:59.0000001 +14:00"));
  info.DestType = dtVariant;
  EXPECT_EQ(TDataConverters::Convert(info), S::csSuccess);
  EXPECT_EQ(info.Dest.TryGet<TSQLTimeStampOffset>()->Fractions, 1u);
}

TEST(DataConverters, BytesBlobsAndVariants) {
  const std::vector<Case> cases = {
      {"fixed bytes same length", dtVarBytes, Variant(TBytes{1, 2, 3}), dtBytes, 3, 0, S::csSuccess, Variant(TBytes{1, 2, 3})},
      {"fixed bytes other length", dtVarBytes, Variant(TBytes{1, 2}), dtBytes, 3, 0, S::csInvalidBinaryValue, Variant(TBytes{1, 2, 0})},
      {"variable bytes too long is reported", dtBytes, Variant(TBytes{1, 2, 3}), dtVarBytes, 2, 0, S::csBinaryTooLong, Variant(TBytes{1, 2})},
      {"blob to fixed bytes", dtBlob, Variant(TBytes{1, 2, 3}), dtBytes, 4, 0, S::csInvalidBlobValue, Variant(TBytes{1, 2, 3, 0})},
      {"text to blob over the length", dtString, Variant("abc"), dtBlob, 2, 0, S::csBinaryTooLong, Variant(TBytes{'a', 'b'})},
      {"text to blob", dtString, Variant("abc"), dtBlob, 0, 0, S::csSuccess, Variant(TBytes{'a', 'b', 'c'})},
      {"wide text to bytes", dtWideString, Variant(u"ab"), dtVarBytes, 4, 0, S::csSuccess, Variant(TBytes{'a', 0, 'b', 0})},
      {"16 bytes to guid", dtBytes, Variant(TBytes{0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}),
       dtGuid, 38, 0, S::csSuccess, Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
      {"memo to wide memo", dtMemo, Variant("ü"), dtWideMemo, 0, 0, S::csSuccess, Variant(u"ü")},
      {"xml to text", dtXML, Variant(u"<a/>"), dtString, 3, 0, S::csStringTooLong, Variant("<a/")},
      {"variant integer to text", dtVariant, Variant(std::int16_t{-7}), dtString, 5, 0, S::csSuccess, Variant("-7")},
      {"variant text to int", dtVariant, Variant("70000"), dtInt16, 0, 0, S::csValueOutOfRange, Variant(std::int16_t{INT16_MAX})},
      {"variant date to date", dtVariant, DateV(Date(2000, 1, 1)), dtDate, 0, 0, S::csSuccess, DateV(Date(2000, 1, 1))},
      {"variant array can't be converted", dtVariant, Variant(TVariantArray{Variant(1)}), dtString, 10, 0, S::csCannotConvert, Variant()},
      {"int to variant keeps its kind", dtInt16, Variant(std::int16_t{3}), dtVariant, 0, 0, S::csSuccess, Variant(std::int16_t{3})},
      {"date to integer has no conversion", dtDate, DateV(1), dtInt32, 0, 0, S::csCannotConvert, Variant()},
  };
  RunCases(cases);
}

TEST(DataConverters, ConvertersRunBothDirections) {
  const auto& ms = TMSConverterManager::Instance();
  const TOnDemandConverter* c = ms.FindOnDemandConverter(dtString, dtInt32);  // stored text, seen as int
  ASSERT_NE(c, nullptr);
  TConvertInfo info;
  info.Source = Variant(" 17 ");
  EXPECT_EQ(c->Read(info), S::csSuccess);
  EXPECT_TRUE(info.Dest == Variant(17));
  info.Source = Variant(123456);
  info.DestLength = 3;
  EXPECT_EQ(c->Write(info), S::csValueTooLong);
  EXPECT_TRUE(info.Dest == Variant("123"));
}

TEST(DataConverters, StatusMessagesAndTheMappingError) {
  EXPECT_EQ(ConvertStatusMessage(S::csSuccess), "");
  EXPECT_EQ(FormatConvertStatus(S::csInvalidScale, "1.234"), "1.234 has invalid scale");
  EXPECT_EQ(FormatConvertStatus(S::csInvalidInterval, "x"), "x is an invalid Interval value");
  EXPECT_EQ(FormatDataMappingError("Qty", S::csFractionTruncated, "12.7"),
            "Field: Qty\r\nFractional part was truncated: 12.7");
  EXPECT_EQ(FormatDataMappingError("Qty", S::csInvalidInteger, "abc"),
            "Field: Qty\r\nabc is an invalid integer value");
  for (int i = 1; i < kConvertStatusCount; ++i)
    EXPECT_NE(ConvertStatusMessage(static_cast<S>(i)).find("%s"), std::string_view::npos) << i;
}

TEST(DataConverters, FormatShortening) {
  struct Case {
    const char* format;
    int length;
    const char* expected;
  };
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", 10, "yyyy-mm-dd hh:nn:ss"},
      {"yyyy-mm-dd hh:nn:ss.zzz", 21, "yyyy-mm-dd hh:nn:ss.z"},
      {"yyyy-mm-dd hh:nn:ss.zzz", 23, "yyyy-mm-dd hh:nn:ss.zzz"},
      {"hh:nn AM/PM", 6, "hh:nn"},
      {"hh:nn ampm", 6, "hh:nn"},
      {"hh:nn a/p", 6, "hh:nn"},
      {"yyyy-mm-dd", 0, "yyyy-mm-dd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(TDataConverters::ShortenDateFormat(c.format, c.length), c.expected);
  }
}

}  // namespace
}  // namespace vorn
