#include "server/wire/request.h"

#include "server/wire/text.h"

namespace vornsrv {
namespace {

std::string BVarchar(ByteReader& r) {
  std::uint8_t chars = r.U8("name length");
  return Utf16LeToUtf8(r.Take(chars * 2u, "name"));
}

}  // namespace

AllHeaders ReadAllHeaders(ByteReader& r, bool required) {
  AllHeaders h;
  if (!required) {
    // Pre-7.2 text starts with a printable character; a header block starts
    // with a small little-endian total that fits the message.
    if (r.Remaining() < 4) return h;
    ByteReader peek = r;
    std::uint32_t total = peek.U32();
    if (total < 4 + 6 || total > r.Remaining()) return h;
  }
  std::uint32_t total = r.U32("ALL_HEADERS length");
  if (total < 4 || total - 4 > r.Remaining()) throw ProtocolError("ALL_HEADERS length out of range");
  h.present = true;
  ByteReader block(r.Take(total - 4, "ALL_HEADERS"));
  while (!block.AtEnd()) {
    std::uint32_t len = block.U32("header length");
    if (len < 6 || len - 4 > block.Remaining()) throw ProtocolError("header length out of range");
    ByteReader one(block.Take(len - 4, "header"));
    std::uint16_t type = one.U16("header type");
    if (type == 1) {
      QueryNotification n;
      std::uint16_t idLen = one.U16("notification id length");
      n.notifyId = Utf16LeToUtf8(one.Take(idLen, "notification id"));
      std::uint16_t ssbLen = one.U16("notification deployment length");
      n.ssbDeployment = Utf16LeToUtf8(one.Take(ssbLen, "notification deployment"));
      if (one.Remaining() >= 4) n.timeout = one.U32();
      h.notification = std::move(n);
    } else if (type == 2) {
      h.transactionDescriptor = one.U64("transaction descriptor");
      h.outstandingRequests = one.U32("outstanding request count");
    }
    // Type 3 (trace activity) and unknown types are skipped.
  }
  if (required && !h.transactionDescriptor) throw ProtocolError("ALL_HEADERS lacks the transaction descriptor");
  return h;
}

SqlBatchRequest ParseSqlBatch(std::span<const std::uint8_t> payload, const WireContext& ctx) {
  ByteReader r(payload);
  SqlBatchRequest b;
  b.headers = ReadAllHeaders(r, ctx.AllHeadersRequired());
  b.text = Utf16LeToUtf8(r.Rest());
  return b;
}

TmRequest ParseTmRequest(std::span<const std::uint8_t> payload, const WireContext& ctx) {
  ByteReader r(payload);
  TmRequest t;
  t.headers = ReadAllHeaders(r, ctx.AllHeadersRequired());
  t.type = r.U16("request type");
  switch (t.type) {
    case tm_request::kBegin:
      t.isolation = r.U8("isolation level");
      if (t.isolation > 5) throw ProtocolError("unknown isolation level");
      t.name = BVarchar(r);
      break;
    case tm_request::kCommit:
    case tm_request::kRollback:
      t.name = BVarchar(r);
      t.beginNew = r.U8("begin flag") != 0;
      if (t.beginNew) {
        t.newIsolation = r.U8("isolation level");
        if (t.newIsolation > 5) throw ProtocolError("unknown isolation level");
        t.newName = BVarchar(r);
      }
      break;
    case tm_request::kSave:
      t.name = BVarchar(r);
      break;
    default:
      throw ProtocolError("unsupported transaction manager request " + std::to_string(t.type));
  }
  return t;
}

std::string RpcProcedureName(std::span<const std::uint8_t> payload, const WireContext& ctx) {
  ByteReader r(payload);
  ReadAllHeaders(r, ctx.AllHeadersRequired());
  std::uint16_t len = r.U16("procedure name length");
  if (len == 0xFFFF) {
    std::uint16_t id = r.U16("procedure id");
    static const char* kNames[] = {nullptr,        "sp_cursor",      "sp_cursoropen",   "sp_cursorprepare",
                                   "sp_cursorexecute", "sp_cursorprepexec", "sp_cursorunprepare", "sp_cursorfetch",
                                   "sp_cursoroption", "sp_cursorclose", "sp_executesql",  "sp_prepare",
                                   "sp_execute",     "sp_prepexec",    "sp_prepexecrpc",  "sp_unprepare"};
    if (id >= 1 && id <= 15) return kNames[id];
    return "#" + std::to_string(id);
  }
  return Utf16LeToUtf8(r.Take(len * 2u, "procedure name"));
}

}  // namespace vornsrv
