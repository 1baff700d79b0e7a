#pragma once
// TTDSRecordSet / TTDS7RecordSet: record sets whose command runs over a TDS
// session. The result's COLMETADATA becomes the field descriptors; rows are
// read one at a time from the command's request context and written by
// TRecordBufferSink straight into the block's record buffers. When the
// result ends, the rest of the response (row counts, output values, return
// status) is read by the command.
//
// Thread: owner thread; ReadFetchBlock on the fetch worker when non-blocking.

#include <memory>

#include "access/command/tds_command.h"
#include "access/recordset/ms_field_desc.h"
#include "access/recordset/record_buffer_sink.h"
#include "access/recordset/sql_record_set.h"

namespace vorn {

inline constexpr const char* SNotRows = "SQL statement doesn't return rows";

// Where a server cursor's rows stand for a record set (row numbers 1-based,
// 0 for none): the cursor rows the store holds and the server's fetch buffer
// (the block the last sp_cursorfetch answered; -1 rows when not counted).
struct TCursorWindow {
  std::int64_t first = 0, last = 0;
  std::int64_t bufferStart = 0, bufferRows = -1;
};

// One sp_cursorfetch: the rows start .. start + rows - 1 asked for with a
// fetch type the granted cursor supports.
struct TCursorFetchStep {
  int fetchType = kCursorFetchNext;
  std::int32_t rowNum = 0;
  std::int32_t rows = 0;
  std::int64_t start = 0;
};

// The fetch that reads the block after the store's last cursor row
// (forwards) or the up to `blockRows` rows before its first (backwards; no
// rows when the first is row 1). NEXT or PREV when the block adjoins the
// server's buffer; otherwise ABSOLUTE, or RELATIVE to the buffer for a
// dynamic cursor, which has no absolute positions.
TCursorFetchStep PlanCursorFetch(const TCursorWindow& window, bool backwards, std::int32_t blockRows,
                                 TMSCursorType granted);

class TTDSRecordSet : public TSqlRecordSet {
 public:
  TTDSRecordSet();
  ~TTDSRecordSet() override;

  TTDSCommand& TdsCommand() const { return static_cast<TTDSCommand&>(*command_); }
  TColumnMapOptions MapOptions;
  // What the columns are described with: MapOptions, with decimals as the
  // command or the connection enables them and, while the command has a
  // connection, the connection's prKeepWideMemos.
  TColumnMapOptions EffectiveMapOptions() const;

  // After a close with prKeepPendingResults on: moves the command to the
  // response's next result; true when there is one, which the next open
  // reads instead of executing the statement again.
  bool NextResult() { return TdsCommand().NextResult(); }

  // prLongStrings, prFlatBuffers, prKeepWideStrings, prKeepWideMemos (into
  // MapOptions); prUniqueRecords reads true and prDisableMultipleResults
  // false; prTableName, prHideSystemUniqueFields and 1010 are taken and
  // have no effect here.
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) const override;

 protected:
  void InitFields() override;
  void FieldsLaidOut() override;
  std::uint32_t ReadFetchBlock(TRowBlockHeader* block, bool backwards) override;
  void EndOfFetch(bool backwards) override;
  void DrainAfterStop() override;
  void InternalClose() override;
  // Backwards only through an open static, keyset or dynamic cursor with rows
  // before the store's first (tds_cursor_fetch.cpp).
  bool CanFetchBackwards(bool backwards) const override;
  void ExecuteCommand() override;
  void DescribePrepared() override;
  // A block of a server cursor: the rows of the fetch already open, else one
  // sp_cursorfetch of FetchRows rows after the store's last cursor row, or
  // before its first when backwards (tds_cursor_fetch.cpp).
  std::uint32_t ReadCursorBlock(TTDS7Command& cmd, TRowBlockHeader* block, bool backwards);

  TCursorWindow cursorWindow_;

 private:
  // The sink of the current result: every field in order, or under smart
  // fetch the fields the statement's columns name.
  std::unique_ptr<TRecordBufferSink> MakeSink(const tds::ColMetadata& columns);

  std::unique_ptr<TRecordBufferSink> sink_;
  std::vector<int> unreadNullMarks_;  // fields a smart fetch key row lacks
};

class TTDS7RecordSet : public TTDSRecordSet {
 public:
  TTDS7RecordSet();

  // prCursorType (tds_cursor_fetch.cpp). A server cursor type turns fetch-all
  // off; it raises SLocalSortingServerCursor while LocalSorting is on without
  // cached updates.
  TMSCursorType CursorType() const;
  void SetCursorType(TMSCursorType type);
  bool LocalSorting = false;  // the data set sorts its rows locally

  // prCursorType.
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) const override;

 protected:
  void ExecuteCommand() override;
};

}  // namespace vorn
