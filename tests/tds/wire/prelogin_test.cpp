#include "tds/wire/prelogin.h"

#include <gtest/gtest.h>

#include "tds/wire/hex.h"
#include "tds/wire/protocol_error.h"

namespace vorn::tds {
namespace {
using testing::Hex;

// MS-TDS 4.1, the pre-login request without its packet header: VERSION,
// ENCRYPTION, INSTOPT, THREADID and MARS, then the terminator and the data.
const auto kPublishedRequest =
    Hex("00 00 1A 00 06 01 00 20 00 01 02 00 21 00 01 03 00 22 00 04 04 00 26 00 01 FF"
        " 09 00 00 00 00 00 01 00 B8 0D 00 00 01");

TEST(Prelogin, BuildsThePublishedRequestByteForByte) {
  PreloginRequest r;
  r.version = 0x09000000;
  r.encryption = Encryption::On;
  r.threadId = 0x00000DB8;
  r.mars = true;
  EXPECT_EQ(BuildPrelogin(r), kPublishedRequest);
}

TEST(Prelogin, ParsesAServerReply) {
  // Reply with VERSION 16.0 build 1000, ENCRYPTION REQ, INSTOPT ok, an
  // unknown option 0x07 (skipped), MARS off.
  auto reply =
      Hex("00 00 1A 00 06"   // VERSION at 26, 6 bytes
          " 01 00 20 00 01"  // ENCRYPTION at 32
          " 02 00 21 00 01"  // INSTOPT at 33
          " 07 00 22 00 01"  // NONCEOPT-like unknown at 34
          " 04 00 23 00 01"  // MARS at 35
          " FF"
          " 10 00 03 E8 00 00"  // 16.0.1000, sub-build 0
          " 03 00 7F 00");
  auto r = ParsePreloginResponse(reply);
  EXPECT_EQ(r.version, 0x100003E8u);
  EXPECT_TRUE(r.hasEncryption);
  EXPECT_EQ(r.encryption, Encryption::Req);
  EXPECT_EQ(r.instanceResult, 0);
  EXPECT_FALSE(r.mars);
}

TEST(Prelogin, RejectsBrokenOptionTables) {
  for (const char* bad : {
           "",                         // nothing
           "01 00 06 00 01",           // no terminator
           "01 00 10 00 01 FF",        // offset beyond the message
           "01 00 06 00 05 FF 00",     // length beyond the message
           "00 00 06 00 02 FF 09 00",  // VERSION too short
           "01 00 06 00 01 FF 07",     // unknown encryption value
           "01 00",                    // table entry cut short
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParsePreloginResponse(Hex(bad)), TdsProtocolError);
  }
}

}  // namespace
}  // namespace vorn::tds
