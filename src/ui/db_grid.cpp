/*
 * Keeps a table view's current cell and a data set's current record in step, with the model
 * between them. A row chosen in the view moves the data set through MoveToRow, and a move of the
 * data set comes back through CurrentRowChanged to FollowDataSet. Both directions set following_,
 * so that neither answers the change it caused itself. Insert, Ctrl+Delete and Escape act on the
 * data set directly.
 */
#include "ui/db_grid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "foundation/threads/scope_guard.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "ui/run_guarded.h"
#include "ui/ui_services.h"

namespace vorn {

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new TDBGridModel(this)) {
  setObjectName("DBGrid");
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  verticalHeader()->setDefaultSectionSize(22);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setFixedWidth(18);
  connect(model_, &TDBGridModel::CurrentRowChanged, this, [this](int row) { FollowDataSet(row); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    // A reset can change the columns, so hiding is applied again by name. The names are already in
    // hidden_, so the call adds nothing and this loop's iterators stay valid.
    for (const auto& name : hidden_) SetFieldHidden(name, true);
  });
}

TDBGrid::~TDBGrid() {
  // The model outlives this part of the grid (it is a child widget's object).
  disconnect(model_, nullptr, this, nullptr);
}

void TDBGrid::SetDataSource(TDataSource* source) { model_->SetDataSource(source); }

// A name that matches no current column is still remembered and takes effect at the next model
// reset.
void TDBGrid::SetFieldHidden(const std::string& fieldName, bool hidden) {
  auto it = std::find(hidden_.begin(), hidden_.end(), fieldName);
  if (hidden && it == hidden_.end()) hidden_.push_back(fieldName);
  if (!hidden && it != hidden_.end()) hidden_.erase(it);
  for (int c = 0; c < model_->columnCount(); ++c)
    if (TField* f = model_->FieldAt(c); f && f->FieldName() == fieldName) setColumnHidden(c, hidden);
}

void TDBGrid::FollowDataSet(int row) {
  if (following_ || row < 0) return;
  following_ = true;
  ScopeGuard done([this] { following_ = false; });
  // The user's column is kept when the row changes; column 0 serves when there is no current cell.
  int column = currentIndex().isValid() ? currentIndex().column() : 0;
  QModelIndex target = model_->index(row, column);
  if (target.isValid() && target != currentIndex()) {
    setCurrentIndex(target);
    scrollTo(target);
  }
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Moving between cells of one row leaves the data set where it is.
  if (following_ || !current.isValid() || current.row() == previous.row()) return;
  following_ = true;
  ScopeGuard done([this] { following_ = false; });
  if (!RunGuarded(this, [&] { model_->MoveToRow(current.row()); })) {
    // The edit could not be posted: stay on its row.
    int row = model_->CurrentRow();
    // following_ is still set here, so the nested currentChanged stops after its base call.
    if (row >= 0) setCurrentIndex(model_->index(row, current.column()));
  }
}

void TDBGrid::DeleteCurrent() {
  TDataSet* ds = model_->DataSet();
  if (!ds || ReadOnly || ds->IsEmpty()) return;
  if (ConfirmDelete && !UiServices().ConfirmYesNo(this, SDeleteRecordQuestion)) return;
  ds->Delete();
}

void TDBGrid::InsertRecord() {
  TDataSet* ds = model_->DataSet();
  if (!ds || ReadOnly) return;
  ds->Insert();
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  TDataSet* ds = model_->DataSet();
  if (ds && state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_Escape && (ds->State() == dsEdit || ds->State() == dsInsert)) {
      RunGuarded(this, [&] { ds->Cancel(); });
      return;
    }
    if (event->key() == Qt::Key_Insert) {
      RunGuarded(this, [&] { InsertRecord(); });
      return;
    }
    // Delete without Ctrl falls through to the base view and removes no record.
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
      RunGuarded(this, [&] { DeleteCurrent(); });
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

}  // namespace vorn
