// Record set properties by id, and what they change in the described fields.
#include <gtest/gtest.h>

#include "access/prop_ids.h"
#include "access/recordset/tds_record_set.h"
#include "platform/database_error.h"
#include "support/loopback_connection.h"

namespace vorn {
namespace {

bool BoolProp(const TKxRecordSet& rs, TPropId id) {
  Variant v;
  EXPECT_TRUE(rs.GetProp(id, v)) << PropName(id);
  return v.AsBoolean();
}

TEST(RecordSetProps, FetchAllFollowsUnidirectionalAndTheLock) {
  TTDS7RecordSet rs;
  rs.SetProp(prFetchAll, true);
  EXPECT_TRUE(BoolProp(rs, prFetchAll));
  // One block in memory at a time cannot hold every row.
  rs.SetProp(prUniDirectional, true);
  EXPECT_FALSE(BoolProp(rs, prFetchAll));
  rs.SetProp(prFetchAll, true);
  EXPECT_FALSE(BoolProp(rs, prFetchAll));
  rs.SetProp(prUniDirectional, false);
  rs.SetProp(prFetchAllLocked, true);
  rs.SetProp(prFetchAll, true);
  EXPECT_FALSE(BoolProp(rs, prFetchAll));
  // A server cursor reads block by block.
  rs.SetProp(prFetchAllLocked, false);
  rs.SetProp(prFetchAll, true);
  rs.SetProp(prCursorType, static_cast<int>(TMSCursorType::ctKeyset));
  EXPECT_FALSE(BoolProp(rs, prFetchAll));
  Variant type;
  ASSERT_TRUE(rs.GetProp(prCursorType, type));
  EXPECT_EQ(type.AsInteger(), static_cast<int>(TMSCursorType::ctKeyset));
}

TEST(RecordSetProps, CommandSettingsReachTheCommandAndBadValuesAreRefused) {
  TTDS7RecordSet rs;
  ASSERT_TRUE(rs.SetProp(prCommandTimeout, 7));
  ASSERT_TRUE(rs.SetProp(prNonBlocking, true));
  ASSERT_TRUE(rs.SetProp(prKeepPendingResults, true));
  Variant v;
  ASSERT_TRUE(rs.Command().GetProp(prCommandTimeout, v));
  EXPECT_EQ(v.AsInteger(), 7);
  ASSERT_TRUE(rs.Command().GetProp(prNonBlocking, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(rs.NonBlocking);
  EXPECT_TRUE(BoolProp(rs, prKeepPendingResults));
  // The client compression modes compress the blobs the store creates.
  rs.SetProp(prCompressBlobMode, 3);
  EXPECT_TRUE(rs.CompressBlobs);
  rs.SetProp(prCompressBlobMode, 2);
  EXPECT_FALSE(rs.CompressBlobs);
  for (auto [id, bad] : {std::pair{prCompressBlobMode, 4}, {prFieldOrigins, -1}, {prCursorType, 5}}) {
    SCOPED_TRACE(PropName(id));
    EXPECT_THROW(rs.SetProp(id, bad), ERAError);
  }
  EXPECT_THROW(rs.SetProp(prFetchRows, 65536), ArgumentException);
  EXPECT_TRUE(BoolProp(rs, prUniqueRecords));
  EXPECT_FALSE(BoolProp(rs, prDisableMultipleResults));
  EXPECT_FALSE(rs.SetProp(prUsername, "not a record set setting"));
  try {
    rs.SetProp(prOutputStream, Variant());
    ADD_FAILURE() << "an output stream was taken";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Property OutputStream is not implemented");
  }
}

TEST(RecordSetProps, LongStringsAndWideMemosShapeTheFields) {
  testing::TdsLoopbackServer server;
  auto conn = testing::ConnectLoopback(server);
  struct Case {
    const char* what;
    bool longStrings, keepWideStrings, connectionWideMemos;
    TDataType shortText, longText, wideMax;
  };
  const Case cases[] = {
      {"defaults", true, true, true, dtString, dtString, dtWideMemo},
      {"long strings off", false, true, true, dtString, dtMemo, dtWideMemo},
      // The connection's setting counts while the command has one.
      {"connection without wide memos", true, true, false, dtString, dtString, dtMemo},
      {"narrow strings", true, false, true, dtString, dtString, dtMemo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    conn->SetProp(prKeepWideMemos, c.connectionWideMemos);
    TTDS7RecordSet rs;
    rs.Command().SetConnection(conn.get());
    rs.SetProp(prLongStrings, c.longStrings);
    rs.SetProp(prKeepWideStrings, c.keepWideStrings);
    rs.SetProp(prKeepWideMemos, true);
    rs.SetSQL("SELECT CAST('a' AS varchar(255)) AS s, CAST('b' AS varchar(300)) AS l,"
              " CAST(N'c' AS nvarchar(max)) AS w");
    rs.OpenRecordSet();
    EXPECT_EQ(rs.FieldByName("s").DataType(), c.shortText);
    EXPECT_EQ(rs.FieldByName("l").DataType(), c.longText);
    EXPECT_EQ(rs.FieldByName("w").DataType(), c.wideMax);
    EXPECT_EQ(BoolProp(rs, prKeepWideMemos), c.connectionWideMemos);
    rs.CloseRecordSet();
  }
}

}  // namespace
}  // namespace vorn
