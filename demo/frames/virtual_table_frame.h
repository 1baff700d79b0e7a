#pragma once
// TVirtualTableFrame: the VirtualTable demo. An in-memory table with
// NUMBER, STRING, DATE and MEMO fields and 100 records: append, add and
// delete fields, clear, filter, locate, and save to and load from files.
//
// Thread: GUI thread.

#include "demo/demo_frame.h"
#include "memdata/virtual_table.h"
#include "platform/data/data_source.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vorn {
class TDBGrid;
class TDBMemo;
class TDBNavigator;
}

namespace vorn::demo {

class TVirtualTableFrame : public TDemoFrame {
  Q_OBJECT
 public:
  explicit TVirtualTableFrame(QWidget* parent = nullptr);
  ~TVirtualTableFrame() override;
  void Initialize() override;

  TComponentPtr<TVirtualTable> VirtualTable;
  TComponentPtr<TDataSource> DataSource;
  int AddedFields() const { return addedFields_; }
  // "Append 100".
  void AutoFill();

 private:
  void ShowPosition();
  QString DataFolder() const;

  TDBGrid* DBGrid;
  TDBMemo* DBMemo;
  QPushButton* btDelField;
  QLineEdit* edField;
  QLineEdit* edFilter;
  QLineEdit* edValue;
  QCheckBox* cbFiltered;
  int addedFields_ = 0;
};

}  // namespace vorn::demo
