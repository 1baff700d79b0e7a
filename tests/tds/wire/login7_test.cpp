#include "tds/wire/login7.h"

#include <gtest/gtest.h>

#include "foundation/base/exception.h"
#include "tds/wire/hex.h"

namespace vorn::tds {
namespace {
using testing::Hex;

// MS-TDS 4.2: the LOGIN7 record (TDS 7.2) of host "skostov1", user "sa", no
// password, application "OSQL-32", library "ODBC", without the packet header.
const auto kPublishedLogin =
    Hex("88 00 00 00 02 00 09 72 00 10 00 00 00 00 00 07 00 01 00 00 00 00 00 00"
        " E0 03 00 00 00 00 00 00 09 04 00 00 5E 00 08 00 6E 00 02 00 72 00 00 00 72 00 07 00 80 "
        "00 00 00"
        " 80 00 00 00 80 00 04 00 88 00 00 00 88 00 00 00 00 50 8B E2 B7 8F 88 00 00 00 88 00 00 "
        "00 88 00"
        " 00 00 00 00 00 00 73 00 6B 00 6F 00 73 00 74 00 6F 00 76 00 31 00 73 00 61 00 4F 00 53 "
        "00 51 00"
        " 4C 00 2D 00 33 00 32 00 4F 00 44 00 42 00 43 00");

Login7Request PublishedRequest() {
  Login7Request r;
  r.tdsVersion = 0x72090002;
  r.packetSize = 4096;
  r.clientProgVer = 0x07000000;
  r.clientPid = 0x100;
  r.optionFlags1 = kLoginUseDbOn | kLoginInitDbFatal | kLoginSetLangOn;
  r.optionFlags2 = kLoginInitLangFatal | kLoginOdbcOn;
  r.clientLcid = 0x409;
  r.hostName = "skostov1";
  r.userName = "sa";
  r.appName = "OSQL-32";
  r.cltIntName = "ODBC";
  r.clientId = {0x00, 0x50, 0x8B, 0xE2, 0xB7, 0x8F};
  return r;
}

TEST(Login7, BuildsThePublishedRecordByteForByte) {
  EXPECT_EQ(BuildLogin7(PublishedRequest()), kPublishedLogin);
}

TEST(Login7, ObfuscatesThePasswordAndUsesTheShortTableBefore72) {
  Login7Request r = PublishedRequest();
  r.tdsVersion = 0x71000001;
  r.password = "ab";
  auto bytes = BuildLogin7(r);
  // 7.1: the offset table stops after ibAtchDBFile, so data starts at 86.
  EXPECT_EQ(bytes[36] | (bytes[37] << 8), 86);
  // ibPassword/cchPassword at 44.
  std::size_t at = bytes[44] | (bytes[45] << 8);
  EXPECT_EQ(bytes[46] | (bytes[47] << 8), 2);
  // 'a' = 0x61 -> nibbles swapped 0x16 -> ^0xA5 = 0xB3; the 0x00 high byte -> 0xA5.
  // 'b' = 0x62 -> 0x26 ^ 0xA5 = 0x83.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 4),
            Hex("B3 A5 83 A5"));
  EXPECT_EQ(bytes.size(), 86u + 2 * (8 + 2 + 2 + 7 + 4));
}

TEST(Login7, RefusesFieldsAboveTheirLimits) {
  Login7Request r = PublishedRequest();
  r.database = std::string(129, 'd');
  EXPECT_THROW(BuildLogin7(r), ArgumentException);
  r.database = std::string(128, 'd');
  EXPECT_NO_THROW(BuildLogin7(r));
}

}  // namespace
}  // namespace vorn::tds
