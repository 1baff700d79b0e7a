#include "tds/wire/tokens.h"

#include <string>

#include "tds/wire/protocol_error.h"
#include "tds/wire/value_reader.h"

namespace vorn::tds {

namespace {

// SQL Server returns at most 4096 columns.
constexpr std::size_t kMaxColumns = 4096;

std::vector<std::uint8_t> ReadUShortBody(ByteSource& in) {
  return in.Bytes(in.U16());
}

LoginAck ReadLoginAck(ByteSource& in) {
  auto body = ReadUShortBody(in);
  SpanByteSource s(body);
  LoginAck a;
  a.interface = s.U8();
  a.tdsVersion = s.U32BE();  // MS-TDS 2.2.7.14: sent big-endian
  a.progName = s.BVarChar();
  a.majorVer = s.U8();
  a.minorVer = s.U8();
  a.buildHi = s.U8();
  a.buildLow = s.U8();
  return a;
}

std::vector<std::uint8_t> BVarByte(SpanByteSource& s) {
  return s.Bytes(s.U8());
}

EnvChange ReadEnvChange(ByteSource& in) {
  auto body = ReadUShortBody(in);
  SpanByteSource s(body);
  EnvChange e;
  e.type = s.U8();
  switch (e.type) {
    case kEnvDatabase:
    case kEnvLanguage:
    case kEnvCharset:
    case kEnvPacketSize:
    case 5:  // Unicode sorting local id
    case 6:  // Unicode comparison flags
    case kEnvMirrorPartner:
    case kEnvUserInstance:
      e.newText = s.BVarChar();
      e.oldText = s.BVarChar();
      break;
    case kEnvSqlCollation:
    case kEnvBeginTran:
    case kEnvCommitTran:
    case kEnvRollbackTran:
    case 11:  // enlist DTC transaction
    case kEnvDefectTran:
    case kEnvTranEnded:
    case kEnvResetAck:
      e.newBytes = BVarByte(s);
      e.oldBytes = BVarByte(s);
      break;
    case kEnvRouting: {
      std::uint16_t length = s.U16();
      auto value = s.Bytes(length);
      SpanByteSource r(value);
      Routing routing;
      routing.protocol = r.U8();
      routing.port = r.U16();
      routing.server = r.UsVarChar();
      e.routing = routing;
      break;
    }
    default:
      break;  // other types carry nothing the client uses; the body is consumed
  }
  return e;
}

ServerMessage ReadMessage(ByteSource& in, const WireContext& ctx, bool isError) {
  auto body = ReadUShortBody(in);
  SpanByteSource s(body);
  ServerMessage m;
  m.isError = isError;
  m.number = static_cast<std::int32_t>(s.U32());
  m.state = s.U8();
  m.msgClass = s.U8();
  m.text = s.UsVarChar();
  m.serverName = s.BVarChar();
  m.procName = s.BVarChar();
  m.lineNumber = ctx.FourByteLineNumber() ? static_cast<std::int32_t>(s.U32()) : s.U16();
  return m;
}

Done ReadDone(ByteSource& in, const WireContext& ctx, std::uint8_t token) {
  Done d;
  d.token = token;
  d.status = in.U16();
  d.curCmd = in.U16();
  d.rowCount = ctx.EightByteRowCount() ? in.U64() : in.U32();
  return d;
}

ColumnInfo ReadColumnHead(ByteSource& in, const WireContext& ctx, bool withTableName) {
  ColumnInfo c;
  c.userType = ctx.FourByteUserType() ? in.U32() : in.U16();
  c.flags = in.U16();
  c.type = ReadTypeInfo(in, ctx, withTableName);
  if (!c.type.collation && (c.type.type == kTypeChar || c.type.type == kTypeVarChar))
    c.type.collation = ctx.collation;
  return c;
}

ColMetadata ReadColMetadata(ByteSource& in, const WireContext& ctx) {
  ColMetadata m;
  std::uint16_t count = in.U16();
  if (count == 0xFFFF) {
    m.noMetadata = true;
    return m;
  }
  if (count > kMaxColumns)
    throw TdsProtocolError("COLMETADATA announces " + std::to_string(count) + " columns");
  for (std::uint16_t i = 0; i < count; ++i) {
    ColumnInfo c = ReadColumnHead(in, ctx, true);
    c.name = in.BVarChar();
    m.columns.push_back(std::move(c));
  }
  return m;
}

const ColMetadata& CurrentColumns(const TokenContext& ctx) {
  if (!ctx.columns || ctx.columns->noMetadata)
    throw TdsProtocolError("a row arrived without column metadata");
  return *ctx.columns;
}

Row ReadRow(ByteSource& in, const TokenContext& ctx) {
  const auto& cols = CurrentColumns(ctx).columns;
  Row r;
  r.values.reserve(cols.size());
  for (const auto& c : cols) r.values.push_back(ReadValue(in, c, ctx.wire.maxValueBytes));
  return r;
}

Row ReadNbcRow(ByteSource& in, const TokenContext& ctx) {
  const auto& cols = CurrentColumns(ctx).columns;
  auto bitmap = in.Bytes((cols.size() + 7) / 8);
  Row r;
  r.values.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (bitmap[i / 8] & (1u << (i % 8)))
      r.values.emplace_back(std::nullopt);
    else
      r.values.push_back(ReadValue(in, cols[i], ctx.wire.maxValueBytes));
  }
  return r;
}

ReturnValue ReadReturnValue(ByteSource& in, const WireContext& ctx) {
  ReturnValue v;
  v.ordinal = in.U16();
  v.name = in.BVarChar();
  v.status = in.U8();
  v.column = ReadColumnHead(in, ctx, false);
  v.column.name = v.name;
  v.value = ReadValue(in, v.column, ctx.maxValueBytes);
  return v;
}

Order ReadOrder(ByteSource& in) {
  auto body = ReadUShortBody(in);
  if (body.size() % 2 != 0) throw TdsProtocolError("ORDER token has an odd length");
  Order o;
  SpanByteSource s(body);
  while (!s.AtEnd()) o.columns.push_back(s.U16());
  return o;
}

TabName ReadTabName(ByteSource& in) {
  auto body = ReadUShortBody(in);
  SpanByteSource s(body);
  TabName t;
  // From 7.1 each name is NumParts followed by that many US_VARCHAR parts.
  while (!s.AtEnd()) {
    std::uint8_t parts = s.U8();
    if (parts == 0 || parts > 4) throw TdsProtocolError("TABNAME name with " + std::to_string(parts) + " parts");
    std::vector<std::string> name;
    for (std::uint8_t i = 0; i < parts; ++i) name.push_back(s.UsVarChar());
    t.tables.push_back(std::move(name));
  }
  return t;
}

ColInfo ReadColInfo(ByteSource& in) {
  auto body = ReadUShortBody(in);
  SpanByteSource s(body);
  ColInfo c;
  while (!s.AtEnd()) {
    ColInfo::Column col;
    col.column = s.U8();
    col.table = s.U8();
    col.status = s.U8();
    if (col.status & kColInfoDifferentName) col.baseName = s.BVarChar();
    c.columns.push_back(std::move(col));
  }
  return c;
}

void SkipFeatureExtAck(ByteSource& in) {
  // Bounded by the bytes the peer sends: every feature costs at least 5 bytes.
  for (;;) {
    std::uint8_t feature = in.U8();
    if (feature == 0xFF) return;
    in.Skip(in.U32());
  }
}

}  // namespace

Token ReadToken(ByteSource& in, TokenContext& ctx) {
  std::uint8_t token = in.U8();
  switch (token) {
    case kTokenLoginAck:
      return ReadLoginAck(in);
    case kTokenEnvChange:
      return ReadEnvChange(in);
    case kTokenError:
      return ReadMessage(in, ctx.wire, true);
    case kTokenInfo:
      return ReadMessage(in, ctx.wire, false);
    case kTokenDone:
    case kTokenDoneProc:
    case kTokenDoneInProc:
      return ReadDone(in, ctx.wire, token);
    case kTokenReturnStatus:
      return ReturnStatus{static_cast<std::int32_t>(in.U32())};
    case kTokenOrder:
      return ReadOrder(in);
    case kTokenColMetadata: {
      auto m = std::make_shared<ColMetadata>(ReadColMetadata(in, ctx.wire));
      // 0xFFFF keeps the columns of the previous metadata (MS-TDS 2.2.7.4).
      if (!m->noMetadata) ctx.columns = m;
      return *m;
    }
    case kTokenRow:
      return ReadRow(in, ctx);
    case kTokenNbcRow:
      return ReadNbcRow(in, ctx);
    case kTokenReturnValue:
      return ReadReturnValue(in, ctx.wire);
    case kTokenSspi:
      return SspiToken{ReadUShortBody(in)};
    case kTokenTabName:
      return ReadTabName(in);
    case kTokenColInfo:
      return ReadColInfo(in);
    case kTokenFeatureExtAck:
      SkipFeatureExtAck(in);
      return SkippedToken{token};
    case kTokenSessionState:
      in.Skip(in.U32());
      return SkippedToken{token};
    case kTokenAltMetadata:
    case kTokenAltRow:
      throw TdsProtocolError("COMPUTE BY results (ALTMETADATA/ALTROW) are not supported");
    default:
      throw TdsProtocolError("unknown token " + HexByte(token));
  }
}

std::uint32_t CollationLcid(const std::array<std::uint8_t, 5>& c) {
  return CollationLcid(std::span<const std::uint8_t>(c));
}

std::uint32_t CollationLcid(std::span<const std::uint8_t> c) {
  if (c.size() < 3) return 0;
  std::uint32_t info = c[0] | (c[1] << 8) | (static_cast<std::uint32_t>(c[2]) << 16);
  return info & 0xFFFFF;
}

int CollationCodePage(const std::array<std::uint8_t, 5>& c) {
  // MS-TDS 2.2.5.1.2: fUTF8 is bit 26 of the 32-bit collation info.
  if (c[3] & 0x04) return 65001;
  // SQL collations name their code page through the sort id.
  switch (c[4]) {
    case 0: break;
    case 30: case 31: case 32: case 33: case 34: return 437;
    case 40: case 41: case 42: case 43: case 44: case 49: case 55: case 56: case 57: case 58:
    case 59: case 60: case 61: return 850;
    case 80: case 81: case 82: case 83: case 84: case 85: case 86: case 87: case 88: case 89:
    case 90: case 91: case 92: case 93: case 94: case 95: case 96: case 97: case 98: return 1250;
    case 104: case 105: case 106: case 107: case 108: return 1251;
    case 112: case 113: case 114: case 120: case 121: case 124: return 1253;
    case 128: case 129: case 130: return 1254;
    case 136: case 137: case 138: return 1255;
    case 144: case 145: case 146: return 1256;
    case 152: case 153: case 154: case 155: case 156: case 157: case 158: case 159: case 160:
      return 1257;
    default: return 1252;
  }
  switch (CollationLcid(c) & 0xFFFF) {
    case 0x0405: case 0x040E: case 0x0415: case 0x0418: case 0x041A: case 0x041B: case 0x0424:
    case 0x081A: case 0x041C: return 1250;
    case 0x0402: case 0x0419: case 0x0422: case 0x0423: case 0x042F: case 0x0C1A: case 0x043F:
    case 0x0444: case 0x0450: return 1251;
    case 0x0408: return 1253;
    case 0x041F: case 0x042C: case 0x0443: return 1254;
    case 0x040D: return 1255;
    case 0x0401: case 0x0420: case 0x0429: case 0x0480: return 1256;
    case 0x0425: case 0x0426: case 0x0427: return 1257;
    case 0x042A: return 1258;
    case 0x041E: return 874;
    case 0x0411: return 932;
    case 0x0804: case 0x1004: return 936;
    case 0x0412: return 949;
    case 0x0404: case 0x0C04: case 0x1404: return 950;
    default: return 1252;
  }
}

}  // namespace vorn::tds
