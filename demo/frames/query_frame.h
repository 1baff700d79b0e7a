#pragma once
// TQueryFrame: the Query demo. A TMSQuery over dept and emp with its SQL in
// a memo, open/prepare/execute buttons, FetchRows and a local filter, and
// the query's state in the status bar.
//
// Thread: GUI thread.

#include "components/query/ms_query.h"
#include "demo/demo_frame.h"
#include "platform/data/data_source.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vorn {
class TDBGrid;
class TDBNavigator;
}

namespace vorn::demo {

class TQueryFrame : public TDemoFrame {
  Q_OBJECT
 public:
  explicit TQueryFrame(QWidget* parent = nullptr);
  ~TQueryFrame() override;
  void Initialize() override;
  void SetDebug(bool value) override { MSQuery->Debug = value; }

  TComponentPtr<TMSQuery> MSQuery;
  TComponentPtr<TDataSource> DataSource;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplySettings();
  void ShowState();
  void ShowPosition();
  void ShowUpdatingTable();

  TDBGrid* DBGrid;
  TDBNavigator* DBNavigator;
  QPlainTextEdit* Memo;
  QLineEdit* edFetchRows;
  QLineEdit* edFilter;
  QLineEdit* edUpdatingTable;
  QCheckBox* cbRefreshBeforeEdit;
  QCheckBox* cbRefreshAfterInsert;
  QCheckBox* cbRefreshAfterUpdate;
  QCheckBox* cbFiltered;
  QCheckBox* cbNonBlocking;
};

}  // namespace vorn::demo
