#include "access/recordset/tds_record_set.h"

#include "access/kx_connection.h"
#include "access/kx_connector.h"

namespace vorn {

TTDSRecordSet::TTDSRecordSet() : TSqlRecordSet(TMSDataTypeRules::Instance()) {}

TTDSRecordSet::~TTDSRecordSet() {
  // The worker reads through this class's hooks: stop it while they exist.
  StopFetch();
}

void TTDSRecordSet::InitFields() {
  sink_.reset();
  TTDSCommand& cmd = TdsCommand();
  if (!cmd.HasResultSet()) {
    ClearFields();
    return;
  }
  TTDSRequestContext& ctx = cmd.RequestContext();
  DescribeColumns(ctx.Columns(), MapOptions, *this);
  // The tables: those the server reported for the columns, then the aliases
  // (and tables it did not report) from the FROM clauses of the text.
  std::string database;
  if (TKxConnection* connection = cmd.GetConnection())
    if (TKxConnector* connector = connection->GetConnector()) database = connector->CurrentDatabase();
  ApplyBrowseInfo(ctx.BrowseTables(), ctx.BrowseColumns(), database, *this, TablesInfo());
  ReadTablesFromSQL(TablesInfo(), cmd.GetSQL(), database);
}

void TTDSRecordSet::FieldsLaidOut() {
  TSqlRecordSet::FieldsLaidOut();
  sink_.reset();  // the plan follows the layout
}

std::uint32_t TTDSRecordSet::ReadFetchBlock(TRowBlockHeader* block, bool backwards) {
  (void)backwards;
  TTDSCommand& cmd = TdsCommand();
  if (auto* cursor = dynamic_cast<TTDS7Command*>(&cmd); cursor && cursor->CursorOpen())
    return ReadCursorBlock(*cursor, block);
  if (!cmd.HasResultSet() || FieldCount() == 0) return 0;
  if (!sink_) sink_ = std::make_unique<TRecordBufferSink>(*this);
  TTDSRequestContext& ctx = cmd.RequestContext();
  const TTDSReporter& reporter = cmd.Reporter();
  const auto capacity = static_cast<std::uint32_t>(fetchRows_);
  std::uint32_t rows = 0;
  while (rows < capacity && !StopRequested()) {
    sink_->SetRecord(FetchRecord(block, rows));
    if (!ctx.FetchRow(*sink_, reporter)) break;
    ++rows;
  }
  return rows;
}

void TTDSRecordSet::EndOfFetch(bool backwards) {
  (void)backwards;
  // Row counts, output values and the return status follow the rows.
  TdsCommand().FinishResults();
}

void TTDSRecordSet::DrainAfterStop() { TdsCommand().CancelResults(); }

void TTDSRecordSet::InternalClose() {
  TSqlRecordSet::InternalClose();
  sink_.reset();
}

TTDS7RecordSet::TTDS7RecordSet() {
  SetCommand(std::make_unique<TTDS7Command>());
  // A fetch worker reads the command's session: it stops before the session ends.
  Command().BeforeSessionEnds = [this] { StopFetch(); };
}

}  // namespace vorn
