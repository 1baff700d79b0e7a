#pragma once
// TTableFrame: the Table demo. A TMSTable whose table name (a combo box of
// the connection's tables), order fields and server-side filter the user
// types, with open/prepare/execute buttons and the table's state in the
// status bar.
//
// Thread: GUI thread.

#include "components/ms_table.h"
#include "demo/demo_frame.h"
#include "platform/data/data_source.h"

class QComboBox;
class QLineEdit;

namespace vorn {
class TDBGrid;
class TDBNavigator;
}

namespace vorn::demo {

class TTableFrame : public TDemoFrame {
  Q_OBJECT
 public:
  explicit TTableFrame(QWidget* parent = nullptr);
  ~TTableFrame() override;
  void Initialize() override;
  void SetDebug(bool value) override { MSTable->Debug = value; }

  TComponentPtr<TMSTable> MSTable;
  TComponentPtr<TDataSource> DataSource;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplySettings();
  void ShowState();

  TDBGrid* DBGrid;
  TDBNavigator* DBNavigator;
  QComboBox* edTableName;
  QLineEdit* edOrderFields;
  QLineEdit* edFilterSQL;
};

}  // namespace vorn::demo
