#include "access/recordset/tds_record_set.h"

#include <algorithm>

#include "access/kx_connection.h"
#include "access/kx_connector.h"
#include "platform/database_error.h"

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
    // Opening asks for rows; a statement without a result has none to give.
    throw EDatabaseError(SNotRows);
  }
  TTDSRequestContext& ctx = cmd.RequestContext();
  DescribeColumns(ctx.Columns(), EffectiveMapOptions(), *this);
  // The tables: those the server reported for the columns, then the aliases
  // (and tables it did not report) from the FROM clauses of the text.
  std::string database;
  if (TKxConnection* connection = cmd.GetConnection())
    if (TKxConnector* connector = connection->GetConnector()) database = connector->CurrentDatabase();
  ApplyBrowseInfo(ctx.BrowseTables(), ctx.BrowseColumns(), database, *this, TablesInfo());
  ReadTablesFromSQL(TablesInfo(), cmd.GetSQL(), database);
}

void TTDSRecordSet::DescribePrepared() {
  const tds::ColMetadata* columns = TdsCommand().PreparedColumns();
  if (!columns || columns->columns.empty() || Active()) return;
  DescribeColumns(*columns, EffectiveMapOptions(), *this);
}

void TTDSRecordSet::FieldsLaidOut() {
  TSqlRecordSet::FieldsLaidOut();
  sink_.reset();  // the plan follows the layout
}

std::uint32_t TTDSRecordSet::ReadFetchBlock(TRowBlockHeader* block, bool backwards) {
  TTDSCommand& cmd = TdsCommand();
  if (auto* cursor = dynamic_cast<TTDS7Command*>(&cmd); cursor && cursor->CursorOpen())
    return ReadCursorBlock(*cursor, block, backwards);
  if (backwards || !cmd.HasResultSet() || FieldCount() == 0) return 0;
  TTDSRequestContext& ctx = cmd.RequestContext();
  if (!sink_) sink_ = MakeSink(ctx.Columns());
  const TTDSReporter& reporter = cmd.Reporter();
  const auto capacity = static_cast<std::uint32_t>(fetchRows_);
  std::uint32_t rows = 0;
  while (rows < capacity && !StopRequested()) {
    TRecordBuffer record = FetchRecord(block, rows);
    sink_->SetRecord(record);
    if (!ctx.FetchRow(*sink_, reporter)) break;
    for (int at : unreadNullMarks_) record[at] = std::byte{1};
    ++rows;
  }
  return rows;
}

void TTDSRecordSet::ExecuteCommand() {
  sink_.reset();  // a new result
  // The response's next result, reached by NextResult, is read as it stands.
  if (TdsCommand().HasResultSet() && CursorState() == csExecuted) return;
  TSqlRecordSet::ExecuteCommand();
}

std::unique_ptr<TRecordBufferSink> TTDSRecordSet::MakeSink(const tds::ColMetadata& columns) {
  unreadNullMarks_.clear();
  const TSmartFetchState state = SmartFetchState();
  if (state != sfKey && state != sfDataByKey) return std::make_unique<TRecordBufferSink>(*this);
  std::vector<const TFieldDesc*> stored;
  for (const auto& f : Fields())
    if (f->FieldDescKind != fdkCalculated && !f->HasParent()) stored.push_back(f.get());
  // Rows by key come from the user's statement itself: its columns are the
  // fields, in order. Key rows carry the fields their columns name.
  std::vector<const TFieldDesc*> mapped;
  for (std::size_t i = 0; i < columns.columns.size(); ++i) {
    const tds::ColumnInfo& c = columns.columns[i];
    const TFieldDesc* f = nullptr;
    if (state == sfDataByKey) {
      if (i < stored.size()) f = stored[i];
    } else if (const TFieldDesc* named = FindField(c.name);
               named && std::find(stored.begin(), stored.end(), named) != stored.end() &&
               std::find(mapped.begin(), mapped.end(), named) == mapped.end()) {
      f = named;
    }
    const auto* ms = dynamic_cast<const TMSFieldDesc*>(f);
    if (!ms || ms->WireType.type != c.type.type) {
      std::string message = SSmartFetchColumnUnknown;
      message.replace(message.find("%s"), 2, c.name);
      throw Exception(message);
    }
    mapped.push_back(f);
  }
  if (state == sfDataByKey && mapped.size() != stored.size())
    throw Exception("The smart fetch statement has " + std::to_string(mapped.size()) +
                    " columns for " + std::to_string(stored.size()) + " fields");
  for (const TFieldDesc* f : stored)
    if (std::find(mapped.begin(), mapped.end(), f) == mapped.end()) unreadNullMarks_.push_back(NullMarkOffset(*f));
  return std::make_unique<TRecordBufferSink>(*this, mapped);
}

void TTDSRecordSet::EndOfFetch(bool backwards) {
  (void)backwards;
  // Row counts, output values and the return status follow the rows, or
  // the response's next result does.
  TdsCommand().EndResult();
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
