#pragma once
// TDBGrid: a QTableView over a TDBGridModel. The view's current row is the
// data set's current record both ways; moving to another row posts a pending
// edit (or cancels an unmodified one) first, and an edit that cannot be posted
// keeps the row. Escape cancels the edit, Insert inserts a record, Ctrl+Delete
// deletes the current one after the confirmation "Delete record?".
// Columns can be hidden by field name; the vertical header is the indicator
// column.
//
// Thread: GUI thread. Every slot runs through RunGuarded.

#include <QTableView>
#include <string>

#include "ui/db_grid_model.h"

namespace vorn {

inline constexpr const char* SDeleteRecordQuestion = "Delete record?";

class TDBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const { return model_->DataSource(); }
  TDBGridModel& Model() const { return *model_; }
  // Hides or shows the column of `fieldName`.
  void SetFieldHidden(const std::string& fieldName, bool hidden);
  bool ConfirmDelete = true;
  bool ReadOnly = false;

  // The key actions, public for the navigator-less tests.
  void DeleteCurrent();
  void InsertRecord();

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FollowDataSet(int row);

  TDBGridModel* model_;
  bool following_ = false;
  std::vector<std::string> hidden_;
};

}  // namespace vorn
