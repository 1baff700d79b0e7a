#pragma once
// TDS protocol versions and every width that depends on the negotiated one.
// Readers ask a named predicate of WireContext; no reader compares versions.

#include <array>
#include <cstdint>
#include <optional>

namespace vorn::tds {

// The numbers as LOGIN7 sends them and LOGINACK returns them (MS-TDS 2.2.6.4).
enum class TdsVersion : std::uint32_t {
  V7_0 = 0x70000000,
  V7_1 = 0x71000001,
  V7_2 = 0x72090002,
  V7_3A = 0x730A0003,
  V7_3B = 0x730B0003,
  V7_4 = 0x74000004,
};

constexpr std::uint32_t ToNumber(TdsVersion v) {
  return static_cast<std::uint32_t>(v);
}

// The largest value a large-value type can hold (MS-TDS 2.2.5.2.3, and the
// server's limit for text, ntext and image).
inline constexpr std::uint64_t kMaxLargeValueBytes = 0x7FFFFFFF;
// The session's maximum value size unless configured otherwise.
inline constexpr std::uint64_t kDefaultMaxValueBytes = 256ull << 20;

// What the negotiated session decides for the token reader and the request
// writers. TDS 8.0 (0x08000000) is never negotiated: its number compares lower
// than every 7.x value.
struct WireContext {
  WireContext() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a version alone is a context
  WireContext(TdsVersion v) : version(v) {}

  TdsVersion version = TdsVersion::V7_4;
  // Not negotiated: the session's maximum value size (ValueReader). A value
  // beyond it ends the session with TdsValueTooLarge.
  std::uint64_t maxValueBytes = kDefaultMaxValueBytes;
  // The session's collation (ENVCHANGE 7): the code page of 8-bit text whose
  // TYPE_INFO carries no collation of its own (the legacy char types).
  std::optional<std::array<std::uint8_t, 5>> collation;

  bool AtLeast(TdsVersion v) const { return ToNumber(version) >= ToNumber(v); }
  // MS-TDS 2.2.7.6: DONE row counts are ULONGLONG from 7.2, LONG before.
  bool EightByteRowCount() const { return AtLeast(TdsVersion::V7_2); }
  // MS-TDS 2.2.7.4: COLMETADATA/RETURNVALUE UserType is ULONG from 7.2, USHORT before.
  bool FourByteUserType() const { return AtLeast(TdsVersion::V7_2); }
  // MS-TDS 2.2.7.10/13: ERROR/INFO LineNumber is LONG from 7.2, USHORT before.
  bool FourByteLineNumber() const { return AtLeast(TdsVersion::V7_2); }
  // MS-TDS 2.2.7.4: TableName of text/ntext/image is NumParts + parts from 7.2.
  bool MultiPartTableName() const { return AtLeast(TdsVersion::V7_2); }
  // MS-TDS 2.2.5.3: ALL_HEADERS precedes SQL batch, RPC and TM requests from 7.2.
  bool AllHeadersRequired() const { return AtLeast(TdsVersion::V7_2); }
  // MS-TDS 2.2.6.4: LOGIN7 carries ibChangePassword and cbSSPILong from 7.2.
  bool LongLoginOffsetTable() const { return AtLeast(TdsVersion::V7_2); }
  // Transaction-manager requests replace the transaction SQL texts from 7.2.
  bool UsesTransactionManager() const { return AtLeast(TdsVersion::V7_2); }
};

}  // namespace vorn::tds
