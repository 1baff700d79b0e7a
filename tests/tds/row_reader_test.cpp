/*
 * Checks how RowReader turns the bytes of a result row into column values, and that malformed or
 * oversized values end in an error. A column description is built from hex type information, the
 * row bytes are served in pieces of a chosen size, and a recording sink keeps what the reader
 * hands over for comparison. Well-formed values run with several piece sizes, since the reader
 * takes a direct path inside one piece and a gathering path across two. Bad values are also
 * wrapped as output parameters and passed to ReadToken, which must refuse them too.
 */
#include "tds/row_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tds/wire/hex.h"
#include "tds/wire/protocol_error.h"
#include "tds/wire/value_reader.h"

namespace vorn::tds {
namespace {
using ByteVec = std::vector<std::uint8_t>;
using testing::Hex;

// Serves a byte stream in pieces of `piece` bytes, the way packets arrive;
// in-place reads succeed only inside one piece.
class PiecewiseSource : public ByteSource {
 public:
  // `piece` must not be zero, because the reads below divide by it.
  PiecewiseSource(ByteVec bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  void Read(std::span<std::uint8_t> out) override {
    if (out.size() > bytes_.size() - position_) throw TdsProtocolError("the stream ends");
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), out.size(), out.begin());
    position_ += out.size();
  }
  // Returns an empty span and leaves position_ alone when the request crosses a piece, so the
  // caller can fall back to Read. With piece 3 at position 4, the piece ends at (4 / 3 + 1) * 3 =
  // 6: two bytes are served in place, three are not.
  std::span<const std::uint8_t> ReadInPlace(std::size_t count) override {
    std::size_t pieceEnd = (position_ / piece_ + 1) * piece_;
    if (position_ + count > std::min(pieceEnd, bytes_.size())) return {};
    auto out = std::span<const std::uint8_t>(bytes_).subspan(position_, count);
    position_ += count;
    return out;
  }
  // The rest of the current piece, so values inside one piece take the
  // reader's direct path and the others its gathering path.
  std::span<const std::uint8_t> Window() override {
    std::size_t pieceEnd = std::min((position_ / piece_ + 1) * piece_, bytes_.size());
    return std::span<const std::uint8_t>(bytes_).subspan(position_, pieceEnd - position_);
  }
  // Nothing is checked here: the caller may consume at most what the last Window offered.
  void Consume(std::size_t count) override { position_ += count; }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  ByteVec bytes_;
  std::size_t piece_;
  std::size_t position_ = 0;
};

class RecordingSink : public RowSink {
 public:
  void OnNull(std::size_t column) override { Slot(column) = std::nullopt; }
  void OnValue(std::size_t column, std::span<const std::uint8_t> raw) override {
    // Copied, because the span is a view that need not stay valid after the call.
    Slot(column) = ByteVec(raw.begin(), raw.end());
  }
  std::vector<std::optional<ByteVec>> values;

 private:
  // Appends a new entry per call, so several rows end up in one flat list: with two columns, the
  // second row starts at values[2]. A skipped column is reported here; a row that stops early
  // shows in the list's size.
  std::optional<ByteVec>& Slot(std::size_t column) {
    // Columns arrive in order, starting again at 0 for each row.
    EXPECT_TRUE(column == next_ || column == 0) << "column " << column << " out of order";
    next_ = column + 1;
    values.emplace_back();
    return values.back();
  }
  std::size_t next_ = 0;
};

// A column from its TYPE_INFO bytes as COLMETADATA carries them.
ColumnInfo Column(const std::string& typeInfoHex) {
  ByteVec bytes = Hex(typeInfoHex);
  SpanByteSource in(bytes);
  ColumnInfo c;
  c.type = ReadTypeInfo(in, WireContext{}, true);
  c.name = "c";
  EXPECT_TRUE(in.AtEnd()) << typeInfoHex;
  return c;
}

// One reader and one source serve all the rows, so state left over from one row would show in the
// next. The final check catches a reader that stops short of the last byte.
std::vector<std::optional<ByteVec>> ReadRows(const ColMetadata& meta, const ByteVec& stream, bool nbc,
                                           std::size_t piece, std::size_t rows = 1) {
  PiecewiseSource in(stream, piece);
  RowReader reader;
  RecordingSink sink;
  for (std::size_t i = 0; i < rows; ++i) reader.Read(in, meta, WireContext{}, nbc, sink);
  EXPECT_TRUE(in.AtEnd());
  return sink.values;
}

// `raw` leaves out the length prefix but keeps what belongs to the value: for decimal(38,10) the
// wire's 11 is the length 17, and the sign byte 01 stays. A sql_variant keeps its base type and
// property count in front of the data.
struct ValueCase {
  const char* name;
  const char* typeInfo;
  const char* wire;                // the value as the row carries it
  std::optional<const char*> raw;  // what the sink must see; nullopt for NULL
};

// One case per length class and per fixed type; NULL forms of each class.
const ValueCase kValueCases[] = {
    {"int1", "30", "FE", "FE"},
    {"bit", "32", "01", "01"},
    {"int2", "34", "34 12", "34 12"},
    {"int4", "38", "78 56 34 12", "78 56 34 12"},
    {"smalldatetime", "3A", "01 00 02 00", "01 00 02 00"},
    {"real", "3B", "00 00 80 3F", "00 00 80 3F"},
    {"money", "3C", "00 00 00 00 10 27 00 00", "00 00 00 00 10 27 00 00"},
    {"datetime", "3D", "01 00 00 00 02 00 00 00", "01 00 00 00 02 00 00 00"},
    {"float", "3E", "00 00 00 00 00 00 F0 3F", "00 00 00 00 00 00 F0 3F"},
    {"smallmoney", "7A", "10 27 00 00", "10 27 00 00"},
    {"bigint", "7F", "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
    {"null type", "1F", "", std::nullopt},
    {"intn 8", "26 08", "08 01 00 00 00 00 00 00 00", "01 00 00 00 00 00 00 00"},
    {"intn null", "26 04", "00", std::nullopt},
    {"guid", "24 10", "10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
     "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
    {"decimal(38,10)", "6A 11 26 0A", "11 01 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF",
     "01 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
    {"date", "28", "03 0A 0B 0C", "0A 0B 0C"},
    {"time(7)", "29 07", "05 01 02 03 04 05", "01 02 03 04 05"},
    {"datetimeoffset(7)", "2B 07", "0A 01 02 03 04 05 06 07 08 09 0A",
     "01 02 03 04 05 06 07 08 09 0A"},
    {"nvarchar(50)", "E7 64 00 09 04 D0 00 34", "04 00 41 00 42 00", "41 00 42 00"},
    {"nvarchar empty", "E7 64 00 09 04 D0 00 34", "00 00", ""},
    {"nvarchar null", "E7 64 00 09 04 D0 00 34", "FF FF", std::nullopt},
    {"binary(4)", "AD 04 00", "04 00 DE AD BE EF", "DE AD BE EF"},
    {"varbinary(max) in two chunks", "A5 FF FF",
     "05 00 00 00 00 00 00 00 02 00 00 00 01 02 03 00 00 00 03 04 05 00 00 00 00",
     "01 02 03 04 05"},
    {"varbinary(max) of unknown length", "A5 FF FF",
     "FE FF FF FF FF FF FF FF 01 00 00 00 07 00 00 00 00", "07"},
    {"varbinary(max) empty", "A5 FF FF", "00 00 00 00 00 00 00 00 00 00 00 00", ""},
    {"varbinary(max) null", "A5 FF FF", "FF FF FF FF FF FF FF FF", std::nullopt},
    {"image", "22 FF FF FF 7F 01 01 00 74 00",
     // pointer length 16, pointer, time stamp, length 3, data
     "10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 00 00 00 00 00 00 00 03 00 00 00 "
     "AA BB CC",
     "AA BB CC"},
    {"text null", "23 FF FF FF 7F 09 04 D0 00 34 01 01 00 74 00", "00", std::nullopt},
    {"sql_variant int", "62 1F 1F 00 00", "06 00 00 00 38 00 2A 00 00 00",
     "38 00 2A 00 00 00"},
    {"sql_variant null", "62 1F 1F 00 00", "00 00 00 00", std::nullopt},
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class RowReaderValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RowReaderValue, HandsTheSinkTheValueBytesWhateverThePacketSplit) {
  const ValueCase& c = GetParam();
  ColMetadata meta;
  meta.columns = {Column(c.typeInfo), Column("38")};
  // The value, then an int4 that must still be read from the right place.
  ByteVec stream = Hex(c.wire);
  ByteVec tail = Hex("2A 00 00 00");
  stream.insert(stream.end(), tail.begin(), tail.end());
  // With one-byte pieces, any longer field has to be gathered; with 4096 the whole stream fits
  // into one piece; 3 mixes the two.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    auto values = ReadRows(meta, stream, false, piece);
    ASSERT_EQ(values.size(), 2u);
    // NULL and empty stay apart: nullopt does not equal an empty vector, so "nvarchar empty" fails
    // if it arrives as NULL.
    if (c.raw)
      EXPECT_EQ(values[0], Hex(*c.raw));
    else
      EXPECT_EQ(values[0], std::nullopt);
    // A value read one byte too long or too short would shift this int4.
    EXPECT_EQ(values[1], Hex("2A 00 00 00"));
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, RowReaderValue, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // gtest takes letters, digits and underscores in these names, so
                           // "decimal(38,10)" becomes "decimal_38_10_". Case names must still
                           // differ after the replacement.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Ten columns need two bitmap bytes, lowest bit first: 0x81 sets bits 0 and 7, and 0x02 sets bit 1
// of the second byte, which is column 8 + 1 = 9.
TEST(RowReader, NbcRowTakesNullsFromTheBitmapAcrossByteBoundaries) {
  ColMetadata meta;
  for (int i = 0; i < 10; ++i) meta.columns.push_back(Column("26 04"));
  // Columns 0, 7 and 9 are NULL: bitmap 0x81 0x02; the others carry i.
  ByteVec stream = Hex("81 02");
  for (std::uint8_t i = 0; i < 10; ++i) {
    // A NULL column puts nothing in the row, not even a zero length.
    if (i == 0 || i == 7 || i == 9) continue;
    ByteVec v{4, i, 0, 0, 0};
    stream.insert(stream.end(), v.begin(), v.end());
  }
  // After the two bitmap bytes, the five-byte values start at offsets 2, 7, 12 and so on, so with
  // pieces of five each of them crosses a boundary.
  auto values = ReadRows(meta, stream, true, 5);
  ASSERT_EQ(values.size(), 10u);
  for (std::uint8_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(int(i));
    if (i == 0 || i == 7 || i == 9)
      EXPECT_EQ(values[i], std::nullopt);
    else
      EXPECT_EQ(values[i], (ByteVec{i, 0, 0, 0}));
  }
}

TEST(RowReader, ReadsConsecutiveRowsWithOneReader) {
  ColMetadata meta;
  meta.columns = {Column("A5 FF FF"), Column("E7 64 00 09 04 D0 00 34")};
  // Row 1: a PLP value that fills the scratch buffer; row 2: short values.
  ByteVec stream = Hex(
      "03 00 00 00 00 00 00 00 03 00 00 00 01 02 03 00 00 00 00  02 00 41 00"
      "01 00 00 00 00 00 00 00 01 00 00 00 09 00 00 00 00  FF FF");
  auto values = ReadRows(meta, stream, false, 2, 2);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], Hex("01 02 03"));
  EXPECT_EQ(values[1], Hex("41 00"));
  // Bytes left in the buffer from row 1 would show up here beside the 09.
  EXPECT_EQ(values[2], Hex("09"));
  EXPECT_EQ(values[3], std::nullopt);
}

// `limit` matters for the size cases: for the value of unknown length with limit 4, the first
// chunk of 3 bytes fits and the second would make 6. The total 0x80000000 is one more than
// 0x7FFFFFFF, the largest size of the 2 GB types.
struct BadCase {
  const char* name;
  const char* typeInfo;
  const char* wire;
  std::uint64_t limit = kDefaultMaxValueBytes;  // the session's maximum value size
  // The TYPE_INFO as RETURNVALUE carries it, where it differs (no table name).
  const char* returnTypeInfo = nullptr;
};

constexpr const char* kImage = "22 FF FF FF 7F 01 01 00 74 00";
// The same type byte and maximum length as kImage, without the table name that follows them there.
constexpr const char* kImageReturned = "22 FF FF FF 7F";

// Malformed values: each must be a protocol error, never an over-read, and
// never a buffer that grows past the limit.
const BadCase kBadCases[] = {
    {"truncated int4", "38", "01 02"},
    {"nvarchar longer than its column", "E7 04 00 09 04 D0 00 34", "06 00 41 00 42 00 43 00"},
    {"intn longer than its column", "26 04", "08 01 02 03 04 05 06 07 08"},
    {"time longer than ten bytes", "29 07", "0B 01 02 03 04 05 06 07 08 09 0A 0B"},
    {"PLP chunks short of the total", "A5 FF FF",
     "05 00 00 00 00 00 00 00 02 00 00 00 01 02 00 00 00 00"},
    {"PLP without a terminator", "A5 FF FF", "02 00 00 00 00 00 00 00 02 00 00 00 01 02"},
    {"PLP chunk beyond the data", "A5 FF FF",
     "FE FF FF FF FF FF FF FF F0 FF FF 7F 01 02"},
    {"text length beyond the data", kImage, 
     // pointer length 16, pointer, time stamp, then the value's length
     "10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 00 00 00 00 00 00 00 F0 FF FF 7F AA",
     kDefaultMaxValueBytes, kImageReturned},
    {"sql_variant above its maximum", "62 10 00 00 00", "20 00 00 00"},
    // The limits: the large types' 2 GB and the session's maximum value size.
    {"PLP total beyond 2 GB", "A5 FF FF", "00 00 00 80 00 00 00 00 01 00 00 00 01", 0},
    {"PLP total beyond the limit", "A5 FF FF", "05 00 00 00 00 00 00 00 05 00 00 00 01", 4},
    {"PLP of unknown length growing beyond the limit", "A5 FF FF",
     "FE FF FF FF FF FF FF FF 03 00 00 00 01 02 03 03 00 00 00 04 05 06 00 00 00 00", 4},
    {"text beyond the limit", kImage, 
     "10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 00 00 00 00 00 00 00 03 00 00 00 AA BB CC", 2,
     kImageReturned},
};

// The same bytes as an output value: RETURNVALUE ordinal 1, name "@", status
// 1 (output), UserType and flags 0, then the TYPE_INFO and the value.
ByteVec ReturnValueToken(const BadCase& c) {
  ByteVec token = Hex("AC 01 00 01 40 00 01 00 00 00 00 00 00");
  ByteVec type = Hex(c.returnTypeInfo ? c.returnTypeInfo : c.typeInfo);
  ByteVec value = Hex(c.wire);
  token.insert(token.end(), type.begin(), type.end());
  token.insert(token.end(), value.begin(), value.end());
  return token;
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RowReaderBad : public ::testing::TestWithParam<BadCase> {};

// Rows and output values enter through different calls, so both get the same value bytes and
// limit; a check present on one path alone would fail here.
TEST_P(RowReaderBad, RowsAndOutputValuesRefuseTheSameBytes) {
  const BadCase& c = GetParam();
  ColMetadata meta;
  meta.columns = {Column(c.typeInfo)};
  PiecewiseSource in(Hex(c.wire), 7);
  RowReader reader;
  RecordingSink sink;
  WireContext wire;
  wire.maxValueBytes = c.limit;
  EXPECT_THROW(reader.Read(in, meta, wire, false, sink), TdsProtocolError);

  const ByteVec returned = ReturnValueToken(c);
  SpanByteSource token(returned);
  TokenContext ctx;
  ctx.wire = wire;
  EXPECT_THROW(ReadToken(token, ctx), TdsProtocolError);
}

INSTANTIATE_TEST_SUITE_P(Malformed, RowReaderBad, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(RowReader, AValueBeyondTheLimitNamesItsColumnAndTheLimit) {
  ColMetadata meta;
  meta.columns = {Column("E7 FF FF 09 04 D0 00 34")};
  meta.columns[0].name = "notes";
  // nvarchar(max) of unknown length: 1 MB chunks, without an end.
  ByteVec stream = Hex("FE FF FF FF FF FF FF FF");
  // The chunk length 0x00100000 is 1 MB, low byte first. Two chunks reach the 2 MB limit exactly
  // and the third goes past it; since no terminator follows, the limit is what has to stop the
  // reader.
  for (int i = 0; i < 3; ++i) {
    ByteVec chunk = Hex("00 00 10 00");
    chunk.resize(4 + (1u << 20), 0x41);
    stream.insert(stream.end(), chunk.begin(), chunk.end());
  }
  PiecewiseSource in(stream, 4096);
  RowReader reader;
  RecordingSink sink;
  WireContext wire;
  wire.maxValueBytes = 2u << 20;
  try {
    reader.Read(in, meta, wire, false, sink);
    FAIL() << "no error";
  } catch (const TdsValueTooLarge& e) {
    EXPECT_STREQ(e.what(),
                 "TDS protocol error: a value in column \"notes\" is larger than 2 MB, the most "
                 "one value may take (the maximum value size)");
    // Reading stops inside the value, so the stream is no longer at a point where the next token
    // can be read.
    EXPECT_FALSE(e.SessionUsable());
  }
}

TEST(RowReader, RefusesARowWithoutMetadata) {
  ColMetadata meta;
  // There are no columns either, so the flag alone must cause the error: without it, an empty row
  // would need no bytes and could pass.
  meta.noMetadata = true;
  SpanByteSource in(ByteVec{});
  RowReader reader;
  RecordingSink sink;
  EXPECT_THROW(reader.Read(in, meta, WireContext{}, false, sink), TdsProtocolError);
}

}  // namespace
}  // namespace vorn::tds
