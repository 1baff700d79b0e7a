#include "server/wire/rpc_request.h"

#include <cstring>

#include "server/wire/column_codec.h"
#include "server/wire/text.h"

namespace vornsrv {
namespace {

constexpr std::int32_t kDays0001To1900 = 693595;
constexpr std::int64_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr std::uint64_t kPlpNull = ~0ULL, kPlpUnknown = ~0ULL - 1;
constexpr std::uint8_t kUdt = 0xF0, kTvp = 0xF3;
// Legacy byte-length types a pre-7.2 client may still send.
constexpr std::uint8_t kLegacyVarChar = 0x27, kLegacyChar = 0x2F, kLegacyVarBinary = 0x25,
                       kLegacyBinary = 0x2D, kLegacyDecimal = 0x37, kLegacyNumeric = 0x3F;
// Limits that keep a small request from growing into a large decoded one:
// SQL Server's parameter limit per call, and bounds on calls per request and
// on the rows and cells of a table-valued parameter.
constexpr std::size_t kMaxParameters = 2100;
constexpr std::size_t kMaxCalls = 65535;
constexpr std::size_t kMaxTvpRows = 1'000'000;
constexpr std::size_t kMaxTvpCells = 4'000'000;

// Code page 1252 to UTF-8 (what varchar values of the server's collation hold).
std::string Cp1252ToUtf8(std::span<const std::uint8_t> in) {
  static constexpr std::uint16_t kHigh[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (std::uint8_t b : in) {
    std::uint32_t cp = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string BVarchar(ByteReader& r, const char* what) {
  std::uint8_t chars = r.U8(what);
  return Utf16LeToUtf8(r.Take(chars * 2u, what));
}

std::int64_t SignedLe(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  if (b.size() < 8 && (b.back() & 0x80)) v |= ~0ULL << (8 * b.size());
  return static_cast<std::int64_t>(v);
}

std::uint64_t UnsignedLe(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// How a parameter's value is laid out on the wire.
enum class Layout { Fixed, ByteLen, UShortLen, Plp, LongLen, Variant };

struct WireType {
  std::uint8_t code = 0;
  Layout layout = Layout::Fixed;
  std::uint32_t maxLength = 0;  // from TYPE_INFO (bytes)
  std::uint8_t fixedSize = 0;   // Fixed layout
  bool ansi = false;            // single-byte text
  bool wide = false;            // UTF-16 text
  TypeDesc type;
};

SqlType IntType(std::uint32_t size) {
  switch (size) {
    case 1:
      return SqlType::TinyInt;
    case 2:
      return SqlType::SmallInt;
    case 4:
      return SqlType::Int;
    case 8:
      return SqlType::BigInt;
    default:
      throw ProtocolError("bad integer length " + std::to_string(size));
  }
}

std::uint8_t CheckedScale(ByteReader& r) {
  std::uint8_t scale = r.U8("scale");
  if (scale > 7) throw ProtocolError("time scale out of range");
  return scale;
}

void Collation(ByteReader& r) {
  r.Skip(5, "collation");
}

WireType ReadTypeInfo(ByteReader& r, const WireContext& ctx);

void ReadTvpMetadata(ByteReader& r, const WireContext& ctx, RpcTable& t,
                     std::vector<WireType>& types) {
  std::uint16_t count = r.U16("table column count");
  if (count != 0xFFFF) {
    if (count == 0) throw ProtocolError("table-valued parameter without columns");
    for (std::uint16_t i = 0; i < count; ++i) {
      if (ctx.FourByteUserType())
        r.U32("user type");
      else
        r.U16("user type");
      std::uint16_t flags = r.U16("column flags");
      WireType wt = ReadTypeInfo(r, ctx);
      if (wt.code == kTvp) throw ProtocolError("nested table-valued parameter");
      std::string name = BVarchar(r, "column name");
      ColumnDesc c;
      c.name = name;
      c.type = wt.type;
      c.nullable = flags & 0x0001;
      c.identity = flags & 0x0010;
      c.computed = flags & 0x0020;
      t.columns.push_back(c);
      t.defaultColumns.push_back((flags & 0x0200) != 0);
      types.push_back(wt);
    }
  }
  // Optional ordering tokens, then TVP_END_TOKEN.
  for (;;) {
    std::uint8_t tok = r.U8("table metadata token");
    if (tok == 0x00) break;
    if (tok == 0x10) {  // TVP_ORDER_UNIQUE
      std::uint16_t n = r.U16("order count");
      r.Skip(n * 3u, "order columns");
    } else if (tok == 0x11) {  // TVP_COLUMN_ORDERING
      std::uint16_t n = r.U16("ordering count");
      r.Skip(n * 2u, "ordering columns");
    } else {
      throw ProtocolError("unknown table-valued parameter token");
    }
  }
}

WireType ReadTypeInfo(ByteReader& r, const WireContext& ctx) {
  using namespace tds_type;
  WireType w;
  w.code = r.U8("type");
  auto fixed = [&](SqlType t, std::uint8_t size) {
    w.layout = Layout::Fixed;
    w.fixedSize = size;
    w.type.type = t;
  };
  auto needNewDates = [&] {
    if (!ctx.HasNewDateTypes()) throw ProtocolError("date and time types need TDS 7.3");
  };
  switch (w.code) {
    case kNull:
      fixed(SqlType::Int, 0);
      return w;
    case kInt1:
      fixed(SqlType::TinyInt, 1);
      return w;
    case kBit:
      fixed(SqlType::Bit, 1);
      return w;
    case kInt2:
      fixed(SqlType::SmallInt, 2);
      return w;
    case kInt4:
      fixed(SqlType::Int, 4);
      return w;
    case kInt8:
      fixed(SqlType::BigInt, 8);
      return w;
    case kFlt4:
      fixed(SqlType::Real, 4);
      return w;
    case kFlt8:
      fixed(SqlType::Float, 8);
      return w;
    case kMoney:
      fixed(SqlType::Money, 8);
      return w;
    case kMoney4:
      fixed(SqlType::SmallMoney, 4);
      return w;
    case kDateTime:
      fixed(SqlType::DateTime, 8);
      return w;
    case kDateTim4:
      fixed(SqlType::SmallDateTime, 4);
      return w;
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimN:
    case kGuid: {
      w.layout = Layout::ByteLen;
      w.maxLength = r.U8("length");
      std::uint32_t n = w.maxLength;
      if (w.code == kIntN)
        w.type.type = IntType(n);
      else if (w.code == kBitN) {
        if (n != 1) throw ProtocolError("bad bit length");
        w.type.type = SqlType::Bit;
      } else if (w.code == kFltN) {
        if (n != 4 && n != 8) throw ProtocolError("bad float length");
        w.type.type = n == 4 ? SqlType::Real : SqlType::Float;
      } else if (w.code == kMoneyN) {
        if (n != 4 && n != 8) throw ProtocolError("bad money length");
        w.type.type = n == 4 ? SqlType::SmallMoney : SqlType::Money;
      } else if (w.code == kDateTimN) {
        if (n != 4 && n != 8) throw ProtocolError("bad datetime length");
        w.type.type = n == 4 ? SqlType::SmallDateTime : SqlType::DateTime;
      } else {
        if (n != 16) throw ProtocolError("bad uniqueidentifier length");
        w.type.type = SqlType::UniqueIdentifier;
      }
      return w;
    }
    case kDecimalN:
    case kNumericN:
    case kLegacyDecimal:
    case kLegacyNumeric: {
      w.layout = Layout::ByteLen;
      w.maxLength = r.U8("length");
      w.type.type =
          w.code == kNumericN || w.code == kLegacyNumeric ? SqlType::Numeric : SqlType::Decimal;
      w.type.precision = r.U8("precision");
      w.type.scale = r.U8("scale");
      if (w.type.precision < 1 || w.type.precision > 38 || w.type.scale > w.type.precision)
        throw ProtocolError("decimal precision or scale out of range");
      if (w.maxLength > 17) throw ProtocolError("bad decimal length");
      return w;
    }
    case kDateN:
      needNewDates();
      w.layout = Layout::ByteLen;
      w.maxLength = 3;
      w.type.type = SqlType::Date;
      return w;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
      needNewDates();
      w.layout = Layout::ByteLen;
      w.type.type = w.code == kTimeN        ? SqlType::Time
                    : w.code == kDateTime2N ? SqlType::DateTime2
                                            : SqlType::DateTimeOffset;
      w.type.scale = CheckedScale(r);
      w.maxLength = 10;
      return w;
    case kLegacyVarChar:
    case kLegacyChar:
    case kLegacyVarBinary:
    case kLegacyBinary: {
      w.layout = Layout::ByteLen;
      w.maxLength = r.U8("length");
      bool text = w.code == kLegacyVarChar || w.code == kLegacyChar;
      if (text && ctx.AtLeast(TdsVersion::V7_1)) Collation(r);
      w.ansi = text;
      w.type.type = w.code == kLegacyVarChar     ? SqlType::VarChar
                    : w.code == kLegacyChar      ? SqlType::Char
                    : w.code == kLegacyVarBinary ? SqlType::VarBinary
                                                 : SqlType::Binary;
      w.type.length = static_cast<std::int32_t>(w.maxLength);
      return w;
    }
    case kBigVarChar:
    case kBigChar:
    case kNVarChar:
    case kNChar:
    case kBigVarBinary:
    case kBigBinary: {
      std::uint16_t len = r.U16("length");
      bool text =
          w.code == kBigVarChar || w.code == kBigChar || w.code == kNVarChar || w.code == kNChar;
      if (text) Collation(r);
      w.ansi = w.code == kBigVarChar || w.code == kBigChar;
      w.wide = w.code == kNVarChar || w.code == kNChar;
      w.type.type = w.code == kBigVarChar     ? SqlType::VarChar
                    : w.code == kBigChar      ? SqlType::Char
                    : w.code == kNVarChar     ? SqlType::NVarChar
                    : w.code == kNChar        ? SqlType::NChar
                    : w.code == kBigVarBinary ? SqlType::VarBinary
                                              : SqlType::Binary;
      if (len == 0xFFFF) {
        if (!ctx.HasMaxTypes()) throw ProtocolError("(max) types need TDS 7.2");
        if (w.code == kBigChar || w.code == kNChar || w.code == kBigBinary)
          throw ProtocolError("fixed-length type with PLP length");
        w.layout = Layout::Plp;
        w.type.length = kMaxLength;
      } else {
        if (len > 8000) throw ProtocolError("type length out of range");
        w.layout = Layout::UShortLen;
        w.maxLength = len;
        w.type.length = w.wide ? len / 2 : len;
      }
      return w;
    }
    case kText:
    case kNText:
    case kImage: {
      w.layout = Layout::LongLen;
      w.maxLength = r.U32("length");
      if (w.code != kImage) Collation(r);
      w.ansi = w.code == kText;
      w.wide = w.code == kNText;
      w.type.type = w.code == kText    ? SqlType::Text
                    : w.code == kNText ? SqlType::NText
                                       : SqlType::Image;
      return w;
    }
    case kXml: {
      if (!ctx.HasMaxTypes()) throw ProtocolError("xml needs TDS 7.2");
      std::uint8_t schemaPresent = r.U8("xml schema flag");
      if (schemaPresent) {
        BVarchar(r, "xml database");
        BVarchar(r, "xml schema owner");
        std::uint16_t chars = r.U16("xml schema collection");
        r.Skip(chars * 2u, "xml schema collection");
      }
      w.layout = Layout::Plp;
      w.wide = true;
      w.type.type = SqlType::Xml;
      return w;
    }
    case kVariant:
      w.layout = Layout::Variant;
      w.maxLength = r.U32("length");
      w.type.type = SqlType::SqlVariant;
      return w;
    case kUdt:
      throw ProtocolError("CLR user-defined type parameters are not supported");
    case kTvp:
      if (!ctx.HasNewDateTypes()) throw ProtocolError("table-valued parameters need TDS 7.3");
      w.layout = Layout::Fixed;  // the table follows; see ReadParameter
      return w;
    default:
      throw ProtocolError("unknown parameter type 0x" + [&] {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", w.code);
        return std::string(b);
      }());
  }
}

std::string ReadPlp(ByteReader& r, bool& isNull) {
  std::uint64_t total = r.U64("PLP length");
  isNull = total == kPlpNull;
  std::string out;
  if (isNull) return out;
  if (total != kPlpUnknown && total > r.Remaining())
    throw ProtocolError("PLP length exceeds the request");
  for (;;) {
    std::uint32_t chunk = r.U32("PLP chunk length");
    if (chunk == 0) break;
    auto b = r.Take(chunk, "PLP chunk");
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  if (total != kPlpUnknown && out.size() != total)
    throw ProtocolError("PLP chunks do not add up to the declared length");
  return out;
}

// Decodes the bytes of one non-null value of `t` into `v` (the value's members
// as value.h describes them).
void DecodeBody(std::span<const std::uint8_t> b, const TypeDesc& t, bool ansi, bool wide,
                Value& v) {
  v.null = false;
  auto need = [&](std::size_t n) {
    if (b.size() != n) throw ProtocolError("value length does not fit its type");
  };
  switch (t.type) {
    case SqlType::Bit:
      need(1);
      v.i = b[0] != 0;
      return;
    case SqlType::TinyInt:
      need(1);
      v.i = b[0];
      return;
    case SqlType::SmallInt:
      need(2);
      v.i = SignedLe(b);
      return;
    case SqlType::Int:
      need(4);
      v.i = SignedLe(b);
      return;
    case SqlType::BigInt:
      need(8);
      v.i = SignedLe(b);
      return;
    case SqlType::Real: {
      need(4);
      std::uint32_t bits = static_cast<std::uint32_t>(UnsignedLe(b));
      float f;
      std::memcpy(&f, &bits, 4);
      v.f = f;
      return;
    }
    case SqlType::Float: {
      need(8);
      std::uint64_t bits = UnsignedLe(b);
      std::memcpy(&v.f, &bits, 8);
      return;
    }
    case SqlType::SmallMoney:
      need(4);
      v.i = SignedLe(b);
      return;
    case SqlType::Money: {
      need(8);
      std::uint64_t hi = UnsignedLe(b.subspan(0, 4)), lo = UnsignedLe(b.subspan(4, 4));
      v.i = static_cast<std::int64_t>((hi << 32) | lo);
      return;
    }
    case SqlType::DateTime: {
      need(8);
      std::int64_t days = SignedLe(b.subspan(0, 4));
      std::uint64_t t300 = UnsignedLe(b.subspan(4, 4));
      if (t300 >= 300ULL * 86400) throw ProtocolError("datetime time out of range");
      if (days < -53690 || days > 2958463) throw ProtocolError("datetime date out of range");
      v.days = static_cast<std::int32_t>(days + kDays0001To1900);
      v.ticks = static_cast<std::int64_t>((t300 * 100000 + 1) / 3);
      return;
    }
    case SqlType::SmallDateTime: {
      need(4);
      std::uint64_t minutes = UnsignedLe(b.subspan(2, 2));
      if (minutes >= 1440) throw ProtocolError("smalldatetime time out of range");
      v.days = static_cast<std::int32_t>(UnsignedLe(b.subspan(0, 2))) + kDays0001To1900;
      v.ticks = static_cast<std::int64_t>(minutes) * 600000000;
      return;
    }
    case SqlType::UniqueIdentifier:
      need(16);
      v.s.assign(b.begin(), b.end());
      return;
    case SqlType::Decimal:
    case SqlType::Numeric: {
      if (b.size() < 2 || b.size() > 17) throw ProtocolError("bad decimal value length");
      unsigned __int128 mag = 0;
      for (std::size_t i = b.size(); i-- > 1;) mag = (mag << 8) | b[i];
      // 10^38 - 1 is the largest magnitude any precision allows.
      unsigned __int128 limit = 1;
      for (int i = 0; i < 38; ++i) limit *= 10;
      if (mag >= limit) throw ProtocolError("decimal value out of range");
      v.dec = b[0] ? static_cast<__int128>(mag) : -static_cast<__int128>(mag);
      return;
    }
    case SqlType::Date:
      need(3);
      v.days = static_cast<std::int32_t>(UnsignedLe(b));
      if (v.days > 3652058) throw ProtocolError("date out of range");
      return;
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: {
      std::size_t timeBytes = t.scale <= 2 ? 3 : t.scale <= 4 ? 4 : 5;
      std::size_t want = timeBytes + (t.type == SqlType::Time ? 0 : 3) +
                         (t.type == SqlType::DateTimeOffset ? 2 : 0);
      need(want);
      v.ticks =
          static_cast<std::int64_t>(UnsignedLe(b.subspan(0, timeBytes))) * kPow10[7 - t.scale];
      if (v.ticks >= 864000000000LL) throw ProtocolError("time out of range");
      if (t.type != SqlType::Time) {
        v.days = static_cast<std::int32_t>(UnsignedLe(b.subspan(timeBytes, 3)));
        if (v.days > 3652058) throw ProtocolError("date out of range");
      }
      if (t.type == SqlType::DateTimeOffset) {
        v.offsetMinutes = static_cast<std::int16_t>(SignedLe(b.subspan(timeBytes + 3, 2)));
        if (v.offsetMinutes < -840 || v.offsetMinutes > 840)
          throw ProtocolError("time zone offset out of range");
      }
      return;
    }
    default:
      if (wide) {
        if (b.size() % 2) throw ProtocolError("odd length of UTF-16 text");
        v.s = Utf16LeToUtf8(b);
      } else if (ansi) {
        v.s = Cp1252ToUtf8(b);
      } else {
        v.s.assign(b.begin(), b.end());
      }
      return;
  }
}

void ReadVariant(ByteReader& r, const WireType& w, Value& v) {
  using namespace tds_type;
  std::uint32_t len = r.U32("variant length");
  if (len == 0) {
    v = Value::Null();
    return;
  }
  if (len > w.maxLength || len < 2) throw ProtocolError("variant length out of range");
  ByteReader body(r.Take(len, "variant"));
  std::uint8_t base = body.U8("variant base type");
  std::uint8_t propBytes = body.U8("variant property length");
  ByteReader props(body.Take(propBytes, "variant properties"));
  TypeDesc t;
  bool ansi = false, wide = false;
  auto noProps = [&](SqlType st) {
    if (propBytes != 0) throw ProtocolError("variant properties do not fit the base type");
    t.type = st;
  };
  switch (base) {
    case kInt1:
      noProps(SqlType::TinyInt);
      break;
    case kBit:
      noProps(SqlType::Bit);
      break;
    case kInt2:
      noProps(SqlType::SmallInt);
      break;
    case kInt4:
      noProps(SqlType::Int);
      break;
    case kInt8:
      noProps(SqlType::BigInt);
      break;
    case kFlt4:
      noProps(SqlType::Real);
      break;
    case kFlt8:
      noProps(SqlType::Float);
      break;
    case kMoney:
      noProps(SqlType::Money);
      break;
    case kMoney4:
      noProps(SqlType::SmallMoney);
      break;
    case kDateTime:
      noProps(SqlType::DateTime);
      break;
    case kDateTim4:
      noProps(SqlType::SmallDateTime);
      break;
    case kGuid:
      noProps(SqlType::UniqueIdentifier);
      break;
    case kDateN:
      noProps(SqlType::Date);
      break;
    case kDecimalN:
    case kNumericN:
      t.type = base == kDecimalN ? SqlType::Decimal : SqlType::Numeric;
      t.precision = props.U8("precision");
      t.scale = props.U8("scale");
      if (t.precision < 1 || t.precision > 38 || t.scale > t.precision)
        throw ProtocolError("variant decimal out of range");
      break;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
      t.type = base == kTimeN        ? SqlType::Time
               : base == kDateTime2N ? SqlType::DateTime2
                                     : SqlType::DateTimeOffset;
      t.scale = props.U8("scale");
      if (t.scale > 7) throw ProtocolError("variant scale out of range");
      break;
    case kBigVarBinary:
    case kBigBinary:
      t.type = base == kBigVarBinary ? SqlType::VarBinary : SqlType::Binary;
      t.length = props.U16("max length");
      break;
    case kBigVarChar:
    case kBigChar:
    case kNVarChar:
    case kNChar:
      props.Skip(5, "collation");
      t.length = props.U16("max length");
      ansi = base == kBigVarChar || base == kBigChar;
      wide = !ansi;
      t.type = base == kBigVarChar ? SqlType::VarChar
               : base == kBigChar  ? SqlType::Char
               : base == kNVarChar ? SqlType::NVarChar
                                   : SqlType::NChar;
      if (wide) t.length /= 2;
      break;
    default:
      throw ProtocolError("unsupported variant base type");
  }
  if (!props.AtEnd()) throw ProtocolError("variant properties do not fit the base type");
  DecodeBody(body.Rest(), t, ansi, wide, v);
  v.variantType = t;
}

// One value in the layout of `w`.
void ReadValue(ByteReader& r, const WireType& w, Value& v) {
  v = Value::Null();
  switch (w.layout) {
    case Layout::Fixed:
      if (w.fixedSize == 0) return;  // NULLTYPE
      DecodeBody(r.Take(w.fixedSize, "value"), w.type, false, false, v);
      return;
    case Layout::ByteLen: {
      std::uint8_t len = r.U8("value length");
      if (len == 0) {
        // A zero-length legacy string is NULL too (pre-7.2 clients send
        // one space for an empty string).
        return;
      }
      if (len > w.maxLength && w.maxLength) throw ProtocolError("value longer than its type");
      DecodeBody(r.Take(len, "value"), w.type, w.ansi, w.wide, v);
      return;
    }
    case Layout::UShortLen: {
      std::uint16_t len = r.U16("value length");
      if (len == 0xFFFF) return;
      if (len > w.maxLength) throw ProtocolError("value longer than its type");
      DecodeBody(r.Take(len, "value"), w.type, w.ansi, w.wide, v);
      return;
    }
    case Layout::Plp: {
      bool isNull = false;
      std::string data = ReadPlp(r, isNull);
      if (isNull) return;
      DecodeBody(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                               data.size()),
                 w.type, w.ansi, w.wide, v);
      return;
    }
    case Layout::LongLen: {
      // RPC parameters of text, ntext and image carry no text pointer: a
      // 4-byte length (0xFFFFFFFF for NULL) and the data.
      std::uint32_t len = r.U32("value length");
      if (len == 0xFFFFFFFF) return;
      DecodeBody(r.Take(len, "value"), w.type, w.ansi, w.wide, v);
      return;
    }
    case Layout::Variant:
      ReadVariant(r, w, v);
      return;
  }
}

void ReadTvpRows(ByteReader& r, RpcTable& t, const std::vector<WireType>& types) {
  for (;;) {
    std::uint8_t tok = r.U8("table row token");
    if (tok == 0x00) return;
    if (tok != 0x01) throw ProtocolError("unknown table-valued parameter row token");
    if (t.rows.size() >= kMaxTvpRows || (t.rows.size() + 1) * types.size() > kMaxTvpCells)
      throw ProtocolError("too many rows in a table-valued parameter");
    Row row(types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
      if (!t.defaultColumns[i]) ReadValue(r, types[i], row[i]);
    t.rows.push_back(std::move(row));
  }
}

RpcParameter ReadParameter(ByteReader& r, const WireContext& ctx) {
  RpcParameter p;
  p.name = BVarchar(r, "parameter name");
  p.status = r.U8("parameter status");
  if (p.status & rpc_status::kEncrypted)
    throw ProtocolError("encrypted parameters are not supported");
  WireType w = ReadTypeInfo(r, ctx);
  p.type = w.type;
  if (w.code == kTvp) {
    RpcTable t;
    t.dbName = BVarchar(r, "table type database");
    t.schema = BVarchar(r, "table type schema");
    t.typeName = BVarchar(r, "table type name");
    std::vector<WireType> types;
    ReadTvpMetadata(r, ctx, t, types);
    ReadTvpRows(r, t, types);
    p.table = std::move(t);
    p.value = Value::Null();
    return p;
  }
  ReadValue(r, w, p.value);
  return p;
}

}  // namespace

std::string RpcProcName(std::uint16_t procId) {
  static const char* kNames[] = {nullptr,
                                 "sp_cursor",
                                 "sp_cursoropen",
                                 "sp_cursorprepare",
                                 "sp_cursorexecute",
                                 "sp_cursorprepexec",
                                 "sp_cursorunprepare",
                                 "sp_cursorfetch",
                                 "sp_cursoroption",
                                 "sp_cursorclose",
                                 "sp_executesql",
                                 "sp_prepare",
                                 "sp_execute",
                                 "sp_prepexec",
                                 "sp_prepexecrpc",
                                 "sp_unprepare"};
  if (procId >= 1 && procId <= 15) return kNames[procId];
  return std::string();
}

RpcRequest ParseRpcRequest(std::span<const std::uint8_t> payload, const WireContext& ctx) {
  ByteReader r(payload);
  RpcRequest req;
  req.headers = ReadAllHeaders(r, ctx.AllHeadersRequired());
  const std::uint8_t batchFlag = ctx.AtLeast(TdsVersion::V7_2) ? 0xFF : 0x80;
  bool noExec = false;
  for (;;) {
    RpcCall call;
    call.noExec = noExec;
    std::uint16_t len = r.U16("procedure name length");
    if (len == 0xFFFF) {
      call.procId = r.U16("procedure id");
      call.procName = RpcProcName(*call.procId);
      if (call.procName.empty()) call.procName = "#" + std::to_string(*call.procId);
    } else {
      if (len == 0 || len > 1046) throw ProtocolError("procedure name length out of range");
      call.procName = Utf16LeToUtf8(r.Take(len * 2u, "procedure name"));
    }
    call.options = r.U16("option flags");
    bool next = false;
    while (!r.AtEnd()) {
      ByteReader peek = r;
      std::uint8_t b = peek.U8();
      if (b == batchFlag || b == 0xFE) {
        r.U8();
        noExec = b == 0xFE;
        next = true;
        break;
      }
      if (call.params.size() >= kMaxParameters)
        throw ProtocolError("too many parameters: the server supports a maximum of 2100 per call");
      call.params.push_back(ReadParameter(r, ctx));
    }
    req.calls.push_back(std::move(call));
    if (!next) break;
    if (req.calls.size() >= kMaxCalls) throw ProtocolError("too many calls in one request");
    if (r.AtEnd()) throw ProtocolError("RPC batch separator without a following call");
  }
  return req;
}

}  // namespace vornsrv
