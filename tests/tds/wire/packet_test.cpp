#include "tds/wire/packet.h"

#include <gtest/gtest.h>

#include "tds/wire/hex.h"
#include "tds/wire/protocol_error.h"

namespace vorn::tds {
namespace {
using testing::Hex;

TEST(Packet, ParsesTheHeaderOfThePublishedLoginExample) {
  // MS-TDS 4.2: type 0x10, EOM, length 0x0090, SPID 0, packet 1.
  auto bytes = Hex("10 01 00 90 00 00 01 00");
  bytes.resize(0x90);
  auto p = TryParsePacket(bytes);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->header.type, 0x10);
  EXPECT_TRUE(p->header.Eom());
  EXPECT_EQ(p->header.length, 0x90);
  EXPECT_EQ(p->header.packetId, 1);
  EXPECT_EQ(p->data.size(), 0x90u - 8);
  // One byte short of the announced length: more is needed, nothing is read.
  EXPECT_FALSE(TryParsePacket(std::span(bytes).first(0x8F)));
  EXPECT_FALSE(TryParsePacket(std::span(bytes).first(7)));
}

TEST(Packet, RejectsLengthsOutsideHeaderAndPacketSize) {
  EXPECT_THROW(TryParsePacket(Hex("04 01 00 07 00 00 01 00")), TdsProtocolError);
  auto big = Hex("04 01 10 01 00 00 01 00");  // 4097 bytes
  EXPECT_THROW(TryParsePacket(big, 4096), TdsProtocolError);
}

TEST(Packet, SplitsPayloadsAtThePacketSizeAndNumbersThePackets) {
  struct Case {
    std::size_t payload;
    std::size_t packets;
  };
  for (Case c :
       {Case{0, 1}, Case{1, 1}, Case{504, 1}, Case{505, 2}, Case{1008, 2}, Case{1009, 3}}) {
    SCOPED_TRACE(c.payload);
    std::vector<std::uint8_t> payload(c.payload);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> out;
    std::uint8_t id = 255;
    AppendPackets(out, PacketType::SqlBatch, payload, 512, id, kStatusResetConnection);
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> rest(out);
    std::size_t count = 0;
    while (auto p = TryParsePacket(rest, 512)) {
      EXPECT_EQ(p->header.type, 0x01);
      EXPECT_EQ(p->header.packetId, static_cast<std::uint8_t>(255 + count));  // wraps to 0
      EXPECT_EQ(p->header.Eom(), count + 1 == c.packets);
      EXPECT_EQ((p->header.status & kStatusResetConnection) != 0, count == 0);
      joined.insert(joined.end(), p->data.begin(), p->data.end());
      rest = rest.subspan(p->header.length);
      ++count;
    }
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(count, c.packets);
    EXPECT_EQ(joined, payload);
  }
}

}  // namespace
}  // namespace vorn::tds
