#include "tds/wire/type_info.h"

#include <cstring>
#include <string>

#include "tds/wire/protocol_error.h"

namespace vorn::tds {

namespace {
constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;

std::uint32_t FixedSize(std::uint8_t type) {
  switch (type) {
    case 0x1F:
      return 0;  // NULLTYPE
    case 0x30:
      return 1;  // INT1
    case 0x32:
      return 1;  // BIT
    case 0x34:
      return 2;  // INT2
    case 0x38:
      return 4;  // INT4
    case 0x3A:
      return 4;  // DATETIM4
    case 0x3B:
      return 4;  // FLT4
    case 0x3C:
      return 8;  // MONEY
    case 0x3D:
      return 8;  // DATETIME
    case 0x3E:
      return 8;  // FLT8
    case 0x7A:
      return 4;  // MONEY4
    case 0x7F:
      return 8;  // INT8
    default:
      return 0xFFFFFFFF;
  }
}

bool HasCollation(std::uint8_t type) {
  return type == 0xA7 || type == 0xAF || type == 0xE7 || type == 0xEF || type == 0x23 ||
         type == 0x63;
}

void ReadCollation(ByteSource& in, TypeInfo& t) {
  std::array<std::uint8_t, 5> c{};
  in.Read(c);
  t.collation = c;
}
}  // namespace

TypeInfo ReadTypeInfo(ByteSource& in, const WireContext& ctx, bool withTableName) {
  TypeInfo t;
  t.type = in.U8();
  if (std::uint32_t fixed = FixedSize(t.type); fixed != 0xFFFFFFFF) {
    t.lengthClass = LengthClass::Fixed;
    t.maxLength = fixed;
    return t;
  }
  switch (t.type) {
    case 0x24:  // GUID
    case 0x26:  // INTN
    case 0x68:  // BITN
    case 0x6D:  // FLTN
    case 0x6E:  // MONEYN
    case 0x6F:  // DATETIMN
    case 0x2F:  // CHAR (legacy)
    case 0x27:  // VARCHAR (legacy)
    case 0x2D:  // BINARY (legacy)
    case 0x25:  // VARBINARY (legacy)
      t.lengthClass = LengthClass::Byte;
      t.maxLength = in.U8();
      return t;
    case 0x37:  // DECIMAL (legacy)
    case 0x3F:  // NUMERIC (legacy)
    case 0x6A:  // DECIMALN
    case 0x6C:  // NUMERICN
      t.lengthClass = LengthClass::Byte;
      t.maxLength = in.U8();
      t.precision = in.U8();
      t.scale = in.U8();
      return t;
    case 0x28:  // DATEN
      t.lengthClass = LengthClass::Byte;
      t.maxLength = 3;
      return t;
    case 0x29:  // TIMEN
    case 0x2A:  // DATETIME2N
    case 0x2B:  // DATETIMEOFFSETN
      t.lengthClass = LengthClass::Byte;
      t.scale = in.U8();
      if (t.scale > 7) throw TdsProtocolError("time scale " + std::to_string(t.scale) + " above 7");
      return t;
    case 0xA5:  // BIGVARBINARY
    case 0xA7:  // BIGVARCHAR
    case 0xAD:  // BIGBINARY
    case 0xAF:  // BIGCHAR
    case 0xE7:  // NVARCHAR
    case 0xEF:  // NCHAR
      t.maxLength = in.U16();
      t.lengthClass = LengthClass::UShort;
      if (t.maxLength == 0xFFFF) {
        // MS-TDS 2.2.5.2.3: MAX types are PLP, from 7.2 only.
        if (!ctx.AtLeast(TdsVersion::V7_2)) throw TdsProtocolError("a MAX type before TDS 7.2");
        t.lengthClass = LengthClass::Plp;
      }
      if (HasCollation(t.type)) ReadCollation(in, t);
      return t;
    case 0x22:  // IMAGE
    case 0x23:  // TEXT
    case 0x63:  // NTEXT
      t.lengthClass = LengthClass::TextPointer;
      t.maxLength = in.U32();
      if (HasCollation(t.type)) ReadCollation(in, t);
      if (withTableName) {
        if (ctx.MultiPartTableName()) {
          std::uint8_t parts = in.U8();
          for (std::uint8_t i = 0; i < parts; ++i) t.tableName.push_back(in.UsVarChar());
        } else {
          t.tableName.push_back(in.UsVarChar());
        }
      }
      return t;
    case 0x62:  // SSVARIANT
      t.lengthClass = LengthClass::Variant;
      t.maxLength = in.U32();
      return t;
    case 0xF1: {  // XML
      t.lengthClass = LengthClass::Plp;
      if (in.U8() != 0) {
        std::string db = in.BVarChar();
        std::string schema = in.BVarChar();
        std::string collection = in.UsVarChar();
        t.xmlSchemaCollection = db + "." + schema + "." + collection;
      }
      return t;
    }
    case 0xF0: {  // UDT: the value is always PLP
      t.lengthClass = LengthClass::Plp;
      t.maxLength = in.U16();
      std::string db = in.BVarChar();
      std::string schema = in.BVarChar();
      std::string name = in.BVarChar();
      in.UsVarChar();  // assembly-qualified name
      t.udtTypeName = db + "." + schema + "." + name;
      return t;
    }
    default:
      throw TdsProtocolError("unknown data type " + HexByte(t.type));
  }
}

std::optional<std::vector<std::uint8_t>> ReadValue(ByteSource& in, const TypeInfo& t) {
  switch (t.lengthClass) {
    case LengthClass::Fixed:
      if (t.type == 0x1F) return std::nullopt;
      return in.Bytes(t.maxLength);
    case LengthClass::Byte: {
      std::uint8_t n = in.U8();
      // A zero length is NULL for every BYTELEN type except the legacy
      // character and binary types, where 0 is NULL as well (MS-TDS 2.2.4.2.1.2).
      if (n == 0) return std::nullopt;
      return in.Bytes(n);
    }
    case LengthClass::UShort: {
      std::uint16_t n = in.U16();
      if (n == 0xFFFF) return std::nullopt;
      return in.Bytes(n);
    }
    case LengthClass::Long: {
      std::uint32_t n = in.U32();
      if (n == 0xFFFFFFFF) return std::nullopt;
      return in.Bytes(n);
    }
    case LengthClass::TextPointer: {
      std::uint8_t pointer = in.U8();
      if (pointer == 0) return std::nullopt;
      in.Skip(pointer + 8u);  // text pointer, then the time stamp
      return in.Bytes(in.U32());
    }
    case LengthClass::Variant: {
      std::uint32_t n = in.U32();
      if (n == 0) return std::nullopt;
      return in.Bytes(n);
    }
    case LengthClass::Plp: {
      std::uint64_t total = in.U64();
      if (total == kPlpNull) return std::nullopt;
      std::vector<std::uint8_t> out;
      for (;;) {
        std::uint32_t chunk = in.U32();
        if (chunk == 0) break;
        auto piece = in.Bytes(chunk);
        out.insert(out.end(), piece.begin(), piece.end());
      }
      // 0xFFFFFFFFFFFFFFFE: length unknown; otherwise the chunks must add up.
      if (total != 0xFFFFFFFFFFFFFFFEull && total != out.size())
        throw TdsProtocolError("PLP chunks do not add up to the announced length");
      return out;
    }
  }
  return std::nullopt;
}

namespace {
// The width of a fixed-length base type of sql_variant, 0 for the others.
std::size_t FixedVariantWidth(std::uint8_t type) {
  switch (type) {
    case 0x30: case 0x32: return 1;  // INT1, BIT
    case 0x34: return 2;             // INT2
    case 0x38: case 0x3B: case 0x7A: case 0x3A: return 4;  // INT4, FLT4, MONEY4, DATETIM4
    case 0x7F: case 0x3E: case 0x3C: case 0x3D: return 8;  // INT8, FLT8, MONEY, DATETIME
    case 0x24: return 16;            // GUID
    default: return 0;
  }
}
}  // namespace

SqlVariantParts SplitSqlVariant(std::span<const std::uint8_t> raw) {
  // BaseType, PropBytes, the base type's properties, then the value.
  if (raw.size() < 2) throw TdsProtocolError("sql_variant value shorter than its header");
  SqlVariantParts parts;
  TypeInfo& base = parts.base;
  base.type = raw[0];
  const std::size_t propBytes = raw[1];
  if (2 + propBytes > raw.size()) throw TdsProtocolError("sql_variant properties beyond the value");
  const std::uint8_t* props = raw.data() + 2;
  auto need = [&](std::size_t n) {
    if (propBytes != n) throw TdsProtocolError("sql_variant properties of the wrong size");
  };
  parts.body = raw.subspan(2 + propBytes);
  const std::span<const std::uint8_t> body = parts.body;
  switch (base.type) {
    case 0x6A:  // DECIMALN
    case 0x6C:  // NUMERICN
      need(2);
      base.precision = props[0];
      base.scale = props[1];
      if (base.precision < 1 || base.precision > 38 || base.scale > base.precision)
        throw TdsProtocolError("sql_variant decimal precision or scale out of range");
      break;
    case 0x29:  // TIMEN
    case 0x2A:  // DATETIME2N
    case 0x2B:  // DATETIMEOFFSETN
      need(1);
      base.scale = props[0];
      if (base.scale > 7) throw TdsProtocolError("sql_variant time scale above 7");
      break;
    case 0x28:  // DATEN
      need(0);
      break;
    case 0xA7:  // BIGVARCHAR
    case 0xAF:  // BIGCHAR
    case 0xE7:  // NVARCHAR
    case 0xEF: {  // NCHAR
      need(7);
      std::array<std::uint8_t, 5> c{};
      std::memcpy(c.data(), props, 5);
      base.collation = c;
      base.maxLength = static_cast<std::uint32_t>(props[5] | (props[6] << 8));
      if (body.size() > base.maxLength) throw TdsProtocolError("sql_variant text beyond its maximum length");
      if ((base.type == 0xE7 || base.type == 0xEF) && body.size() % 2 != 0)
        throw TdsProtocolError("sql_variant UTF-16 text of an odd byte count");
      break;
    }
    case 0xA5:  // BIGVARBINARY
    case 0xAD:  // BIGBINARY
      need(2);
      base.maxLength = static_cast<std::uint32_t>(props[0] | (props[1] << 8));
      if (body.size() > base.maxLength) throw TdsProtocolError("sql_variant bytes beyond their maximum length");
      break;
    default: {
      const std::size_t width = FixedVariantWidth(base.type);
      if (width == 0) throw TdsProtocolError("sql_variant of an unknown base type");
      need(0);
      if (body.size() != width) throw TdsProtocolError("sql_variant value of the wrong length");
      break;
    }
  }
  return parts;
}

}  // namespace vorn::tds
