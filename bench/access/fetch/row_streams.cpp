#include "row_streams.h"

#include <random>

namespace vorn::bench {

namespace {
using Bytes = std::vector<std::uint8_t>;

tds::ColumnInfo Column(const Bytes& typeInfo, const std::string& name) {
  tds::SpanByteSource in(typeInfo);
  tds::ColumnInfo c;
  c.type = tds::ReadTypeInfo(in, tds::WireContext{}, true);
  c.flags = 0x0009;  // nullable, read/write
  c.name = name;
  return c;
}

const Bytes kCollation{0x09, 0x04, 0xD0, 0x00, 0x34};

Bytes WithCollation(Bytes typeInfo) {
  typeInfo.insert(typeInfo.end(), kCollation.begin(), kCollation.end());
  return typeInfo;
}

void Le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Ascii(Bytes& out, const std::string& s, bool wide) {
  Le(out, s.size() * (wide ? 2 : 1), 2);
  for (char c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    if (wide) out.push_back(0);
  }
}

// The ten columns of the mixed schema, one value each (`nulls`: which are NULL).
void MixedRow(Bytes& out, std::size_t i, std::uint16_t nulls, bool nbc) {
  auto isNull = [&](int c) { return (nulls >> c) & 1; };
  auto nullValue = [&](int c, const Bytes& nullForm) {
    if (!isNull(c)) return false;
    if (!nbc) out.insert(out.end(), nullForm.begin(), nullForm.end());
    return true;
  };
  if (!nullValue(0, {0})) { out.push_back(4); Le(out, i, 4); }                       // int
  if (!nullValue(1, {0})) { out.push_back(8); Le(out, i * 1000003ull, 8); }          // bigint
  if (!nullValue(2, {0xFF, 0xFF})) Ascii(out, "Customer " + std::to_string(i % 99991), false);
  if (!nullValue(3, {0xFF, 0xFF})) Ascii(out, "Street " + std::to_string(i % 7919), true);
  if (!nullValue(4, {0})) { out.push_back(9); out.push_back(1); Le(out, i * 12345ull, 8); }
  if (!nullValue(5, {0})) { out.push_back(8); Le(out, 45000 + i % 3000, 4); Le(out, i % 25920000, 4); }
  if (!nullValue(6, {0})) {                                                          // datetime2(7)
    out.push_back(8);
    Le(out, (i * 1234567ull) % 864000000000ull, 5);
    Le(out, 738000 + i % 1000, 3);
  }
  if (!nullValue(7, {0})) { out.push_back(1); out.push_back(i & 1); }                // bit
  if (!nullValue(8, {0xFF, 0xFF})) { Le(out, 16, 2); for (int k = 0; k < 16; ++k) out.push_back(static_cast<std::uint8_t>(i + k)); }
  if (!nullValue(9, {0})) { out.push_back(16); for (int k = 0; k < 16; ++k) out.push_back(static_cast<std::uint8_t>(i * 31 + k)); }
}

tds::ColMetadata MixedColumns() {
  tds::ColMetadata m;
  m.columns = {Column({0x26, 4}, "id"),
               Column({0x26, 8}, "big"),
               Column(WithCollation({0xA7, 50, 0}), "name"),
               Column(WithCollation({0xE7, 100, 0}), "street"),
               Column({0x6A, 9, 18, 4}, "amount"),
               Column({0x6F, 8}, "created"),
               Column({0x2A, 7}, "stamp"),
               Column({0x68, 1}, "active"),
               Column({0xA5, 16, 0}, "code"),
               Column({0x24, 16}, "uid")};
  return m;
}
}  // namespace

const char* SchemaName(Schema schema) {
  switch (schema) {
    case Schema::FourInts: return "four_ints";
    case Schema::Mixed: return "mixed10";
    case Schema::FiveNVarChar: return "five_nvarchar100";
    case Schema::FiveDecimal: return "five_decimal38_10";
    case Schema::VarBinaryMax: return "varbinary_max_1k";
    case Schema::MixedNulls: return "mixed10_nbc_20pct_null";
  }
  return "?";
}

RowStream MakeRowStream(Schema schema, std::size_t rows) {
  RowStream s;
  s.rows = rows;
  Bytes& out = s.bytes;
  std::mt19937 random(42);
  switch (schema) {
    case Schema::FourInts:
      for (int c = 0; c < 4; ++c) s.columns.columns.push_back(Column({0x26, 4}, "i" + std::to_string(c)));
      for (std::size_t i = 0; i < rows; ++i) {
        out.push_back(tds::kTokenRow);
        for (int c = 0; c < 4; ++c) { out.push_back(4); Le(out, i * 4 + c, 4); }
      }
      break;
    case Schema::Mixed:
      s.columns = MixedColumns();
      for (std::size_t i = 0; i < rows; ++i) {
        out.push_back(tds::kTokenRow);
        MixedRow(out, i, 0, false);
      }
      break;
    case Schema::MixedNulls:
      s.columns = MixedColumns();
      s.nbc = true;
      for (std::size_t i = 0; i < rows; ++i) {
        std::uint16_t nulls = 0;
        for (int c = 0; c < 10; ++c)
          if (random() % 5 == 0) nulls |= static_cast<std::uint16_t>(1u << c);
        out.push_back(tds::kTokenNbcRow);
        Le(out, nulls, 2);
        MixedRow(out, i, nulls, true);
      }
      break;
    case Schema::FiveNVarChar:
      for (int c = 0; c < 5; ++c)
        s.columns.columns.push_back(Column(WithCollation({0xE7, 200, 0}), "s" + std::to_string(c)));
      for (std::size_t i = 0; i < rows; ++i) {
        out.push_back(tds::kTokenRow);
        for (int c = 0; c < 5; ++c)
          Ascii(out, "Value " + std::to_string(i) + " of column " + std::to_string(c) + " with some text", true);
      }
      break;
    case Schema::FiveDecimal:
      for (int c = 0; c < 5; ++c) s.columns.columns.push_back(Column({0x6A, 17, 38, 10}, "d" + std::to_string(c)));
      for (std::size_t i = 0; i < rows; ++i) {
        out.push_back(tds::kTokenRow);
        for (int c = 0; c < 5; ++c) {
          out.push_back(17);
          out.push_back(i & 1);
          Le(out, random() * 1000003ull + i, 8);
          Le(out, random() % 1000000, 8);
        }
      }
      break;
    case Schema::VarBinaryMax:
      s.columns.columns.push_back(Column({0xA5, 0xFF, 0xFF}, "payload"));
      for (std::size_t i = 0; i < rows; ++i) {
        out.push_back(tds::kTokenRow);
        Le(out, 1024, 8);
        Le(out, 1024, 4);
        for (int k = 0; k < 1024; ++k) out.push_back(static_cast<std::uint8_t>(i + k));
        Le(out, 0, 4);
      }
      break;
  }
  return s;
}

}  // namespace vorn::bench
