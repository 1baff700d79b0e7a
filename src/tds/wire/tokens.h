#pragma once
// The response tokens (MS-TDS 2.2.7) as structs, and ReadToken, which reads
// one token from a ByteSource. Lengths are checked before anything is
// allocated from them; widths that depend on the version come from
// WireContext.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tds/wire/byte_source.h"
#include "tds/wire/tds_version.h"
#include "tds/wire/type_info.h"

namespace vorn::tds {

enum TokenType : std::uint8_t {
  kTokenAltMetadata = 0x88,
  kTokenColMetadata = 0x81,
  kTokenTabName = 0xA4,
  kTokenColInfo = 0xA5,
  kTokenOrder = 0xA9,
  kTokenError = 0xAA,
  kTokenInfo = 0xAB,
  kTokenReturnValue = 0xAC,
  kTokenLoginAck = 0xAD,
  kTokenFeatureExtAck = 0xAE,
  kTokenReturnStatus = 0x79,
  kTokenRow = 0xD1,
  kTokenNbcRow = 0xD2,
  kTokenAltRow = 0xD3,
  kTokenEnvChange = 0xE3,
  kTokenSessionState = 0xE4,
  kTokenSspi = 0xED,
  kTokenDone = 0xFD,
  kTokenDoneProc = 0xFE,
  kTokenDoneInProc = 0xFF,
};

struct LoginAck {
  std::uint8_t interface = 0;
  std::uint32_t tdsVersion = 0;  // big-endian on the wire, unlike LOGIN7
  std::string progName;
  std::uint8_t majorVer = 0, minorVer = 0, buildHi = 0, buildLow = 0;
  std::uint16_t Build() const { return static_cast<std::uint16_t>((buildHi << 8) | buildLow); }
};

enum EnvChangeType : std::uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvCharset = 3,
  kEnvPacketSize = 4,
  kEnvSqlCollation = 7,
  kEnvBeginTran = 8,
  kEnvCommitTran = 9,
  kEnvRollbackTran = 10,
  kEnvDefectTran = 12,
  kEnvMirrorPartner = 13,
  kEnvTranEnded = 17,
  kEnvResetAck = 18,
  kEnvUserInstance = 19,
  kEnvRouting = 20,
};

struct Routing {
  std::uint8_t protocol = 0;  // 0 = TCP
  std::uint16_t port = 0;
  std::string server;
};

struct EnvChange {
  std::uint8_t type = 0;
  // Text types (database, language, packet size, ...): UTF-8.
  std::string newText, oldText;
  // Binary types (collation, transaction descriptors): the raw bytes.
  std::vector<std::uint8_t> newBytes, oldBytes;
  std::optional<Routing> routing;
};

// ERROR (0xAA) and INFO (0xAB).
struct ServerMessage {
  bool isError = false;
  std::int32_t number = 0;
  std::uint8_t state = 0;
  std::uint8_t msgClass = 0;
  std::string text;
  std::string serverName;
  std::string procName;
  std::int32_t lineNumber = 0;
};

enum DoneStatus : std::uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneInXact = 0x04,
  kDoneCount = 0x10,
  kDoneAttn = 0x20,
  kDoneSrvError = 0x100,
};

// DONE, DONEPROC and DONEINPROC.
struct Done {
  std::uint8_t token = kTokenDone;
  std::uint16_t status = 0;
  std::uint16_t curCmd = 0;
  std::uint64_t rowCount = 0;
  bool More() const { return (status & kDoneMore) != 0; }
  bool HasCount() const { return (status & kDoneCount) != 0; }
  bool Attention() const { return (status & kDoneAttn) != 0; }
  bool Error() const { return (status & (kDoneError | kDoneSrvError)) != 0; }
};

struct ReturnStatus {
  std::int32_t value = 0;
};

struct Order {
  std::vector<std::uint16_t> columns;
};

struct ColumnInfo {
  std::uint32_t userType = 0;
  std::uint16_t flags = 0;
  TypeInfo type;
  std::string name;
};

struct ColMetadata {
  bool noMetadata = false;  // count 0xFFFF
  std::vector<ColumnInfo> columns;
};

// ROW and NBCROW; NULL values are std::nullopt.
struct Row {
  std::vector<std::optional<std::vector<std::uint8_t>>> values;
};

struct ReturnValue {
  std::uint16_t ordinal = 0;
  std::string name;
  std::uint8_t status = 0;
  ColumnInfo column;
  std::optional<std::vector<std::uint8_t>> value;
};

struct SspiToken {
  std::vector<std::uint8_t> data;
};

// Tokens the client reads over and ignores (FEATUREEXTACK, SESSIONSTATE).
struct SkippedToken {
  std::uint8_t token = 0;
};

// Browse information (MS-TDS 2.2.7.20 TABNAME, 2.2.7.3 COLINFO), sent after
// COLMETADATA in browse mode: the base tables of the result, and for each
// column the table it comes from (1-based into the tables, 0 for none).
struct TabName {
  std::vector<std::vector<std::string>> tables;  // each name's parts, in order
};

enum ColInfoStatus : std::uint8_t {
  kColInfoExpression = 0x04,
  kColInfoKey = 0x08,
  kColInfoHidden = 0x10,
  kColInfoDifferentName = 0x20,
};

struct ColInfo {
  struct Column {
    std::uint8_t column = 0;  // 1-based column number
    std::uint8_t table = 0;   // 1-based into TabName::tables, 0 for none
    std::uint8_t status = 0;  // ColInfoStatus bits
    std::string baseName;     // with kColInfoDifferentName
  };
  std::vector<Column> columns;
};

using Token = std::variant<LoginAck, EnvChange, ServerMessage, Done, ReturnStatus, Order,
                           ColMetadata, Row, ReturnValue, SspiToken, SkippedToken, TabName,
                           ColInfo>;

// What the reader keeps between tokens: the version widths and the columns of
// the current result (ROW needs them).
struct TokenContext {
  WireContext wire;
  std::shared_ptr<const ColMetadata> columns;
};

// Reads one token. Throws TdsProtocolError for malformed or unknown tokens,
// and for ALTMETADATA/ALTROW (COMPUTE BY results are not supported).
Token ReadToken(ByteSource& in, TokenContext& ctx);

// The 20-bit LCID of a 5-byte collation (MS-TDS 2.2.5.1.2); the remaining
// bits of the first three bytes are comparison flags and the version nibble.
std::uint32_t CollationLcid(const std::array<std::uint8_t, 5>& collation);
std::uint32_t CollationLcid(std::span<const std::uint8_t> collation);

// The Windows code page of a collation's 8-bit text: 65001 with the UTF-8
// flag, the page of a SQL collation's sort id, else the page of its LCID;
// 1252 for anything not known.
int CollationCodePage(const std::array<std::uint8_t, 5>& collation);

}  // namespace vorn::tds
