/*
 * Shows dept rows in one grid and the emp rows of the current department in another, each through
 * its own query and data source. The detail query hangs on the master's data source, and the radio
 * buttons decide which fields tie the two together. ApplyLinkKind is the central step: it closes
 * both queries, rewrites the detail's SQL and link fields, sets the check boxes and reopens what
 * was open. The check box handlers follow the same close, change, reopen pattern. In the handlers
 * that open or close both, the master opens first and the detail closes first.
 */
#include "demo/frames/master_detail_frame.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "components/ms_connection.h"
#include "demo/frames/frame_kit.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"
#include "ui/run_guarded.h"

namespace vorn::demo {

namespace {
constexpr const char* kCalculated = "DEPTNO_CALCULATED";

// Serves both queries, so a dept row and its emp rows get the same computed value: DEPTNO 10 gives
// 20 on either side. That equality is what makes the calculated link select the same rows as a
// link on DEPTNO. A null DEPTNO leaves the calculated field null instead of turning into 0.
void CalcFields(TDataSet& d) {
  TField& deptNo = d.FieldByName("DEPTNO");
  if (deptNo.IsNull())
    d.FieldByName(kCalculated).Clear();
  else
    d.FieldByName(kCalculated).SetAsInteger(deptNo.AsInteger() * 2);
}

// Qt makes radio buttons with the same parent exclusive by default, so passing the frame as parent
// for all three is enough to form the group.
QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QRadioButton(caption, parent);
  b->setObjectName(name);
  return b;
}
}  // namespace

TMasterDetailFrame::TMasterDetailFrame(QWidget* parent)
    : TDemoFrame(parent),
      quMaster(MakeComponent<TMSQuery>()),
      quDetail(MakeComponent<TMSQuery>()),
      dsMaster(MakeComponent<TDataSource>()),
      dsDetail(MakeComponent<TDataSource>()) {
  quMaster->SetName("quMaster");
  quMaster->SetSQL("SELECT * FROM dept");
  quMaster->AddField<TIntegerField>("DEPTNO");
  quMaster->AddField<TStringField>("DNAME", fkData, 14);
  quMaster->AddField<TStringField>("LOC", fkData, 13);
  // The field kind marks this column as filled by OnCalcFields rather than read from the SELECT.
  // Both queries declare it under the same name, so one name can serve as master field and detail
  // field.
  quMaster->AddField<TIntegerField>(kCalculated, fkCalculated);
  quMaster->OnCalcFields = CalcFields;

  quDetail->SetName("quDetail");
  // This text holds only until Initialize, where ApplyLinkKind replaces it with the one for the
  // checked link kind.
  quDetail->SetSQL("SELECT * FROM emp\r\nWHERE DeptNo = :DeptNo");
  quDetail->AddField<TIntegerField>("EMPNO");
  quDetail->AddField<TStringField>("ENAME", fkData, 10);
  quDetail->AddField<TStringField>("JOB", fkData, 9);
  quDetail->AddField<TIntegerField>("MGR");
  quDetail->AddField<TDateTimeField>("HIREDATE");
  quDetail->AddField<TFloatField>("SAL");
  quDetail->AddField<TFloatField>("COMM");
  quDetail->AddField<TIntegerField>("DEPTNO");
  quDetail->AddField<TIntegerField>(kCalculated, fkCalculated);
  quDetail->OnCalcFields = CalcFields;
  dsMaster->SetDataSet(quMaster.get());
  dsDetail->SetDataSet(quDetail.get());
  // The detail watches the master through dsMaster, so dsMaster needs its data set for the link to
  // work.
  quDetail->SetMasterSource(dsMaster.get());

  auto* column = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* btOpen = FrameButton(this, "btOpen", "Open");
  auto* btClose = FrameButton(this, "btClose", "Close");
  top->addWidget(btOpen);
  top->addWidget(btClose);
  cbLocalMasterDetail = FrameCheckBox(this, "cbLocalMasterDetail", "Use LocaMasterDetail");
  cbCacheCalcFields = FrameCheckBox(this, "cbCacheCalcFields", "CacheCalcFields");
  top->addWidget(cbLocalMasterDetail);
  top->addWidget(cbCacheCalcFields);
  rbSQL = Radio(this, "rbSQL", "SQL link");
  rbSimpleFields = Radio(this, "rbSimpleFields", "Simple field link");
  rbCalcFields = Radio(this, "rbCalcFields", "Calculated field link");
  rbSQL->setChecked(true);
  for (QRadioButton* b : {rbSQL, rbSimpleFields, rbCalcFields}) top->addWidget(b);
  top->addStretch();
  column->addLayout(top);

  auto* split = new QSplitter(Qt::Vertical, this);
  // Builds one navigator over one grid on a shared data source. The widgets go out through the
  // reference parameters, because the destructor and ApplyLinkKind need them later.
  auto pane = [&](TDataSource* source, const char* gridName, const char* navName, TDBGrid*& grid,
                  TDBNavigator*& nav) {
    auto* w = new QWidget(split);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    nav = new TDBNavigator(w);
    nav->setObjectName(navName);
    nav->SetDataSource(source);
    grid = new TDBGrid(w);
    grid->setObjectName(gridName);
    grid->SetDataSource(source);
    l->addWidget(nav);
    l->addWidget(grid, 1);
    split->addWidget(w);
  };
  pane(dsMaster.get(), "grMaster", "nvMaster", grMaster, nvMaster);
  pane(dsDetail.get(), "grDetail", "nvDetail", grDetail, nvDetail);
  column->addWidget(split, 1);

  // The master opens first, since the detail takes its link value from the master's current row.
  // Closing runs the other way round, so the detail is never left open on a closed master.
  connect(btOpen, &QPushButton::clicked, this, [this] {
    RunGuarded(this, [&] {
      quMaster->Open();
      quDetail->Open();
    });
  });
  connect(btClose, &QPushButton::clicked, this, [this] {
    RunGuarded(this, [&] {
      quDetail->Close();
      quMaster->Close();
    });
  });
  // The clicked signal comes only from the button the user pressed. With toggled, the button
  // losing its check would run ApplyLinkKind a second time.
  for (QRadioButton* b : {rbSQL, rbSimpleFields, rbCalcFields})
    connect(b, &QRadioButton::clicked, this, [this] { RunGuarded(this, [&] { ApplyLinkKind(); }); });
  // Set by code too (the link kinds check and uncheck it): the option follows.
  connect(cbLocalMasterDetail, &QCheckBox::toggled, this,
          [this] { RunGuarded(this, [&] { LocalMasterDetailClicked(); }); });
  connect(cbCacheCalcFields, &QCheckBox::clicked, this,
          [this] { RunGuarded(this, [&] { CacheCalcFieldsClicked(); }); });
}

// The query and data source members are destroyed before the QWidget base deletes the child
// widgets, so grids and navigators must drop their data sources here. The detail is then closed
// and cut from dsMaster while the master still exists.
TMasterDetailFrame::~TMasterDetailFrame() {
  for (TDBGrid* g : {grMaster, grDetail}) g->SetDataSource(nullptr);
  for (TDBNavigator* n : {nvMaster, nvDetail}) n->SetDataSource(nullptr);
  quDetail->Close();
  quDetail->SetMasterSource(nullptr);
  quMaster->OnCalcFields = nullptr;
  quDetail->OnCalcFields = nullptr;
}

void TMasterDetailFrame::Initialize() {
  TDemoFrame::Initialize();
  quMaster->SetConnection(Connection());
  quDetail->SetConnection(Connection());
  // Brings SQL, link fields, check boxes and hidden columns in line with the radio button checked
  // in the constructor.
  ApplyLinkKind();
}

void TMasterDetailFrame::SetDebug(bool value) {
  quMaster->Debug = value;
  quDetail->Debug = value;
}

// Both queries stay closed while the link changes. The handlers that run in between find them
// inactive and therefore only set their options; the reopening happens once, at the end.
void TMasterDetailFrame::ApplyLinkKind() {
  bool wasOpen = quMaster->Active();
  if (wasOpen) {
    quDetail->Close();
    quMaster->Close();
  }
  // Must come before CacheCalcFieldsClicked below, which reads the enabled state.
  cbCacheCalcFields->setEnabled(rbCalcFields->isChecked());
  if (rbSQL->isChecked()) {
    quDetail->SetSQL("SELECT * FROM Emp WHERE DeptNo = :DeptNo");
    // The master's DEPTNO fills the :DeptNo parameter. The fields are named
    // so that the detail follows the master's moves; the condition they add
    // repeats the one in the text.
    quDetail->SetMasterFields("DEPTNO");
    quDetail->SetDetailFields("DEPTNO");
    // If the box was checked, this emits toggled and runs LocalMasterDetailClicked, which clears
    // the option on the already closed detail.
    cbLocalMasterDetail->setChecked(false);
    cbLocalMasterDetail->setEnabled(false);
  } else {
    quDetail->SetSQL("SELECT * FROM Emp");
    const char* link = rbCalcFields->isChecked() ? kCalculated : "DEPTNO";
    quDetail->SetMasterFields(link);
    quDetail->SetDetailFields(link);
    cbLocalMasterDetail->setEnabled(true);
    // The calculated value exists only on the client, so a server-side condition could not use it;
    // the link has to be made locally. The simple field link leaves the user's tick as it is.
    if (rbCalcFields->isChecked()) cbLocalMasterDetail->setChecked(true);
  }
  bool showCalculated = rbCalcFields->isChecked();
  grMaster->SetFieldHidden(kCalculated, !showCalculated);
  grDetail->SetFieldHidden(kCalculated, !showCalculated);
  CacheCalcFieldsClicked();
  if (wasOpen) {
    quMaster->Open();
    quDetail->Open();
  }
}

// Only the detail carries this option, so the master stays open and keeps its row.
void TMasterDetailFrame::LocalMasterDetailClicked() {
  bool wasOpen = quDetail->Active();
  quDetail->Close();
  // If an exception leaves the method before done is set, the destructor puts the box back to the
  // option's actual value. The signal blocker keeps that correction from emitting toggled and
  // entering this method again.
  struct Restore {
    TMasterDetailFrame* f;
    bool done = false;
    ~Restore() {
      if (!done) {
        QSignalBlocker block(f->cbLocalMasterDetail);
        f->cbLocalMasterDetail->setChecked(f->quDetail->Options().LocalMasterDetail);
      }
    }
  } restore{this};
  quDetail->Options().LocalMasterDetail = cbLocalMasterDetail->isChecked();
  if (wasOpen) quDetail->Open();
  restore.done = true;
}

void TMasterDetailFrame::CacheCalcFieldsClicked() {
  bool wasOpen = quMaster->Active();
  if (wasOpen) {
    quDetail->Close();
    quMaster->Close();
  }
  // A ticked but disabled box counts as off. With the tick set, switching to the SQL link turns
  // caching off, and returning to the calculated link turns it on again without a click.
  quMaster->CacheCalcFields = cbCacheCalcFields->isChecked() && cbCacheCalcFields->isEnabled();
  quDetail->CacheCalcFields = quMaster->CacheCalcFields;
  if (wasOpen) {
    quMaster->Open();
    quDetail->Open();
  }
}

}  // namespace vorn::demo
