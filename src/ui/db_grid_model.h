#pragma once
// TDBGridModel: a table model over a data source's data set, fed by a data
// link. One column per visible field (the field's display label as title),
// one row per record; cells are read through the data set's peek interface,
// so only the rows a view paints are read and the cursor does not move. The
// current record is marked in the vertical header (">" browsing, "I" editing,
// "*" inserting) and a record being inserted shows as a row of its own. The
// row background follows the record's update status (modified, inserted,
// deleted) in cached-updates mode.
//
// Editing a cell puts the data set into edit mode on that record and sets the
// field's text; the edit is posted when another row becomes current (see
// TDBGrid) or cancelled.
//
// Ownership: the data source is borrowed (the link lets go when it is
// destroyed). Thread: the data set's owner thread (the GUI thread).

#include <QAbstractTableModel>
#include <memory>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/db_types.h"

namespace vorn {

class TField;
class TDataSet;

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const;
  TDataSet* DataSet() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  TField* FieldAt(int column) const;
  // The row of the data set's current record (the inserted row while
  // inserting); -1 when inactive or empty.
  int CurrentRow() const;
  // Makes the record of `row` current (no-op for the inserted row).
  void MoveToRow(int row);
  // Records read for painting so far (tests check that a long data set is
  // not read as a whole).
  long PeekCount() const { return peeks_; }

 signals:
  // The current record changed (scroll, insert, close).
  void CurrentRowChanged(int row);

 private:
  class Link;
  friend class Link;
  void Reset();
  void DataChanged();
  void RecordChanged();
  void StateChanged();
  // The 1-based record number a row shows; 0 for the inserted row.
  int RecNoOf(int row) const;
  bool ReadRow(int row) const;  // into peek_, unless it is the inserted row

  std::unique_ptr<Link> link_;
  std::vector<TField*> columns_;
  int rows_ = 0;
  int insertRow_ = -1;  // the inserted record's row while inserting
  int lastRow_ = -1;    // the current row while browsing
  mutable TRecordBuffer peek_ = nullptr;
  mutable int peekRow_ = -1;
  mutable long peeks_ = 0;
  bool destroying_ = false;
};

}  // namespace vorn
