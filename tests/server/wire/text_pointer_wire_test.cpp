// Text pointers in ROW and NBCROW tokens on the real engine: each non-NULL text, ntext and
// image value carries its own row's pointer, the bytes TEXTPTR() gives for that row and
// column, and a NULL value has none.
#include <gtest/gtest.h>

#include <set>

#include "server/wire/engine_server.h"
#include "server/wire/tds_test_client.h"

namespace vornsrv::testing {
namespace {

TEST(TextPointerWire, RowsCarryTheirOwnTextPointers) {
  EngineServer server;
  TdsTestClient c(server.Port());
  ASSERT_NE(Find(c.Login("tester", "pw"), 0xAD), nullptr);
  auto setup = c.Batch("CREATE TABLE tp (id int PRIMARY KEY, a text NULL, b ntext NULL, p image NULL); "
                       "INSERT INTO tp VALUES (1, 'x', N'y', 0x01), (2, 'z', NULL, 0x02), (3, 'w', N'v', 0x03)");
  ASSERT_EQ(Find(setup, 0xAA), nullptr);

  // The rows themselves (an NBCROW for the row with a NULL), then what TEXTPTR() says.
  c.cells.clear();
  auto r = c.Batch("SELECT id, a, b, p FROM tp ORDER BY id; "
                   "SELECT id, TEXTPTR(a), TEXTPTR(b), TEXTPTR(p) FROM tp ORDER BY id");
  ASSERT_EQ(Find(r, 0xAA), nullptr);
  ASSERT_EQ(c.cells.size(), 6u);
  std::set<Buf> distinct;
  for (std::size_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const auto& sent = c.cells[row];
    const auto& textptr = c.cells[row + 3];
    for (std::size_t col = 1; col < 4; ++col) {
      EXPECT_EQ(sent[col], textptr[col]) << "column " << col;
      if (!sent[col].empty()) {
        EXPECT_EQ(sent[col].size(), 16u);
        distinct.insert(sent[col]);
      }
    }
  }
  EXPECT_TRUE(c.cells[1][2].empty());  // NULL: no pointer
  EXPECT_EQ(distinct.size(), 8u);      // one per row and column

  // A text expression has a pointer too, one that names no table's row (TEXTVALID says 0).
  c.cells.clear();
  auto e = c.Batch("SELECT CAST('e' AS text)");
  ASSERT_EQ(Find(e, 0xAA), nullptr);
  ASSERT_EQ(c.cells.size(), 1u);
  EXPECT_EQ(c.cells[0][0].size(), 16u);
  EXPECT_EQ(distinct.count(c.cells[0][0]), 0u);
}

}  // namespace
}  // namespace vornsrv::testing
