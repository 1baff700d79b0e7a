#pragma once
// TDS version profiles: which protocol version and product version the server
// claims, and every width that depends on the negotiated version. Readers of
// this header ask a named predicate instead of comparing versions themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornsrv {

enum class TdsVersion : std::uint32_t {
  V7_1 = 0x71000001,
  V7_2 = 0x72090002,
  V7_3A = 0x730A0003,
  V7_3B = 0x730B0003,
  V7_4 = 0x74000004,
};

struct VersionProfile {
  TdsVersion version;
  const char* name;            // as given to --tds-version
  std::uint8_t major, minor;   // product version for LOGINACK and PRELOGIN
  std::uint16_t build;
  const char* productVersion;  // what @@VERSION and SERVERPROPERTY report
};

// "7.1", "7.2", "7.3A", "7.3B", "7.4"; nullopt for anything else.
std::optional<VersionProfile> FindProfile(std::string_view name);
VersionProfile DefaultProfile();

// The version both sides speak: the highest known version that neither the
// client's request nor the server's profile exceeds. nullopt when the client
// asks for less than 7.1 (including TDS 8.0, whose number compares lower).
std::optional<TdsVersion> NegotiateVersion(TdsVersion profile, std::uint32_t clientAsked);

enum class NbcRowPolicy { WhenNulls, Always, Never };

// What the negotiated session decides for the encoder.
struct WireContext {
  TdsVersion version = TdsVersion::V7_4;
  NbcRowPolicy nbcRow = NbcRowPolicy::WhenNulls;
  // Browse mode (SET NO_BROWSETABLE ON or FOR BROWSE): results carry TABNAME,
  // COLINFO and the fKey/fHidden flags. Set for each result set from what the
  // engine reports (ResultSink::BrowseMode).
  bool browse = false;

  bool AtLeast(TdsVersion v) const { return static_cast<std::uint32_t>(version) >= static_cast<std::uint32_t>(v); }
  // MS-TDS 2.2.7.6: DONE row counts are ULONGLONG from 7.2, LONG before.
  bool EightByteRowCount() const { return AtLeast(TdsVersion::V7_2); }
  // COLMETADATA UserType is ULONG from 7.2, USHORT before.
  bool FourByteUserType() const { return AtLeast(TdsVersion::V7_2); }
  // ERROR/INFO LineNumber is LONG from 7.2, USHORT before.
  bool FourByteLineNumber() const { return AtLeast(TdsVersion::V7_2); }
  // COLMETADATA TableName of text/ntext/image: NumParts + parts from 7.2.
  bool MultiPartColumnTableName() const { return AtLeast(TdsVersion::V7_2); }
  // varchar(max), nvarchar(max), varbinary(max) and xml exist from 7.2.
  bool HasMaxTypes() const { return AtLeast(TdsVersion::V7_2); }
  // date, time, datetime2, datetimeoffset exist from 7.3.
  bool HasNewDateTypes() const { return AtLeast(TdsVersion::V7_3A); }
  bool HasNbcRow() const { return AtLeast(TdsVersion::V7_3B); }
  // ALL_HEADERS precedes SQL batch, RPC and TM requests from 7.2.
  bool AllHeadersRequired() const { return AtLeast(TdsVersion::V7_2); }
};

}  // namespace vornsrv
