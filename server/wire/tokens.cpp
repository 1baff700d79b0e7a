#include "server/wire/tokens.h"

#include <algorithm>

#include "server/engine/utf8.h"
#include "server/wire/text.h"

namespace vornsrv {
namespace {

// UTF-16LE of at most `maxUnits` code units of `utf8`, never half a surrogate pair.
std::string Utf16Prefix(const std::string& utf8, std::size_t maxUnits) {
  return Utf8ToUtf16Le(std::string_view(utf8).substr(0, Utf8PrefixForUnits(utf8, maxUnits)));
}

// B_VARCHAR: a character count byte, then UTF-16LE (longer text is cut).
void BVarchar(ByteWriter& w, const std::string& utf8) {
  std::string u = Utf16Prefix(utf8, 0xFF);
  w.U8(static_cast<std::uint8_t>(u.size() / 2));
  w.Append(u);
}

// US_VARCHAR: a 16-bit character count, then UTF-16LE (longer text is cut).
void UsVarchar(ByteWriter& w, const std::string& utf8, std::size_t maxUnits = 0xFFFF) {
  std::string u = Utf16Prefix(utf8, std::min<std::size_t>(maxUnits, 0xFFFF));
  w.U16(static_cast<std::uint16_t>(u.size() / 2));
  w.Append(u);
}

// Splits "schema.table" (or a longer dotted name) into its parts.
std::vector<std::string> NameParts(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

void MultiPartName(ByteWriter& w, const std::string& name) {
  auto parts = NameParts(name);
  if (parts.size() > 255) parts.resize(255);
  w.U8(static_cast<std::uint8_t>(parts.size()));
  for (const auto& p : parts) UsVarchar(w, p);
}

// Patches the 16-bit length that follows a token byte at `lenAt`. A token too
// long for it is taken back out of the buffer (with its token byte) and
// refused, so the stream never declares fewer bytes than it carries.
void CloseLength(ByteWriter& w, std::size_t lenAt) {
  std::size_t length = w.Size() - lenAt - 2;
  if (length > 0xFFFF) {
    w.Buffer().resize(lenAt - 1);
    throw TokenTooLong("a token of " + std::to_string(length) + " bytes does not fit its 16-bit length");
  }
  w.PatchU16(lenAt, static_cast<std::uint16_t>(length));
}

// The fixed part of ERROR/INFO: number, state, class, three text lengths, the line number.
constexpr std::size_t kMessageFixedBytes = 4 + 1 + 1 + 2 + 1 + 1 + 4;

}  // namespace

void WriteDone(ByteWriter& w, const WireContext& ctx, std::uint8_t tokenType, std::uint16_t status,
               std::uint16_t curCmd, std::uint64_t rowCount) {
  w.U8(tokenType);
  w.U16(status);
  w.U16(curCmd);
  if (ctx.EightByteRowCount())
    w.U64(rowCount);
  else
    w.U32(static_cast<std::uint32_t>(std::min<std::uint64_t>(rowCount, 0xFFFFFFFFu)));
}

void WriteDone(ByteWriter& w, const WireContext& ctx, const DoneInfo& d) {
  std::uint16_t status = 0;
  if (d.more) status |= done_status::kMore;
  if (d.error) status |= done_status::kError;
  if (d.inXact) status |= done_status::kInXact;
  if (d.count) status |= done_status::kCount;
  if (d.srvError) status |= done_status::kSrvError;
  std::uint8_t type = d.kind == DoneInfo::Kind::Done       ? token::kDone
                      : d.kind == DoneInfo::Kind::DoneProc ? token::kDoneProc
                                                           : token::kDoneInProc;
  WriteDone(w, ctx, type, status, d.curCmd, d.count ? d.rowCount : 0);
}

void WriteMessage(ByteWriter& w, const WireContext& ctx, const ServerMessage& msg, const std::string& serverName) {
  w.U8(msg.severity > 10 ? token::kError : token::kInfo);
  std::size_t lenAt = w.ReserveU16();
  w.U32(static_cast<std::uint32_t>(msg.number));
  w.U8(msg.state);
  w.U8(msg.severity);
  // The engine keeps texts to SQL Server's limits; whatever it sends, the text
  // is cut to what the token's 16-bit length leaves room for.
  const std::size_t nameUnits = std::min<std::size_t>(Utf8PrefixForUnits(serverName, 0xFF), 0xFF) +
                                std::min<std::size_t>(Utf8PrefixForUnits(msg.procName, 0xFF), 0xFF);
  UsVarchar(w, msg.text, (0xFFFF - kMessageFixedBytes) / 2 - nameUnits);
  BVarchar(w, serverName);
  BVarchar(w, msg.procName);
  if (ctx.FourByteLineNumber())
    w.U32(static_cast<std::uint32_t>(msg.line));
  else
    w.U16(static_cast<std::uint16_t>(msg.line));
  CloseLength(w, lenAt);
}

void WriteEnvChangeText(ByteWriter& w, std::uint8_t type, const std::string& newValue, const std::string& oldValue) {
  w.U8(token::kEnvChange);
  std::size_t lenAt = w.ReserveU16();
  w.U8(type);
  BVarchar(w, newValue);
  BVarchar(w, oldValue);
  CloseLength(w, lenAt);
}

void WriteEnvChangeBinary(ByteWriter& w, std::uint8_t type, std::span<const std::uint8_t> newValue,
                          std::span<const std::uint8_t> oldValue) {
  w.U8(token::kEnvChange);
  std::size_t lenAt = w.ReserveU16();
  w.U8(type);
  if (newValue.size() > 0xFF || oldValue.size() > 0xFF) throw TokenTooLong("an ENVCHANGE value longer than 255 bytes");
  w.U8(static_cast<std::uint8_t>(newValue.size()));
  w.Append(newValue);
  w.U8(static_cast<std::uint8_t>(oldValue.size()));
  w.Append(oldValue);
  CloseLength(w, lenAt);
}

void WriteEnvChangeTransaction(ByteWriter& w, std::uint8_t type, std::uint64_t descriptor) {
  std::uint8_t d[8];
  for (int i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(descriptor >> (8 * i));
  if (type == envchange::kBeginTran)
    WriteEnvChangeBinary(w, type, d, {});
  else
    WriteEnvChangeBinary(w, type, {}, d);
}

void WriteLoginAck(ByteWriter& w, TdsVersion version, const std::string& progName, std::uint8_t major,
                   std::uint8_t minor, std::uint16_t build) {
  w.U8(token::kLoginAck);
  std::size_t lenAt = w.ReserveU16();
  w.U8(1);  // interface: SQL_TSQL
  w.U32BE(static_cast<std::uint32_t>(version));
  BVarchar(w, progName);
  w.U8(major);
  w.U8(minor);
  w.U8(static_cast<std::uint8_t>(build >> 8));
  w.U8(static_cast<std::uint8_t>(build));
  CloseLength(w, lenAt);
}

void WriteColMetadata(ByteWriter& w, const WireContext& ctx, std::span<const WireColumn> columns) {
  if (columns.size() >= 0xFFFF) throw TokenTooLong("too many columns for COLMETADATA");  // 0xFFFF: no metadata
  w.U8(token::kColMetadata);
  w.U16(static_cast<std::uint16_t>(columns.size()));
  for (const auto& c : columns) {
    if (ctx.FourByteUserType())
      w.U32(ColumnUserType(c));
    else
      w.U16(static_cast<std::uint16_t>(ColumnUserType(c)));
    w.U16(ColumnFlags(c, ctx.browse));
    WriteTypeInfo(w, c);
    if (HasTableName(c)) {
      if (ctx.MultiPartColumnTableName())
        MultiPartName(w, c.desc.baseTable.empty() ? std::string() : c.desc.baseTable);
      else
        UsVarchar(w, c.desc.baseTable);
    }
    BVarchar(w, c.desc.name);
  }
}

void WriteOrder(ByteWriter& w, std::span<const std::uint16_t> columns) {
  if (columns.size() > 0xFFFF / 2) throw TokenTooLong("too many ORDER BY columns for ORDER");
  w.U8(token::kOrder);
  w.U16(static_cast<std::uint16_t>(columns.size() * 2));
  for (auto c : columns) w.U16(c);
}

bool WriteBrowseInfo(ByteWriter& w, const WireContext& ctx, std::span<const WireColumn> columns) {
  if (!ctx.browse) return false;
  bool any = std::any_of(columns.begin(), columns.end(), [](const WireColumn& c) {
    return c.desc.hidden || c.desc.key || !c.desc.baseTable.empty();
  });
  if (!any) return false;
  std::vector<std::string> tables;
  for (const auto& c : columns)
    if (!c.desc.baseTable.empty() && std::find(tables.begin(), tables.end(), c.desc.baseTable) == tables.end())
      tables.push_back(c.desc.baseTable);

  // A result of expressions only (a cursor's SELECT 1 and its hidden ROWSTAT)
  // has no TABNAME: an empty one is refused by FreeTDS, which then drops the connection.
  if (!tables.empty()) {
    w.U8(token::kTabName);
    std::size_t tabLenAt = w.ReserveU16();
    for (const auto& t : tables) {
      // From 7.1 (revision 1) each table name is NumParts + US_VARCHAR parts.
      (void)ctx;
      MultiPartName(w, t);
    }
    CloseLength(w, tabLenAt);
  }

  w.U8(token::kColInfo);
  std::size_t lenAt = w.ReserveU16();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i].desc;
    w.U8(static_cast<std::uint8_t>(std::min<std::size_t>(i + 1, 255)));
    std::size_t table = 0;
    if (!c.baseTable.empty())
      table = static_cast<std::size_t>(std::find(tables.begin(), tables.end(), c.baseTable) - tables.begin()) + 1;
    w.U8(static_cast<std::uint8_t>(std::min<std::size_t>(table, 255)));
    std::uint8_t status = 0;
    bool expression = c.expression || c.baseTable.empty();
    if (expression) status |= 0x04;
    if (c.key) status |= 0x08;
    if (c.hidden) status |= 0x10;
    bool differentName = !expression && !c.baseColumn.empty() && c.baseColumn != c.name;
    if (differentName) status |= 0x20;
    w.U8(status);
    if (differentName) BVarchar(w, c.baseColumn);
  }
  CloseLength(w, lenAt);
  return true;
}

namespace {

// Writes the non-null values of columns [from, to) of a row: simple values
// straight into the buffer (sized once for their largest encoding), the rest
// through WriteValue. `skipNulls` leaves NULLs out (NBCROW carries them in its
// bitmap).
void WriteValues(ByteWriter& w, std::span<const WireColumn> columns, std::span<const Value> row, bool skipNulls) {
  static const Value kNull;
  Bytes& out = w.Buffer();
  const std::size_t n = columns.size();
  auto valueAt = [&](std::size_t i) -> const Value& { return i < row.size() ? row[i] : kNull; };
  std::size_t i = 0;
  while (i < n) {
    std::size_t bound = 0;
    for (std::size_t k = i; k < n; ++k) bound += ValueBound(valueAt(k));
    std::size_t start = out.size();
    out.resize(start + bound);
    std::uint8_t* p = out.data() + start;
    for (; i < n; ++i) {
      const Value& v = valueAt(i);
      if (v.null && skipNulls) continue;
      std::uint8_t* end = WriteValueFast(p, columns[i], v);
      if (!end) break;
      p = end;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    if (i < n) WriteValue(w, columns[i], valueAt(i)), ++i;
  }
}

}  // namespace

void WriteRow(ByteWriter& w, const WireContext& ctx, std::span<const WireColumn> columns, std::span<const Value> row) {
  const std::size_t n = std::min(columns.size(), row.size());
  bool nbc = false;
  if (ctx.HasNbcRow()) {
    if (ctx.nbcRow == NbcRowPolicy::Always)
      nbc = true;
    else if (ctx.nbcRow == NbcRowPolicy::WhenNulls)
      nbc = n < columns.size() ||
            std::any_of(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n), [](const Value& v) { return v.null; });
  }
  if (!nbc) {
    w.U8(token::kRow);
    WriteValues(w, columns, row, false);
    return;
  }
  w.U8(token::kNbcRow);
  std::size_t bitmapAt = w.Size();
  for (std::size_t i = 0; i < (columns.size() + 7) / 8; ++i) w.U8(0);
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (i >= n || row[i].null) w.Buffer()[bitmapAt + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  WriteValues(w, columns, row, true);
}

}  // namespace vornsrv
