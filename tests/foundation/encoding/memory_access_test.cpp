#include "foundation/encoding/memory_access.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Marshal, ReadsAndWritesLittleEndianAtUnalignedOffsets) {
  std::array<std::uint8_t, 24> block{};
  Marshal::WriteInt16(block.data(), 1, -2);
  Marshal::WriteInt32(block.data(), 3, 0x11223344);
  Marshal::WriteInt64(block.data(), 7, 0x0102030405060708);
  Marshal::WriteByte(block.data(), 15, 0xAB);
  const std::array<std::uint8_t, 16> expected = {0x00, 0xFE, 0xFF, 0x44, 0x33, 0x22, 0x11, 0x08,
                                                 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAB};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
  EXPECT_EQ(Marshal::ReadInt16(block.data(), 1), -2);
  EXPECT_EQ(Marshal::ReadInt32(block.data(), 3), 0x11223344);
  EXPECT_EQ(Marshal::ReadInt64(block.data(), 7), 0x0102030405060708);
  EXPECT_EQ(Marshal::ReadByte(block.data(), 15), 0xAB);
  int target = 0;
  Marshal::WriteIntPtr(block.data(), 16, &target);
  EXPECT_EQ(Marshal::ReadIntPtr(block.data(), 16), &target);
}

TEST(Marshal, CopyChecksTheArraySideAndStringsStopAtZero) {
  const std::uint8_t raw[] = {1, 2, 3, 4};
  Bytes arr(6, 0);
  Marshal::Copy(raw, arr, 2, 4);
  EXPECT_EQ(arr, (Bytes{0, 0, 1, 2, 3, 4}));
  EXPECT_THROW(Marshal::Copy(raw, arr, 3, 4), ArgumentException);
  std::uint8_t back[2] = {};
  Marshal::Copy(arr, 4, back, 2);
  EXPECT_EQ(back[1], 4);
  EXPECT_THROW(Marshal::Copy(arr, 5, back, 2), ArgumentException);

  EXPECT_EQ(Marshal::PtrToStringAnsi("ab\0cd"), "ab");
  EXPECT_EQ(Marshal::PtrToStringAnsi("ab\0cd", 4), std::string("ab\0c", 4));
  EXPECT_EQ(Marshal::PtrToStringUni(u"xy\0z"), u"xy");
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");
}

TEST(BitConverter, IntegersAreLittleEndianAndBoundsChecked) {
  EXPECT_EQ(BitConverter::GetBytes(std::int32_t{0x01020304}),
            (std::array<std::uint8_t, 4>{4, 3, 2, 1}));
  EXPECT_EQ(BitConverter::GetBytes(std::int64_t{-1})[7], 0xFF);
  const Bytes b = {0xFF, 0x78, 0x56, 0x34, 0x12, 0x00};
  EXPECT_EQ(BitConverter::ToInt32(b, 1), 0x12345678);
  EXPECT_EQ(BitConverter::ToUInt16(b, 0), 0x78FF);
  EXPECT_EQ(BitConverter::ToInt16(b, 4), 0x0012);
  EXPECT_THROW(BitConverter::ToInt32(b, 3), ArgumentException);
  EXPECT_THROW(BitConverter::ToInt64(b, 0), ArgumentException);
  EXPECT_THROW(BitConverter::ToInt16(b, 7), ArgumentException);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(0x3FF0000000000000), 1.0);
  EXPECT_EQ(BitConverter::Int32BitsToSingle(0x40490FDB), 3.14159274f);
}

// Expected bytes from a separate Python computation (frexp and exact fractions).
TEST(BitConverter, ExtendedRealBytes) {
  struct Case {
    double value;
    std::array<std::uint8_t, 10> bytes;
  };
  const Case cases[] = {
      {0.0, {}},
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.5, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {0.1, {0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      {5e-324, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},  // smallest subnormal double
      {1e300, {0x00, 0xE0, 0xAC, 0x03, 0x40, 0xE4, 0x21, 0xBF, 0xE3, 0x43}},
      {std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(BitConverter::GetExtendedBytes(c.value), c.bytes);
    EXPECT_EQ(BitConverter::ExtendedToDouble(c.bytes), c.value);
  }
  EXPECT_TRUE(std::isnan(BitConverter::ExtendedToDouble(
      BitConverter::GetExtendedBytes(std::numeric_limits<double>::quiet_NaN()))));
  // Beyond the double range: infinity and zero, with the sign.
  const std::array<std::uint8_t, 10> huge = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F};
  const std::array<std::uint8_t, 10> tinyNegative = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x80};
  EXPECT_EQ(BitConverter::ExtendedToDouble(huge), std::numeric_limits<double>::infinity());
  EXPECT_EQ(BitConverter::ExtendedToDouble(tinyNegative), 0.0);
  EXPECT_TRUE(std::signbit(BitConverter::ExtendedToDouble(tinyNegative)));
  EXPECT_THROW(BitConverter::ExtendedToDouble(Bytes(9)), ArgumentException);
}

TEST(Buffer, BlockCopyUsesByteOffsetsAndRejectsOverruns) {
  const std::vector<std::int32_t> src = {0x04030201, 0x08070605};
  Bytes dst(6, 0);
  Buffer::BlockCopy(std::span(src), 2, std::span(dst), 1, 5);
  EXPECT_EQ(dst, (Bytes{0, 3, 4, 5, 6, 7}));
  EXPECT_THROW(Buffer::BlockCopy(std::span(src), 4, std::span(dst), 0, 5), ArgumentException);
  EXPECT_THROW(Buffer::BlockCopy(std::span(src), 0, std::span(dst), 2, 5), ArgumentException);
  Buffer::BlockCopy(std::span(dst), 0, std::span(dst), 1, 5);  // overlapping
  EXPECT_EQ(dst, (Bytes{0, 0, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace vorn
