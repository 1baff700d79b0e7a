#include "components/dump_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/numeric/bcd.h"
#include "platform/database_error.h"
#include "platform/date_time.h"

namespace vorn {

namespace {

std::string Quoted(const std::string& s, bool national) {
  std::string out = national ? "N'" : "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

template <class F>
std::string Shortest(F v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string Two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string DatePart(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// ".fffffff" with trailing zeros dropped; empty for 0. `units` are 100 ns.
std::string Fraction100ns(std::uint32_t units) {
  if (units == 0) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%07u", units % 10000000u);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string DateTimeText(TDateTime value) {
  if (value == 0) return "'1900-01-01 00:00:00'";
  // Every part comes from the value rounded to the millisecond, so 0.4 ms
  // before a full second reads as that second.
  const TDateParts p = DecodeDateTime(value);
  std::string s = "'" + DatePart(p.Year, p.Month, p.Day) + " " + Two(p.Hour) + ":" + Two(p.Minute) + ":" +
                  Two(p.Second);
  if (p.MilliSecond != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", p.MilliSecond);
    s += buf;
  }
  return s + "'";
}

std::string OffsetStampText(const TSQLTimeStampOffset& v) {
  // The fields hold universal time: write the local clock time with its offset.
  const int offset = v.TimeZoneHour * 60 + (v.TimeZoneHour < 0 ? -std::abs(v.TimeZoneMinute)
                                                                 : v.TimeZoneMinute);
  int minutes = v.Hour * 60 + v.Minute + offset;
  int dayShift = 0;
  while (minutes < 0) {
    minutes += 1440;
    --dayShift;
  }
  while (minutes >= 1440) {
    minutes -= 1440;
    ++dayShift;
  }
  const TDateParts d = DecodeDateTime(EncodeDate(v.Year, v.Month, v.Day) + dayShift);
  const int abs = std::abs(offset);
  return "'" + DatePart(d.Year, d.Month, d.Day) + " " + Two(minutes / 60) + ":" + Two(minutes % 60) + ":" +
         Two(v.Second) + Fraction100ns(v.Fractions) + " " + (offset < 0 ? "-" : "+") + Two(abs / 60) + ":" +
         Two(abs % 60) + "'";
}

std::string CurrencyText(const Currency& c) {
  const bool negative = c.scaled < 0;
  const unsigned long long a = negative ? 0ull - static_cast<unsigned long long>(c.scaled)
                                        : static_cast<unsigned long long>(c.scaled);
  std::string s = std::to_string(a / 10000);
  unsigned long long frac = a % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%04llu", frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return negative ? "-" + s : s;
}

}  // namespace

std::string DumpValueText(TDataType type, const Variant& value) {
  if (value.IsClear()) return "NULL";
  switch (type) {
    case dtUnknown: case dtString: case dtExtString: case dtFixedChar: case dtMemo: case dtVariant:
    case dtGuid:
      return Quoted(VarToStr(value), false);
    case dtWideString: case dtExtWideString: case dtFixedWideChar: case dtWideMemo:
      return Quoted(VarToStr(value), true);
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64:
      return VarToStr(value);
    case dtSingle: return Shortest(static_cast<float>(value.AsDouble()));
    case dtFloat: case dtExtended: return Shortest(value.AsDouble());
    case dtCurrency: return CurrencyText(value.AsCurrency());
    case dtBCD: case dtFMTBCD: return BcdToStr(value.AsBcd());
    case dtDate: case dtTime: case dtDateTime: return DateTimeText(value.AsDateTime());
    case dtSQLTimeStamp: {
      const TSQLTimeStamp t = value.AsSQLTimeStamp();
      if (IsNullSQLTimeStamp(t)) return "'1900-01-01 00:00:00'";
      return DateTimeText(SQLTimeStampToDateTime(t));
    }
    case dtSQLTimeStampOffset: return OffsetStampText(value.AsSQLTimeStampOffset());
    case dtBoolean: return value.AsBoolean() ? "-1" : "0";
    case dtBytes: case dtVarBytes: case dtExtBytes: case dtExtVarBytes: case dtBlob: case 41:
      return Hex(value.AsString());
    default:
      throw EDatabaseError("Unknown datatype (" + std::to_string(type) + ")");
  }
}

}  // namespace vorn
