/*
 * Turns data link events into Qt model signals and serves cells by reading one record at a time.
 * Link passes events to Reset, DataChanged, RecordChanged or StateChanged, which bring rows_,
 * insertRow_ and lastRow_ up to date and notify the views; data() later reads what is painted
 * through ReadRow. Cells share one peek buffer, and peekRow_ names the row it holds, so a change
 * to that record has to set peekRow_ back to -1. Edits run the other way: setData moves the
 * cursor, asks the link for edit mode and sets the field's text.
 */
#include "ui/db_grid_model.h"

#include <QBrush>
#include <QColor>

#include "memdata/mem_data_set.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "foundation/base/exception.h"
#include "ui/run_guarded.h"

namespace vorn {

// Events differ in cost: opening, closing and layout changes rebuild the columns, data changes and
// scrolls compare row counts, and a field change repaints one row.
class TDBGridModel::Link : public TDataLink {
 public:
  explicit Link(TDBGridModel& model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_.Reset(); }
  void LayoutChanged() override { model_.Reset(); }
  void DataSetChanged() override { model_.DataChanged(); }
  void DataSetScrolled(int) override { model_.DataChanged(); }
  void RecordChanged(TField*) override { model_.RecordChanged(); }
  void EditingChanged() override { model_.StateChanged(); }

 private:
  TDBGridModel& model_;
};

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent), link_(std::make_unique<Link>(*this)) {}

TDBGridModel::~TDBGridModel() {
  // Leaving the source sends ActiveChanged; views and the grid are going away.
  destroying_ = true;
  blockSignals(true);
  // The buffer goes back while the link still knows the data set it came from; after the
  // SetDataSource call below, DataSet() could no longer return it.
  if (peek_ && DataSet()) DataSet()->FreePeekBuffer(peek_);
  peek_ = nullptr;
  link_->SetDataSource(nullptr);
}

void TDBGridModel::SetDataSource(TDataSource* source) {
  if (peek_ && DataSet()) DataSet()->FreePeekBuffer(peek_);
  peek_ = nullptr;
  link_->SetDataSource(source);
  Reset();
}

TDataSource* TDBGridModel::DataSource() const { return link_->DataSource(); }
TDataSet* TDBGridModel::DataSet() const { return link_->DataSet(); }

// Rebuilds columns, row count and peek buffer between beginResetModel and endResetModel, so views
// drop their old indexes. CurrentRowChanged follows endResetModel because a listener that selects
// the row needs the new row count.
void TDBGridModel::Reset() {
  if (destroying_) return;
  beginResetModel();
  columns_.clear();
  peekRow_ = -1;
  insertRow_ = -1;
  TDataSet* ds = DataSet();
  if (peek_ && (!ds || !link_->Active())) {
    if (ds) ds->FreePeekBuffer(peek_);
    peek_ = nullptr;
  }
  if (ds && link_->Active()) {
    for (int i = 0; i < ds->Fields().Count(); ++i)
      if (ds->Fields()[i].Visible) columns_.push_back(&ds->Fields()[i]);
    if (!peek_) peek_ = ds->AllocPeekBuffer();
    rows_ = std::max(0, ds->RecordCount());
    // A reset can fall in the middle of an insert, so the extra row is put back at the last
    // current row: with lastRow_ 3 and 10 records, insertRow_ is 3 and rows_ becomes 11.
    if (ds->State() == dsInsert) insertRow_ = std::clamp(lastRow_, 0, rows_);
    if (insertRow_ >= 0) ++rows_;
  } else {
    rows_ = 0;
  }
  endResetModel();
  lastRow_ = CurrentRow();
  emit CurrentRowChanged(lastRow_);
}

void TDBGridModel::DataChanged() {
  TDataSet* ds = DataSet();
  if (!ds || !link_->Active()) return Reset();
  // The inserted record's own row is counted on top of the stored ones, so 10 records during an
  // insert give 11 and cause no needless reset.
  int count = std::max(0, ds->RecordCount()) + (insertRow_ >= 0 ? 1 : 0);
  peekRow_ = -1;
  if (count != rows_) {
    // Rows came (fetched, inserted) or went (deleted): the view starts over
    // from what is painted; nothing is read beyond it.
    beginResetModel();
    rows_ = count;
    endResetModel();
  } else if (rows_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, std::max(0, columnCount() - 1)));
  }
  int current = CurrentRow();
  if (current != lastRow_ || insertRow_ >= 0) {
    int previous = lastRow_;
    lastRow_ = current;
    // The row that loses the marker is repainted here and the one that has it below. The bound
    // check is needed because rows may just have been deleted.
    if (previous >= 0 && previous < rows_) emit headerDataChanged(Qt::Vertical, previous, previous);
    emit CurrentRowChanged(current);
  }
  if (current >= 0) emit headerDataChanged(Qt::Vertical, current, current);
}

void TDBGridModel::RecordChanged() {
  int row = CurrentRow();
  if (row < 0 || row >= rows_) return;
  // The buffer is stale only if it holds this very row; a copy of another row stays usable.
  if (row == peekRow_) peekRow_ = -1;
  emit dataChanged(index(row, 0), index(row, std::max(0, columnCount() - 1)));
  emit headerDataChanged(Qt::Vertical, row, row);
}

// Compares the data set's state with insertRow_ to catch the moment an insert begins or ends, the
// two cases that add or remove a row and need a model reset. Other transitions, such as browsing
// to editing, repaint the current row and its marker.
void TDBGridModel::StateChanged() {
  TDataSet* ds = DataSet();
  bool inserting = ds && ds->State() == dsInsert;
  if (inserting != (insertRow_ >= 0)) {
    // The inserted record gets a row of its own (before the record that was
    // current, or at the end when appended), and loses it when posted or
    // cancelled.
    beginResetModel();
    if (inserting) {
      // lastRow_ still holds the row that was current before the insert. With 5 records and
      // lastRow_ 2, the new row is 2, rows_ becomes 6 and record 3 moves down to row 3.
      insertRow_ = ds->Eof() ? std::max(0, ds->RecordCount()) : std::clamp(lastRow_, 0, std::max(0, rows_));
      rows_ = std::max(0, ds->RecordCount()) + 1;
    } else {
      insertRow_ = -1;
      rows_ = ds ? std::max(0, ds->RecordCount()) : 0;
    }
    peekRow_ = -1;
    endResetModel();
    lastRow_ = CurrentRow();
    emit CurrentRowChanged(lastRow_);
  } else {
    RecordChanged();
  }
}

int TDBGridModel::CurrentRow() const {
  TDataSet* ds = DataSet();
  if (!ds || !link_->Active()) return -1;
  if (insertRow_ >= 0) return insertRow_;
  if (ds->IsEmpty()) return -1;
  return ds->RecNo() - 1;
}

// Below the inserted row the numbers shift by one, so the row index is itself the record number.
// With insertRow_ 2, row 1 shows record 2, row 2 gives 0 and row 3 shows record 3.
int TDBGridModel::RecNoOf(int row) const {
  if (insertRow_ < 0 || row < insertRow_) return row + 1;
  return row == insertRow_ ? 0 : row;
}

void TDBGridModel::MoveToRow(int row) {
  TDataSet* ds = DataSet();
  if (!ds || !link_->Active() || row < 0 || row >= rows_ || row == CurrentRow()) return;
  int recNo = RecNoOf(row);
  if (recNo <= 0) return;
  // Ends a pending edit or insert before the cursor moves. If it throws, SetRecNo is not reached.
  // It can also change insertRow_ through StateChanged, hence the second look at it below.
  ds->CheckBrowseMode();
  // Posting an insert took its row away: the numbers are the store's again.
  if (insertRow_ < 0) recNo = std::min(row + 1, std::max(0, ds->RecordCount()));
  // The limit to RecordCount matters when an insert ended without adding a record: with 5 records
  // and row 5 chosen, row + 1 is 6 and is cut to 5.
  if (recNo > 0) ds->SetRecNo(recNo);
}

// Works as a cache of one record: the first cell of a row reads it and the following cells reuse
// the buffer. The inserted row returns false, having no stored record to read, and peeks_ counts
// only real read attempts.
bool TDBGridModel::ReadRow(int row) const {
  if (row == peekRow_) return true;
  TDataSet* ds = DataSet();
  int recNo = RecNoOf(row);
  if (!ds || !peek_ || recNo <= 0) return false;
  ++peeks_;
  if (!ds->PeekRecord(recNo, peek_)) return false;
  peekRow_ = row;
  return true;
}

int TDBGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

TField* TDBGridModel::FieldAt(int column) const {
  return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[static_cast<std::size_t>(column)]
                                                                  : nullptr;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  TField* field = FieldAt(index.column());
  TDataSet* ds = DataSet();
  if (!field || !ds || index.row() < 0 || index.row() >= rows_) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::BackgroundRole &&
      role != Qt::TextAlignmentRole)
    return {};
  // Alignment depends on the field type alone, so it is answered before a record is read.
  if (role == Qt::TextAlignmentRole) {
    switch (field->DataType()) {
      case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
      case ftAutoInc: case ftLargeint: case ftFMTBcd:
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      default:
        return {};
    }
  }
  QVariant result;
  // Qt calls data() from paint events: nothing may escape, and a record that
  // cannot be read shows as empty rather than as a box per painted cell.
  try {
    // Only a current row being edited or inserted is read live, so its pending values show; while
    // browsing, the current row is peeked like the others.
    const bool current = index.row() == CurrentRow() && ds->State() != dsBrowse;
    auto read = [&] {
      if (role == Qt::BackgroundRole) {
        auto* mem = dynamic_cast<TMemDataSet*>(ds);
        if (!mem) return;
        TUpdateStatus status = current ? mem->UpdateStatus() : mem->PeekUpdateStatus(peek_);
        switch (status) {
          case usModified: result = QBrush(QColor(0xff, 0xf3, 0xb0)); break;
          case usInserted: result = QBrush(QColor(0xd4, 0xf5, 0xd4)); break;
          case usDeleted: result = QBrush(QColor(0xe0, 0xe0, 0xe0)); break;
          default: break;
        }
        return;
      }
      result = QString::fromStdString(role == Qt::EditRole ? field->Text() : field->DisplayText());
    };
    if (current) {
      read();
    } else if (ReadRow(index.row())) {
      // The scope makes the field read from the peeked record while read() runs, so the same
      // lambda serves live and peeked rows.
      TDataSet::TPeekScope scope(*ds, peek_);
      read();
    }
  } catch (...) {
    result = QVariant();
  }
  return result;
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    TField* field = FieldAt(section);
    return field ? QVariant(QString::fromStdString(field->DisplayName())) : QVariant();
  }
  if (section != CurrentRow()) return QString();
  TDataSet* ds = DataSet();
  if (ds && ds->State() == dsInsert) return QStringLiteral("*");
  if (ds && ds->State() == dsEdit) return QStringLiteral("I");
  return QStringLiteral(">");
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  TField* field = FieldAt(index.column());
  TDataSet* ds = DataSet();
  if (field && ds && !link_->ReadOnly && !field->ReadOnly && !field->IsBlob() && ds->CanModify())
    f |= Qt::ItemIsEditable;
  return f;
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole) return false;
  TField* field = FieldAt(index.column());
  if (!field) return false;
  return RunGuarded(nullptr, [&] {
    // The order matters: the move ends an edit on another row and brings this record under the
    // cursor, so that Edit and SetText act on the row the user typed in.
    MoveToRow(index.row());
    if (!link_->Edit()) throw Exception("The data set cannot be edited");
    field->SetText(value.toString().toStdString());
  });
}

bool TDBGridModel::canFetchMore(const QModelIndex& parent) const {
  TDataSet* ds = DataSet();
  return !parent.isValid() && ds && link_->Active() && ds->CanFetchMore();
}

void TDBGridModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  RunGuarded(nullptr, [&] {
    if (TDataSet* ds = DataSet()) {
      ds->FetchMore();
      // Lets rows_ catch up with the fetched records. If the link has already reported them, the
      // counts match and the cells are only repainted.
      DataChanged();
    }
  });
}

}  // namespace vorn
