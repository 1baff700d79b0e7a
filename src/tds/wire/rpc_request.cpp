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

void PutParam(std::vector<std::uint8_t>& out, const RpcParam& p) {
  PutBVarChar(out, p.name);
  PutU8(out, p.status);
  PutU8(out, p.type);
  const auto& v = p.value;
  switch (p.type) {
    case kTypeIntN:
    case kTypeBitN:
    case kTypeFltN:
    case kTypeMoneyN:
    case kTypeDateTimN:
    case kTypeGuid:
      PutU8(out, static_cast<std::uint8_t>(p.maxLength));
      if (v && v->size() > p.maxLength)
        throw ArgumentException("parameter value longer than its type");
      PutU8(out, v ? static_cast<std::uint8_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeDecimalN:
    case kTypeNumericN:
      PutU8(out, 17);
      PutU8(out, p.precision);
      PutU8(out, p.scale);
      if (v && v->size() > 17) throw ArgumentException("decimal value longer than 17 bytes");
      PutU8(out, v ? static_cast<std::uint8_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeDateN:
      PutU8(out, v ? static_cast<std::uint8_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN:
      PutU8(out, p.scale);
      PutU8(out, v ? static_cast<std::uint8_t>(v->size()) : 0);
      if (v) out.insert(out.end(), v->begin(), v->end());
      return;
    case kTypeBigVarChar:
    case kTypeNVarChar:
    case kTypeBigVarBinary: {
      PutU16(out, static_cast<std::uint16_t>(p.maxLength));
      if (HasCollation(p.type)) out.insert(out.end(), p.collation.begin(), p.collation.end());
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
      PutU32(out, p.maxLength);
      if (HasCollation(p.type)) out.insert(out.end(), p.collation.begin(), p.collation.end());
      if (!v) {
        PutU32(out, 0xFFFFFFFFu);
        return;
      }
      PutU32(out, static_cast<std::uint32_t>(v->size()));
      out.insert(out.end(), v->begin(), v->end());
      return;
    default:
      throw ArgumentException("parameter type cannot be sent: 0x" + std::to_string(p.type));
  }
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
