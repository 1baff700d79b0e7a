#pragma once
// TMSLoader: fills one table from values the application supplies cell by
// cell, either from OnPutData (calling PutColumnData) or by answering
// OnGetColumnData for every cell. Rows are collected into the value arrays
// of one parameterised INSERT and sent as multi-row batches (RowsPerBatch,
// 1000 when 0; the command keeps every VALUES list within the server's
// 1000-row limit).
//
// Rows are numbered from 1 and given in order; the current row may be
// written again. A row is stored when the first value of the next row
// arrives, so a check that fails never leaves a row stored twice, and a row
// given up half-way (IsEOF in the middle of a row) is dropped alone: the
// rows before it stay as they were.
//
// Thread: owner thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/ms_connection.h"
#include "memdata/data_types.h"
#include "platform/component.h"
#include "platform/data/db_types.h"
#include "platform/variant.h"

namespace vorn {

class TTDS7Command;
class TParamDesc;

class TMSColumn {
 public:
  std::string Name;
  TFieldType FieldType() const { return fieldType_; }
  // Resets Size to the type's own.
  void SetFieldType(TFieldType value);
  // 0 for types without a size; writing 0 or less, or to such a type, is ignored.
  int Size() const;
  void SetSize(int value);
  int Precision = 0;
  int Scale = 0;
  bool National = false;

 private:
  TFieldType fieldType_ = ftString;
  int size_ = 20;
};

struct TMSLoaderOptions {
  bool QuoteNames = false;
  bool UseBlankValues = true;
  int RowsPerBatch = 0;
  int KilobytesPerBatch = 0;  // stored only
  bool LockTable = false;     // stored only
  bool CheckConstraints = false;  // stored only
  bool KeepIdentity = false;
  bool KeepNulls = false;     // stored only
  bool FireTrigger = false;   // stored only
};

class TMSLoader;
using TLoaderPutDataEvent = std::function<void(TMSLoader& sender)>;
using TLoaderGetColumnDataEvent =
    std::function<void(TObject& sender, TMSColumn& column, int row, Variant& value, bool& isEOF)>;
using TLoaderProgressEvent = std::function<void(TObject& sender, int percent)>;

class TMSLoader : public TComponent {
 public:
  explicit TMSLoader(TComponent* owner = nullptr);
  ~TMSLoader() override;

  TCustomMSConnection* Connection() const { return connection_; }
  void SetConnection(TCustomMSConnection* value);
  const std::string& TableName() const { return tableName_; }
  // A changed name refills Columns from the table when the connection is
  // connected and the user has not changed Columns; an empty name clears them.
  void SetTableName(const std::string& value);
  const std::vector<TMSColumn>& Columns() const { return columns_; }
  // Replacing or adding columns marks them as the user's: a later TableName
  // no longer refills them.
  void SetColumns(std::vector<TMSColumn> columns);
  void AddColumn(TMSColumn column);
  TMSLoaderOptions& Options() { return options_; }

  TLoaderPutDataEvent OnPutData;
  TLoaderGetColumnDataEvent OnGetColumnData;
  TLoaderProgressEvent OnProgress;  // not fired by this loader

  // Reads the columns of TableName (every column, identity ones included).
  void CreateColumns();
  void Load();
  void PutColumnData(int column, int row, const Variant& value);
  // Raises "Column %s not found" for a name not among Columns (ignoring case).
  void PutColumnData(const std::string& column, int row, const Variant& value);

  // Rows sent so far in the current or last load.
  std::int64_t LoadedRows() const { return loadedRows_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string FullTableName() const;
  void Prepare();
  void StoreRow(int index);
  void SendBatch();
  void Finish();
  void Reset();
  void DefaultLoop();

  TCustomMSConnection* connection_ = nullptr;
  std::string tableName_;
  std::vector<TMSColumn> columns_;
  bool userChangedColumns_ = false;
  TMSLoaderOptions options_;

  // The load in progress.
  bool prepared_ = false;
  std::unique_ptr<TTDS7Command> insert_;
  std::vector<TParamDesc*> params_;  // per column; nullptr: not inserted
  std::vector<TDataType> types_;
  std::vector<Variant> row_;
  bool rowPending_ = false;  // row_ holds values not yet stored
  int batchSize_ = 1000;
  std::int64_t lastRow_ = -1;   // 0-based row being filled
  std::int64_t loadedRows_ = 0;
  bool identityInsertOn_ = false;
  std::string fullName_;
};

}  // namespace vorn
