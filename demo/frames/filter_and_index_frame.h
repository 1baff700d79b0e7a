#pragma once
// TFilterAndIndexFrame: the FilterAndIndex demo. Local filtering and
// sorting of emp in the record store: a filter expression, a sort built from
// the fields in the order the user selects them, and a second query with a
// calculated and a lookup field.
//
// Thread: GUI thread.

#include <string>
#include <vector>

#include "components/query/ms_query.h"
#include "demo/demo_frame.h"
#include "platform/data/data_source.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace vorn {
class TDBGrid;
class TDBNavigator;
}

namespace vorn::demo {

class TFilterAndIndexFrame : public TDemoFrame {
  Q_OBJECT
 public:
  explicit TFilterAndIndexFrame(QWidget* parent = nullptr);
  ~TFilterAndIndexFrame() override;
  void Initialize() override;
  void SetDebug(bool value) override;

  TComponentPtr<TMSQuery> Query;
  TComponentPtr<TMSQuery> Query2;
  TComponentPtr<TMSQuery> LookupQuery;
  TComponentPtr<TDataSource> DataSource;

 private:
  TMSQuery& Current() const;
  void ApplyFilter();
  void ApplyIndex();
  void FieldsClicked();

  TDBGrid* DBGrid;
  TDBNavigator* DBNavigator1;
  QCheckBox* cbCalcFields;
  QCheckBox* cbFilter;
  QCheckBox* cbCacheCalcFields;
  QCheckBox* cbIndex;
  QLineEdit* edFilter;
  QListWidget* lbFields;
  QLabel* lbIndexFieldNames;
  std::vector<std::string> selected_;  // in the order of selection
};

}  // namespace vorn::demo
