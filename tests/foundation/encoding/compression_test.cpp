#include "foundation/encoding/compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// "hello hello hello hello" compressed by Python's zlib (level 9 header 78 DA),
// an encoder independent of ours.
const Bytes kPythonStream = {0x78, 0xDA, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x57,
                             0xC8, 0x40, 0x27, 0x01, 0x68, 0x03, 0x08, 0xB1};

Bytes CompressAll(const Bytes& in) {
  // The record store's rule for the output buffer: size + size / 5 + 32.
  Bytes out(in.size() + in.size() / 5 + 32);
  out.resize(Compress(out, in));
  return out;
}

TEST(Compression, RoundTripsAndWritesADefaultLevelZlibStream) {
  std::mt19937 rng(20261215);
  Bytes random(10000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  const std::vector<Bytes> inputs = {{}, FromText("x"), FromText(std::string(5000, 'a')), random};
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes packed = CompressAll(in);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78);  // zlib header, deflate with a 32 KiB window
    EXPECT_EQ(packed[1], 0x9C);  // default compression level
    Bytes back(in.size());
    EXPECT_EQ(Uncompress(back, packed), in.size());
    EXPECT_EQ(back, in);
  }
}

TEST(Compression, InflatesAStreamFromAnotherEncoder) {
  Bytes out(64);
  out.resize(Uncompress(out, kPythonStream));
  EXPECT_EQ(out, FromText("hello hello hello hello"));
}

// A full target is "may be too small" in both directions; inflating a stream
// whose whole output does not fit must not be mistaken for corrupt data.
TEST(Compression, TooSmallTargetIsTheZLibError) {
  Bytes in = FromText(std::string(1000, 'q') + "tail");
  Bytes packed = CompressAll(in);
  struct Case {
    bool inflate;
    std::size_t cap;
  };
  for (Case c : {Case{false, 0}, Case{false, 1}, Case{false, 8}, Case{true, 0}, Case{true, 1},
                 Case{true, in.size() - 1}}) {
    SCOPED_TRACE(testing::Message() << (c.inflate ? "inflate " : "deflate ") << c.cap);
    Bytes out(c.cap);
    try {
      if (c.inflate)
        Uncompress(out, packed);
      else
        Compress(out, in);
      FAIL() << "no exception";
    } catch (const ECompressionError& e) {
      FAIL() << "compression error instead of the zlib error: " << e.what();
    } catch (const EZLibError& e) {
      EXPECT_STREQ(e.what(), "ZLib error: target buffer may be too small");
    }
  }
}

// Every bad stream is a compression error "Error"; ASan checks that no case
// reads outside the exact-size source or writes outside the target.
TEST(Compression, BadStreamsAreRejected) {
  Bytes good = CompressAll(FromText(std::string(300, 'z') + "0123456789"));
  struct Case {
    const char* name;
    Bytes source;
    std::size_t target;
  };
  Bytes corrupt = good;
  corrupt[good.size() / 2] ^= 0x55;
  Bytes badChecksum = good;
  badChecksum.back() ^= 0x01;
  const std::vector<Case> cases = {
      {"empty input", {}, 400},
      {"not zlib", FromText("plain text, not a stream"), 400},
      {"corrupt body", corrupt, 400},
      {"bad adler32", badChecksum, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.target);
    EXPECT_THROW(
        {
          try {
            Uncompress(out, c.source);
          } catch (const ECompressionError& e) {
            EXPECT_STREQ(e.what(), "Error");
            throw;
          }
        },
        ECompressionError);
  }
}

TEST(Compression, EveryTruncationIsRejected) {
  Bytes good = CompressAll(FromText(std::string(200, 'k') + "end of the value"));
  for (std::size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE(len);
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    Bytes out(1000);
    EXPECT_THROW(Uncompress(out, cut), ECompressionError);
  }
}

TEST(Compression, EmptySlotsSayTheyAreNotLinked) {
  Bytes in = FromText("abc");
  Bytes out(64);
  SetCompressProc(nullptr);
  SetUncompressProc(nullptr);
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { Compress(out, in); }), "Compressor function is not linked");
  EXPECT_EQ(message([&] { Uncompress(out, in); }), "Uncompressor function is not linked");
  SetCompressProc(&ZLibCompress);
  SetUncompressProc(&ZLibUncompress);
  EXPECT_GT(Compress(out, in), 0u);
}

}  // namespace
}  // namespace vorn
