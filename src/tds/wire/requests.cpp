#include "tds/wire/requests.h"

#include "tds/wire/byte_source.h"

namespace vorn::tds {

std::vector<std::uint8_t> BuildAllHeaders(const WireContext& ctx, std::uint64_t descriptor,
                                          std::uint32_t outstanding) {
  std::vector<std::uint8_t> out;
  if (!ctx.AllHeadersRequired()) return out;
  constexpr std::uint32_t kTransactionHeaderLength = 4 + 2 + 8 + 4;
  PutU32(out, 4 + kTransactionHeaderLength);  // TotalLength
  PutU32(out, kTransactionHeaderLength);      // HeaderLength
  PutU16(out, 2);                             // HeaderType: transaction descriptor
  PutU64(out, descriptor);
  PutU32(out, outstanding);
  return out;
}

std::vector<std::uint8_t> BuildSqlBatch(const WireContext& ctx, std::string_view sql,
                                        std::uint64_t descriptor) {
  auto out = BuildAllHeaders(ctx, descriptor);
  AppendUtf16Le(out, sql);
  return out;
}

std::vector<std::uint8_t> BuildTmRequest(const WireContext& ctx, std::uint64_t descriptor,
                                         TmRequest request, std::string_view name,
                                         TmIsolation isolation) {
  auto out = BuildAllHeaders(ctx, descriptor);
  PutU16(out, static_cast<std::uint16_t>(request));
  switch (request) {
    case TmRequest::Begin:
      PutU8(out, static_cast<std::uint8_t>(isolation));
      PutBVarChar(out, name);
      break;
    case TmRequest::Commit:
    case TmRequest::Rollback:
      PutBVarChar(out, name);
      PutU8(out, 0);  // XACT_FLAGS: no fBeginXact
      break;
    case TmRequest::Save:
      PutBVarChar(out, name);
      break;
  }
  return out;
}

}  // namespace vorn::tds
