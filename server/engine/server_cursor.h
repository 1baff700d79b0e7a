#pragma once
// Server cursors of one session: what sp_cursoropen materialised and where
// sp_cursorfetch stands. The procedures themselves are SessionImpl members
// (server_cursor.cpp); this header holds the state they keep and the option
// constants of the published sp_cursor* interface.
//
// Thread: owned by one SessionImpl; used on its connection's thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/engine/value.h"

namespace vornsrv {

namespace cursor {
// scrollopt
inline constexpr std::int32_t kKeyset = 0x0001, kDynamic = 0x0002, kForwardOnly = 0x0004, kStatic = 0x0008,
                              kFastForward = 0x0010, kParameterized = 0x1000, kCheckAcceptedTypes = 0x8000,
                              kKeysetAcceptable = 0x10000, kDynamicAcceptable = 0x20000,
                              kForwardOnlyAcceptable = 0x40000, kStaticAcceptable = 0x80000,
                              kFastForwardAcceptable = 0x100000;
// ccopt
inline constexpr std::int32_t kReadOnly = 0x0001, kScrollLocks = 0x0002, kOptimistic = 0x0004,
                              kOptimisticValues = 0x0008, kCheckAcceptedOpts = 0x8000,
                              kReadOnlyAcceptable = 0x10000, kScrollLocksAcceptable = 0x20000,
                              kOptimisticAcceptable = 0x40000, kOptimisticValuesAcceptable = 0x80000;
// sp_cursorfetch fetchtype
inline constexpr std::int32_t kFetchFirst = 0x01, kFetchNext = 0x02, kFetchPrev = 0x04, kFetchLast = 0x08,
                              kFetchAbsolute = 0x10, kFetchRelative = 0x20, kFetchRefresh = 0x80,
                              kFetchInfo = 0x100, kFetchPrevNoAdjust = 0x200;
// sp_cursor optype
inline constexpr std::int32_t kOpUpdate = 0x01, kOpDelete = 0x02, kOpInsert = 0x04, kOpRefresh = 0x08,
                              kOpLock = 0x10, kOpSetPosition = 0x20, kOpAbsolute = 0x40;
// The hidden ROWSTAT column of every fetched row.
inline constexpr std::int64_t kRowFetched = 1, kRowMissing = 2;
}  // namespace cursor

struct ServerCursor {
  std::int32_t scroll = cursor::kStatic;   // granted type: kStatic or kKeyset
  std::int32_t concurrency = cursor::kReadOnly;  // granted: kReadOnly or kOptimistic
  std::vector<ColumnDesc> columns;  // what the client sees, ROWSTAT not included
  std::vector<Row> rows;            // materialised at open (values of visible columns)
  std::vector<bool> missing;        // per row: deleted through this cursor or found gone on refresh
  // Keyset cursors: the one base table ("schema.table") and, per row, its primary key values.
  std::string baseTable;
  std::vector<std::string> keyColumns;        // base column names of the key
  std::vector<TypeDesc> keyTypes;
  std::vector<std::vector<Value>> keys;       // per row
  std::vector<int> baseColumnOf;              // per visible column: index into baseColumns, or -1
  std::vector<std::string> baseColumns;       // base names of the visible plain columns
  // Position: the 1-based first row of the last fetched block (0 before the first row,
  // rows.size() + 1 after the last) and the size of that block.
  std::int64_t position = 0;
  std::int64_t blockSize = 0;
};

struct CursorTableData {
  std::map<std::int32_t, ServerCursor> open;
  std::int32_t nextHandle = 180150001;
};

}  // namespace vornsrv
