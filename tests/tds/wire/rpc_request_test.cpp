#include "tds/wire/rpc_request.h"

#include <gtest/gtest.h>

#include "foundation/base/exception.h"
#include "tds/wire/hex.h"

namespace vorn::tds {
namespace {

using testing::Hex;

// ALL_HEADERS of TDS 7.2+ (MS-TDS 2.2.5.3): total 22, one transaction
// descriptor header of 18 bytes (type 2, descriptor 0, one request).
constexpr const char* kAllHeaders =
    "16 00 00 00  12 00 00 00  02 00  00 00 00 00 00 00 00 00  01 00 00 00";

TEST(RpcRequest, ProcIdWithIntAndNullOutput) {
  RpcRequest r;
  r.procId = ProcId::Execute;
  RpcParam handle;
  handle.type = kTypeIntN;
  handle.maxLength = 4;
  handle.value = std::vector<std::uint8_t>{0x05, 0, 0, 0};
  RpcParam out;
  out.name = "@P1";
  out.status = kRpcByRefValue;
  out.type = kTypeIntN;
  out.maxLength = 8;
  r.params = {handle, out};
  auto bytes = BuildRpcRequest(WireContext{TdsVersion::V7_4}, 0, r);
  EXPECT_EQ(bytes, Hex(std::string(kAllHeaders) +
                       "FF FF  0C 00"    // ProcIDSwitch, sp_execute
                       "00 00"           // option flags
                       "00  00  26 04  04 05 00 00 00"  // unnamed, INTN(4) = 5
                       "03 40 00 50 00 31 00"           // B_VARCHAR "@P1"
                       "01  26 08  00"));               // by reference, INTN(8), NULL
}

TEST(RpcRequest, NameAndTextTypesWithCollationAndPlp) {
  RpcRequest r;
  r.procName = "p";
  RpcParam text;
  text.type = kTypeNVarChar;
  text.maxLength = 8000;
  text.collation = {0x09, 0x04, 0xD0, 0x00, 0x34};
  text.value = std::vector<std::uint8_t>{'h', 0, 'i', 0};
  RpcParam big;
  big.type = kTypeBigVarBinary;
  big.maxLength = 0xFFFF;
  big.value = std::vector<std::uint8_t>{0xAA, 0xBB};
  RpcParam nullBig = big;
  nullBig.value.reset();
  r.params = {text, big, nullBig};
  auto bytes = BuildRpcRequest(WireContext{TdsVersion::V7_1}, 0, r);
  EXPECT_EQ(bytes, Hex("01 00 70 00"  // no ALL_HEADERS before 7.2; US_VARCHAR "p"
                       "00 00"
                       "00 00 E7 40 1F  09 04 D0 00 34  04 00 68 00 69 00"
                       "00 00 A5 FF FF  02 00 00 00 00 00 00 00  02 00 00 00 AA BB  00 00 00 00"
                       "00 00 A5 FF FF  FF FF FF FF FF FF FF FF"));
}

TEST(RpcRequest, DecimalAndTimeTypeInfo) {
  RpcRequest r;
  r.procId = ProcId::ExecuteSql;
  RpcParam dec;
  dec.type = kTypeNumericN;
  dec.precision = 38;
  dec.scale = 2;
  dec.value = std::vector<std::uint8_t>(17, 0);
  (*dec.value)[0] = 1;
  (*dec.value)[1] = 0x39;  // 12345 = 0x3039 -> 123.45
  (*dec.value)[2] = 0x30;
  RpcParam t;
  t.type = kTypeDateTime2N;
  t.scale = 7;
  r.params = {dec, t};
  auto bytes = BuildRpcRequest(WireContext{TdsVersion::V7_1}, 0, r);
  EXPECT_EQ(bytes, Hex("FF FF 0A 00 00 00"
                       "00 00 6C 11 26 02 11 01 39 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                       "00 00 2A 07 00"));
}

TEST(RpcRequest, SqlVariantTypeInfoAndValue) {
  RpcRequest r;
  r.procId = ProcId::ExecuteSql;
  RpcParam v;
  v.type = kTypeSsVariant;
  v.maxLength = 8009;
  v.value = std::vector<std::uint8_t>{0x38, 0x00, 0x05, 0, 0, 0};  // INT4, no properties, 5
  RpcParam null = v;
  null.value.reset();
  r.params = {v, null};
  auto bytes = BuildRpcRequest(WireContext{TdsVersion::V7_1}, 0, r);
  EXPECT_EQ(bytes, Hex("FF FF 0A 00 00 00"
                       "00 00 62 49 1F 00 00"       // SSVARIANT, LONGLEN max 8009
                       "06 00 00 00 38 00 05 00 00 00"  // LONGLEN 6, then the variant bytes
                       "00 00 62 49 1F 00 00  00 00 00 00"));  // NULL: length 0
  v.value = std::vector<std::uint8_t>{0x38};  // shorter than base type and property count
  r.params = {v};
  EXPECT_THROW(BuildRpcRequest(WireContext{}, 0, r), ArgumentException);
}

TEST(RpcRequest, RejectsWhatItCannotFrame) {
  RpcRequest r;
  r.procId = ProcId::ExecuteSql;
  RpcParam tooLong;
  tooLong.type = kTypeNVarChar;
  tooLong.maxLength = 2;
  tooLong.value = std::vector<std::uint8_t>(4, 0);
  r.params = {tooLong};
  EXPECT_THROW(BuildRpcRequest(WireContext{}, 0, r), ArgumentException);
  RpcParam unknown;
  unknown.type = 0x99;
  r.params = {unknown};
  EXPECT_THROW(BuildRpcRequest(WireContext{}, 0, r), ArgumentException);
  RpcRequest noName;
  EXPECT_THROW(BuildRpcRequest(WireContext{}, 0, noName), ArgumentException);
}

}  // namespace
}  // namespace vorn::tds
