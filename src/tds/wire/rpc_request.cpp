#include "tds/wire/rpc_request.h"

#include "foundation/base/exception.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/requests.h"

namespace vorn::tds {

namespace {

bool HasCollation(std::uint8_t type) {
  return type == kTypeBigVarChar || type == kTypeNVarChar || type == kTypeText ||
         type == kTypeNText;
}

void PutPlp(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& value) {
  // MS-TDS 2.2.5.2.3: total length, then chunks, then a zero-length terminator.
  PutU64(out, value.size());
  constexpr std::size_t kChunk = 8000;
  for (std::size_t pos = 0; pos < value.size(); pos += kChunk) {
    std::size_t n = std::min(kChunk, value.size() - pos);
    PutU32(out, static_cast<std::uint32_t>(n));
    out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(pos),
               value.begin() + static_cast<std::ptrdiff_t>(pos + n));
  }
  PutU32(out, 0);
}

// TYPE_INFO of a parameter (or of a table-valued parameter's column).
void PutTypeInfo(std::vector<std::uint8_t>& out, const RpcParam& p) {
  PutU8(out, p.type);
  switch (p.type) {
    case kTypeIntN:
    case kTypeBitN:
    case kTypeFltN:
    case kTypeMoneyN:
    case kTypeDateTimN:
    case kTypeGuid:
      PutU8(out, static_cast<std::uint8_t>(p.maxLength));
      return;
    case kTypeDecimalN:
    case kTypeNumericN:
      PutU8(out, 17);
      PutU8(out, p.precision);
      PutU8(out, p.scale);
      return;
    case kTypeDateN:
      return;
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN:
      PutU8(out, p.scale);
      return;
    case kTypeBigVarChar:
    case kTypeNVarChar:
    case kTypeBigVarBinary:
      PutU16(out, static_cast<std::uint16_t>(p.maxLength));
      if (HasCollation(p.type)) out.insert(out.end(), p.collation.begin(), p.collation.end());
      return;
    case kTypeText:
    case kTypeNText:
    case kTypeImage:
      PutU32(out, p.maxLength);
      if (HasCollation(p.type)) out.insert(out.end(), p.collation.begin(), p.collation.end());
      return;
    case kTypeSsVariant:
      PutU32(out, p.maxLength);
      return;
    default:
      throw ArgumentException("parameter type cannot be sent: 0x" + std::to_string(p.type));
  }
}

// The value of a parameter (or one cell of a table-valued parameter) as its
// TYPE_INFO frames it.
void PutValue(std::vector<std::uint8_t>& out, const RpcParam& p) {
  const auto& v = p.value;
  switch (p.type) {
    case kTypeIntN:
    case kTypeBitN:
    case kTypeFltN:
    case kTypeMoneyN:
    case kTypeDateTimN:
    case kTypeGuid:
      if (v && v->size() > p.maxLength)
        throw ArgumentException("parameter value longer than its type");
      PutU8(out, v ? static_cast<std::uint8_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeDecimalN:
    case kTypeNumericN:
      if (v && v->size() > 17) throw ArgumentException("decimal value longer than 17 bytes");
      PutU8(out, v ? static_cast<std::uint8_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeDateN:
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN:
      PutU8(out, v ? static_cast<std::uint8_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeBigVarChar:
    case kTypeNVarChar:
    case kTypeBigVarBinary: {
      if (IsPlp(p)) {
        if (!v) {
          PutU64(out, 0xFFFFFFFFFFFFFFFFull);  // PLP NULL
        } else {
          PutPlp(out, *v);
        }
        return;
      }
      if (!v) {
        PutU16(out, 0xFFFF);
        return;
      }
      if (v->size() > p.maxLength) throw ArgumentException("parameter value longer than its type");
      PutU16(out, static_cast<std::uint16_t>(v->size()));
      out.insert(out.end(), v->begin(), v->end());
      return;
    }
    case kTypeText:
    case kTypeNText:
    case kTypeImage:
      if (!v) {
        PutU32(out, 0xFFFFFFFFu);
        return;
      }
      PutU32(out, static_cast<std::uint32_t>(v->size()));
      out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeSsVariant:
      // MS-TDS 2.2.5.5.4: a LONGLEN length, 0 for NULL, then base type,
      // property bytes, properties and data (the caller's bytes).
      if (v && (v->size() < 2 || v->size() > p.maxLength))
        throw ArgumentException("sql_variant value of the wrong length");
      PutU32(out, v ? static_cast<std::uint32_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    default:
      throw ArgumentException("parameter type cannot be sent: 0x" + std::to_string(p.type));
  }
}

// MS-TDS 2.2.5.5.5: type name, TVP_COLMETADATA, TVP_END_TOKEN, the rows
// (TVP_ROW_TOKEN and each cell), TVP_END_TOKEN.
void PutTvp(std::vector<std::uint8_t>& out, const TvpValue& t) {
  if (t.columns.empty() || t.columns.size() > 1024)
    throw ArgumentException("a table-valued parameter needs 1 to 1024 columns");
  PutBVarChar(out, "");  // the database part is always empty
  PutBVarChar(out, t.schema);
  PutBVarChar(out, t.typeName);
  PutU16(out, static_cast<std::uint16_t>(t.columns.size()));
  for (const RpcParam& c : t.columns) {
    if (c.type == kTypeTvp || c.type == kTypeText || c.type == kTypeNText || c.type == kTypeImage)
      throw ArgumentException("a table-valued parameter's column cannot have type 0x" +
                              std::to_string(c.type));
    PutU32(out, 0);       // UserType
    PutU16(out, 0x0001);  // Flags: nullable
    PutTypeInfo(out, c);
    PutBVarChar(out, "");  // column names are not sent
  }
  PutU8(out, 0x00);  // no ordering tokens
  for (const auto& row : t.rows) {
    if (row.size() != t.columns.size())
      throw ArgumentException("a table-valued parameter's row has the wrong number of cells");
    PutU8(out, 0x01);
    for (std::size_t i = 0; i < row.size(); ++i) {
      RpcParam cell = t.columns[i];
      cell.value = row[i];
      PutValue(out, cell);
    }
  }
  PutU8(out, 0x00);
}

void PutParam(std::vector<std::uint8_t>& out, const RpcParam& p) {
  PutBVarChar(out, p.name);
  PutU8(out, p.status);
  if (p.type == kTypeTvp) {
    if (!p.tvp) throw ArgumentException("table-valued parameter without its table");
    PutU8(out, p.type);
    PutTvp(out, *p.tvp);
    return;
  }
  PutTypeInfo(out, p);
  PutValue(out, p);
}

}  // namespace

bool IsPlp(const RpcParam& param) {
  return (param.type == kTypeBigVarChar || param.type == kTypeNVarChar ||
          param.type == kTypeBigVarBinary) &&
         param.maxLength == 0xFFFF;
}

std::vector<std::uint8_t> BuildRpcRequest(const WireContext& ctx,
                                          std::uint64_t transactionDescriptor,
                                          const RpcRequest& request) {
  std::vector<std::uint8_t> out = BuildAllHeaders(ctx, transactionDescriptor);
  if (request.procId) {
    PutU16(out, 0xFFFF);
    PutU16(out, static_cast<std::uint16_t>(*request.procId));
  } else {
    std::size_t units = Utf16Length(request.procName);
    if (units == 0 || units > 0xFFFE) throw ArgumentException("invalid procedure name length");
    PutU16(out, static_cast<std::uint16_t>(units));
    AppendUtf16Le(out, request.procName);
  }
  PutU16(out, request.options);
  for (const auto& p : request.params) PutParam(out, p);
  return out;
}

}  // namespace vorn::tds
