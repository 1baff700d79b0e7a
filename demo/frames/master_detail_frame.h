#pragma once
// TMasterDetailFrame: the MasterDetail demo. dept over emp, linked by a
// parameter in the detail's SQL, by a field, or by a calculated field, with
// the link made by the server or in the record store.
//
// Thread: GUI thread.

#include "components/query/ms_query.h"
#include "demo/demo_frame.h"
#include "platform/data/data_source.h"

class QCheckBox;
class QRadioButton;

namespace vorn {
class TDBGrid;
class TDBNavigator;
}

namespace vorn::demo {

class TMasterDetailFrame : public TDemoFrame {
  Q_OBJECT
 public:
  explicit TMasterDetailFrame(QWidget* parent = nullptr);
  ~TMasterDetailFrame() override;
  void Initialize() override;
  void SetDebug(bool value) override;

  TComponentPtr<TMSQuery> quMaster;
  TComponentPtr<TMSQuery> quDetail;
  TComponentPtr<TDataSource> dsMaster;
  TComponentPtr<TDataSource> dsDetail;

 private:
  void ApplyLinkKind();
  void LocalMasterDetailClicked();
  void CacheCalcFieldsClicked();

  TDBGrid* grMaster;
  TDBGrid* grDetail;
  TDBNavigator* nvMaster;
  TDBNavigator* nvDetail;
  QCheckBox* cbLocalMasterDetail;
  QCheckBox* cbCacheCalcFields;
  QRadioButton* rbSQL;
  QRadioButton* rbSimpleFields;
  QRadioButton* rbCalcFields;
};

}  // namespace vorn::demo
