#include "tds/wire/type_info.h"

#include <cstring>
#include <string>

#include "tds/wire/protocol_error.h"

namespace vorn::tds {

namespace {
std::uint32_t FixedSize(std::uint8_t type) {
  switch (type) {
    case kTypeNull:
      return 0;  // NULLTYPE
    case kTypeInt1:
      return 1;  // INT1
    case kTypeBit:
      return 1;  // BIT
    case kTypeInt2:
      return 2;  // INT2
    case kTypeInt4:
      return 4;  // INT4
    case kTypeDateTim4:
      return 4;  // DATETIM4
    case kTypeFlt4:
      return 4;  // FLT4
    case kTypeMoney:
      return 8;  // MONEY
    case kTypeDateTime:
      return 8;  // DATETIME
    case kTypeFlt8:
      return 8;  // FLT8
    case kTypeMoney4:
      return 4;  // MONEY4
    case kTypeInt8:
      return 8;  // INT8
    default:
      return 0xFFFFFFFF;
  }
}

bool HasCollation(std::uint8_t type) {
  return type == kTypeBigVarChar || type == kTypeBigChar || type == kTypeNVarChar || type == kTypeNChar || type == kTypeText ||
         type == kTypeNText;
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
    case kTypeGuid:
    case kTypeIntN:
    case kTypeBitN:
    case kTypeFltN:
    case kTypeMoneyN:
    case kTypeDateTimN:
    case kTypeChar:  // CHAR (legacy)
    case kTypeVarChar:  // VARCHAR (legacy)
    case kTypeBinary:  // BINARY (legacy)
    case kTypeVarBinary:  // VARBINARY (legacy)
      t.lengthClass = LengthClass::Byte;
      t.maxLength = in.U8();
      return t;
    case kTypeDecimal:  // DECIMAL (legacy)
    case kTypeNumeric:  // NUMERIC (legacy)
    case kTypeDecimalN:
    case kTypeNumericN:
      t.lengthClass = LengthClass::Byte;
      t.maxLength = in.U8();
      t.precision = in.U8();
      t.scale = in.U8();
      return t;
    case kTypeDateN:
      t.lengthClass = LengthClass::Byte;
      t.maxLength = 3;
      return t;
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN:
      t.lengthClass = LengthClass::Byte;
      t.scale = in.U8();
      if (t.scale > 7) throw TdsProtocolError("time scale " + std::to_string(t.scale) + " above 7");
      return t;
    case kTypeBigVarBinary:
    case kTypeBigVarChar:
    case kTypeBigBinary:
    case kTypeBigChar:
    case kTypeNVarChar:
    case kTypeNChar:
      t.maxLength = in.U16();
      t.lengthClass = LengthClass::UShort;
      if (t.maxLength == 0xFFFF) {
        // MS-TDS 2.2.5.2.3: MAX types are PLP, from 7.2 only.
        if (!ctx.AtLeast(TdsVersion::V7_2)) throw TdsProtocolError("a MAX type before TDS 7.2");
        t.lengthClass = LengthClass::Plp;
      }
      if (HasCollation(t.type)) ReadCollation(in, t);
      return t;
    case kTypeImage:
    case kTypeText:
    case kTypeNText:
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
    case kTypeSsVariant:
      t.lengthClass = LengthClass::Variant;
      t.maxLength = in.U32();
      return t;
    case kTypeXml: {  // XML
      t.lengthClass = LengthClass::Plp;
      if (in.U8() != 0) {
        std::string db = in.BVarChar();
        std::string schema = in.BVarChar();
        std::string collection = in.UsVarChar();
        t.xmlSchemaCollection = db + "." + schema + "." + collection;
      }
      return t;
    }
    case kTypeUdt: {  // UDT: the value is always PLP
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

namespace {
// The width of a fixed-length base type of sql_variant, 0 for the others.
std::size_t FixedVariantWidth(std::uint8_t type) {
  switch (type) {
    case kTypeInt1: case kTypeBit: return 1;  // INT1, BIT
    case kTypeInt2: return 2;             // INT2
    case kTypeInt4: case kTypeFlt4: case kTypeMoney4: case kTypeDateTim4: return 4;  // INT4, FLT4, MONEY4, DATETIM4
    case kTypeInt8: case kTypeFlt8: case kTypeMoney: case kTypeDateTime: return 8;  // INT8, FLT8, MONEY, DATETIME
    case kTypeGuid: return 16;            // GUID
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
    case kTypeDecimalN:
    case kTypeNumericN:
      need(2);
      base.precision = props[0];
      base.scale = props[1];
      if (base.precision < 1 || base.precision > 38 || base.scale > base.precision)
        throw TdsProtocolError("sql_variant decimal precision or scale out of range");
      break;
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN:
      need(1);
      base.scale = props[0];
      if (base.scale > 7) throw TdsProtocolError("sql_variant time scale above 7");
      break;
    case kTypeDateN:
      need(0);
      break;
    case kTypeBigVarChar:
    case kTypeBigChar:
    case kTypeNVarChar:
    case kTypeNChar: {  // NCHAR
      need(7);
      std::array<std::uint8_t, 5> c{};
      std::memcpy(c.data(), props, 5);
      base.collation = c;
      base.maxLength = static_cast<std::uint32_t>(props[5] | (props[6] << 8));
      if (body.size() > base.maxLength) throw TdsProtocolError("sql_variant text beyond its maximum length");
      if ((base.type == kTypeNVarChar || base.type == kTypeNChar) && body.size() % 2 != 0)
        throw TdsProtocolError("sql_variant UTF-16 text of an odd byte count");
      break;
    }
    case kTypeBigVarBinary:
    case kTypeBigBinary:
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
