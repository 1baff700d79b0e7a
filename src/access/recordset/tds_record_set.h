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

class TTDSRecordSet : public TSqlRecordSet {
 public:
  TTDSRecordSet();
  ~TTDSRecordSet() override;

  TTDSCommand& TdsCommand() const { return static_cast<TTDSCommand&>(*command_); }
  TColumnMapOptions MapOptions;

 protected:
  void InitFields() override;
  void FieldsLaidOut() override;
  std::uint32_t ReadFetchBlock(TRowBlockHeader* block, bool backwards) override;
  void EndOfFetch(bool backwards) override;
  void DrainAfterStop() override;
  void InternalClose() override;
  void ExecuteCommand() override;
  // A block of a server cursor: the rows of the fetch already open, else one
  // sp_cursorfetch of FetchRows rows (tds_cursor_fetch.cpp).
  std::uint32_t ReadCursorBlock(TTDS7Command& cmd, TRowBlockHeader* block);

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

 protected:
  void ExecuteCommand() override;
};

}  // namespace vorn
