#include "server/wire/rpc_response.h"

#include <algorithm>

#include "server/wire/column_codec.h"
#include "server/wire/text.h"

namespace vornsrv {

void WriteReturnStatus(ByteWriter& w, std::int32_t status) {
  w.U8(rpc_token::kReturnStatus);
  w.U32(static_cast<std::uint32_t>(status));
}

void WriteReturnValue(ByteWriter& w, const WireContext& ctx, std::uint16_t ordinal,
                      const std::string& name, std::uint8_t status, const TypeDesc& type,
                      const Value& value) {
  ColumnDesc desc;
  desc.name = name;
  desc.type = type;
  desc.nullable = true;
  WireColumn c = ResolveColumn(desc, ctx);
  w.U8(rpc_token::kReturnValue);
  w.U16(ordinal);
  std::string u = Utf8ToUtf16Le(name);
  std::size_t chars = std::min<std::size_t>(u.size() / 2, 255);
  w.U8(static_cast<std::uint8_t>(chars));
  w.Append(std::string_view(u).substr(0, chars * 2));
  w.U8(status);
  if (ctx.FourByteUserType())
    w.U32(ColumnUserType(c));
  else
    w.U16(static_cast<std::uint16_t>(ColumnUserType(c)));
  w.U16(ColumnFlags(c, false));
  WriteTypeInfo(w, c);
  WriteValue(w, c, value);
}

}  // namespace vornsrv
