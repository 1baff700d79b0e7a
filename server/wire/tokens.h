#pragma once
// Token writers for the server's responses (MS-TDS 2.2.7). Each appends one
// complete token to a byte buffer, with the widths the WireContext decides.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/engine/result_sink.h"
#include "server/wire/byte_io.h"
#include "server/wire/column_codec.h"
#include "server/wire/version_profile.h"

namespace vornsrv {

// A token whose content cannot be told in its length field. The writer that
// throws it has taken the token's bytes back out of the buffer.
class TokenTooLong : public std::length_error {
 public:
  using std::length_error::length_error;
};

namespace token {
inline constexpr std::uint8_t kColMetadata = 0x81, kTabName = 0xA4, kColInfo = 0xA5, kOrder = 0xA9, kError = 0xAA,
                              kInfo = 0xAB, kLoginAck = 0xAD, kRow = 0xD1, kNbcRow = 0xD2, kEnvChange = 0xE3,
                              kDone = 0xFD, kDoneProc = 0xFE, kDoneInProc = 0xFF;
}

namespace done_status {
inline constexpr std::uint16_t kFinal = 0x00, kMore = 0x01, kError = 0x02, kInXact = 0x04, kCount = 0x10,
                               kAttn = 0x20, kSrvError = 0x100;
}

namespace envchange {
inline constexpr std::uint8_t kDatabase = 1, kLanguage = 2, kPacketSize = 4, kCollation = 7, kBeginTran = 8,
                              kCommitTran = 9, kRollbackTran = 10, kResetAck = 18;
}

void WriteDone(ByteWriter& w, const WireContext& ctx, std::uint8_t tokenType, std::uint16_t status,
               std::uint16_t curCmd, std::uint64_t rowCount);
void WriteDone(ByteWriter& w, const WireContext& ctx, const DoneInfo& done);

// ERROR for severity 11 and above, INFO below.
void WriteMessage(ByteWriter& w, const WireContext& ctx, const ServerMessage& msg, const std::string& serverName);

void WriteEnvChangeText(ByteWriter& w, std::uint8_t type, const std::string& newValue, const std::string& oldValue);
void WriteEnvChangeBinary(ByteWriter& w, std::uint8_t type, std::span<const std::uint8_t> newValue,
                          std::span<const std::uint8_t> oldValue);
void WriteEnvChangeTransaction(ByteWriter& w, std::uint8_t type, std::uint64_t descriptor);

// LOGINACK: interface 1 (SQL), the version big-endian as the wire shows it.
void WriteLoginAck(ByteWriter& w, TdsVersion version, const std::string& progName, std::uint8_t major,
                   std::uint8_t minor, std::uint16_t build);

void WriteColMetadata(ByteWriter& w, const WireContext& ctx, std::span<const WireColumn> columns);
void WriteOrder(ByteWriter& w, std::span<const std::uint16_t> columns);
// Browse information: TABNAME lists the base tables, COLINFO ties every column
// to one (or marks it an expression). Returns false (and writes nothing) outside
// browse mode or when no column carries browse information.
bool WriteBrowseInfo(ByteWriter& w, const WireContext& ctx, std::span<const WireColumn> columns);
// ROW, or NBCROW when the context allows it and the policy asks for it.
void WriteRow(ByteWriter& w, const WireContext& ctx, std::span<const WireColumn> columns, std::span<const Value> row);

}  // namespace vornsrv
