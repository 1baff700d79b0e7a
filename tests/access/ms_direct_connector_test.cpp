#include "access/ms_direct_connector.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

tds::TypeInfo Type(std::uint8_t code, std::uint8_t scale = 0) {
  tds::TypeInfo t;
  t.type = code;
  t.scale = scale;
  return t;
}

TEST(DecodeSimpleValue, ValuesOfTheConnectionsOwnQueries) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::optional<Bytes> raw;
    Variant expected;
  };
  const Case cases[] = {
      {"INTN 4", 0x26, Bytes{0x03, 0, 0, 0}, Variant(3)},
      {"INTN 4 negative", 0x26, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Variant(-1)},
      {"INTN 8", 0x26, Bytes{1, 0, 0, 0, 0, 0, 0x20, 0}, Variant(std::int64_t{9007199254740993})},
      {"INT1 unsigned", 0x30, Bytes{0xFE}, Variant(254)},
      {"BITN", 0x68, Bytes{1}, Variant(true)},
      {"BIGVARCHAR", 0xA7, Bytes{'E', 'x'}, Variant("Ex")},
      {"NVARCHAR", 0xE7, Bytes{'a', 0, 'b', 0}, Variant(u"ab")},
      // @@IDENTITY is numeric(38,0): sign byte, then the magnitude little-endian.
      {"NUMERICN above 2^53", 0x6C, Bytes{1, 1, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       Variant(std::int64_t{9007199254740993})},
      {"NUMERICN negative", 0x6C, Bytes{0, 5, 0, 0, 0}, Variant(std::int64_t{-5})},
      {"NULL", 0x26, std::nullopt, Variant::Null()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Variant v = DecodeSimpleValue(Type(k.type), k.raw);
    EXPECT_EQ(v.VarType(), k.expected.VarType());
    EXPECT_EQ(v, k.expected);
  }
}

TEST(DecodeSimpleValue, MalformedOrForeignValuesRaise) {
  struct Case {
    const char* name;
    tds::TypeInfo type;
    Bytes raw;
  };
  const Case cases[] = {
      {"odd UTF-16 length", Type(0xE7), Bytes{'a', 0, 'b'}},
      {"INTN of 9 bytes", Type(0x26), Bytes(9, 0)},
      {"empty INTN", Type(0x26), Bytes{}},
      {"numeric beyond 64 bits", Type(0x6C), Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"numeric with a scale", Type(0x6C, 2), Bytes{1, 5, 0, 0, 0}},
      {"float", Type(0x3E), Bytes(8, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_THROW(DecodeSimpleValue(k.type, k.raw), ERAError);
  }
}

}  // namespace
}  // namespace vorn
