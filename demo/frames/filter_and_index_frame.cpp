#include "demo/frames/filter_and_index_frame.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "components/ms_connection.h"
#include "demo/frames/frame_kit.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"
#include "ui/run_guarded.h"

namespace vorn::demo {

TFilterAndIndexFrame::TFilterAndIndexFrame(QWidget* parent)
    : TDemoFrame(parent),
      Query(MakeComponent<TMSQuery>()),
      Query2(MakeComponent<TMSQuery>()),
      LookupQuery(MakeComponent<TMSQuery>()),
      DataSource(MakeComponent<TDataSource>()) {
  Query->SetName("Query");
  Query->SetSQL("SELECT * FROM Emp");
  Query->Debug = true;
  Query2->SetName("Query2");
  Query2->SetSQL("SELECT * FROM Emp");
  Query2->Debug = true;
  LookupQuery->SetName("LookupQuery");
  LookupQuery->SetSQL("SELECT * FROM Dept");
  LookupQuery->AddField<TIntegerField>("DEPTNO").Required = true;
  LookupQuery->AddField<TStringField>("DNAME", fkData, 14);
  LookupQuery->AddField<TStringField>("LOC", fkData, 13);

  Query2->AddField<TIntegerField>("CALCULATED", fkCalculated);
  auto& lookup = Query2->AddField<TStringField>("LOOKUP", fkLookup, 14);
  lookup.KeyFields = "DEPTNO";
  lookup.LookupDataSet = LookupQuery.get();
  lookup.LookupKeyFields = "DEPTNO";
  lookup.LookupResultField = "DNAME";
  Query2->AddField<TIntegerField>("EMPNO").Required = true;
  Query2->AddField<TStringField>("ENAME", fkData, 10);
  Query2->AddField<TStringField>("JOB", fkData, 9);
  Query2->AddField<TIntegerField>("MGR");
  Query2->AddField<TDateTimeField>("HIREDATE");
  Query2->AddField<TFloatField>("SAL");
  Query2->AddField<TFloatField>("COMM");
  Query2->AddField<TIntegerField>("DEPTNO");
  Query2->OnCalcFields = [](TDataSet& d) {
    TField& empNo = d.FieldByName("EMPNO");
    if (empNo.IsNull())
      d.FieldByName("CALCULATED").Clear();
    else
      d.FieldByName("CALCULATED").SetAsInteger(empNo.AsInteger() * 2);
  };
  // The lookup values come from the departments, read when first needed.
  Query2->BeforeOpen = [this](TDataSet&) {
    if (!LookupQuery->Active()) LookupQuery->Open();
  };
  DataSource->SetDataSet(Query.get());

  auto* column = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* btOpen = FrameButton(this, "btOpen", "Open");
  auto* btClose = FrameButton(this, "btClose", "Close");
  top->addWidget(btOpen);
  top->addWidget(btClose);
  DBNavigator1 = new TDBNavigator(this);
  DBNavigator1->setObjectName("DBNavigator1");
  DBNavigator1->SetDataSource(DataSource.get());
  top->addWidget(DBNavigator1);
  top->addStretch();
  column->addLayout(top);

  auto* options = new QHBoxLayout;
  cbCalcFields = FrameCheckBox(this, "cbCalcFields", "Calculated/Lookup fields");
  cbCacheCalcFields = FrameCheckBox(this, "cbCacheCalcFields", "CacheCalcFields");
  cbFilter = FrameCheckBox(this, "cbFilter", "Filter");
  edFilter = new QLineEdit("DEPTNO = 10", this);
  edFilter->setObjectName("edFilter");
  cbIndex = FrameCheckBox(this, "cbIndex", "Index");
  options->addWidget(cbCalcFields);
  options->addWidget(cbCacheCalcFields);
  options->addWidget(cbFilter);
  options->addWidget(edFilter);
  options->addWidget(cbIndex);
  options->addWidget(new QLabel("IndexFieldNames =", this));
  lbIndexFieldNames = new QLabel(this);
  lbIndexFieldNames->setObjectName("lbIndexFieldNames");
  options->addWidget(lbIndexFieldNames, 1);
  column->addLayout(options);

  auto* body = new QHBoxLayout;
  lbFields = new QListWidget(this);
  lbFields->setObjectName("lbFields");
  lbFields->setSelectionMode(QAbstractItemView::MultiSelection);
  lbFields->setMaximumWidth(140);
  body->addWidget(lbFields);
  DBGrid = new TDBGrid(this);
  DBGrid->setObjectName("DBGrid");
  DBGrid->SetDataSource(DataSource.get());
  body->addWidget(DBGrid, 1);
  column->addLayout(body, 1);

  connect(btOpen, &QPushButton::clicked, this, [this] {
    RunGuarded(this, [&] {
      if (Current().Active()) return;
      lbFields->clear();
      FieldsClicked();
      ApplyFilter();
      Current().Open();
      for (int i = 0; i < Current().Fields().Count(); ++i)
        lbFields->addItem(QString::fromStdString(Current().Fields()[i].FieldName()));
    });
  });
  connect(btClose, &QPushButton::clicked, this, [this] { RunGuarded(this, [&] { Current().Close(); }); });
  connect(cbCalcFields, &QCheckBox::clicked, this, [this](bool checked) {
    RunGuarded(this, [&] {
      bool wasOpen = Current().Active();
      Current().Close();
      lbFields->clear();
      selected_.clear();
      lbIndexFieldNames->clear();
      DataSource->SetDataSet(checked ? Query2.get() : Query.get());
      if (wasOpen) {
        ApplyFilter();
        ApplyIndex();
        Current().Open();
        for (int i = 0; i < Current().Fields().Count(); ++i)
          lbFields->addItem(QString::fromStdString(Current().Fields()[i].FieldName()));
      }
    });
  });
  connect(cbFilter, &QCheckBox::clicked, this, [this] { RunGuarded(this, [&] { ApplyFilter(); }); });
  connect(edFilter, &QLineEdit::editingFinished, this, [this] { RunGuarded(this, [&] { ApplyFilter(); }); });
  connect(cbCacheCalcFields, &QCheckBox::clicked, this, [this](bool checked) {
    RunGuarded(this, [&] {
      bool wasOpen = Current().Active();
      Current().Close();
      Current().CacheCalcFields = checked;
      if (wasOpen) Current().Open();
    });
  });
  connect(cbIndex, &QCheckBox::clicked, this, [this] { RunGuarded(this, [&] { ApplyIndex(); }); });
  connect(lbFields, &QListWidget::itemSelectionChanged, this, [this] { RunGuarded(this, [&] { FieldsClicked(); }); });
}

TFilterAndIndexFrame::~TFilterAndIndexFrame() {
  DBGrid->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
  Query2->OnCalcFields = nullptr;
  Query2->BeforeOpen = nullptr;
}

void TFilterAndIndexFrame::Initialize() {
  TDemoFrame::Initialize();
  Query->SetConnection(Connection());
  Query2->SetConnection(Connection());
  LookupQuery->SetConnection(Connection());
}

void TFilterAndIndexFrame::SetDebug(bool value) {
  Query->Debug = value;
  Query2->Debug = value;
}

TMSQuery& TFilterAndIndexFrame::Current() const {
  return DataSource->DataSet() == Query2.get() ? *Query2 : *Query;
}

void TFilterAndIndexFrame::ApplyFilter() {
  Current().SetFiltered(cbFilter->isChecked());
  Current().SetFilterText(edFilter->text().toStdString());
}

void TFilterAndIndexFrame::ApplyIndex() {
  Current().SetIndexFieldNames(cbIndex->isChecked() ? lbIndexFieldNames->text().toStdString() : std::string());
}

void TFilterAndIndexFrame::FieldsClicked() {
  // Deselected (or vanished) names leave; newly selected ones join at the
  // end, so the sort follows the order of selection.
  std::vector<std::string> selectedNow;
  for (int i = 0; i < lbFields->count(); ++i) {
    std::string name = lbFields->item(i)->text().toStdString();
    if (lbFields->item(i)->isSelected()) selectedNow.push_back(name);
  }
  std::erase_if(selected_, [&](const std::string& name) {
    return std::find(selectedNow.begin(), selectedNow.end(), name) == selectedNow.end();
  });
  for (const std::string& name : selectedNow)
    if (std::find(selected_.begin(), selected_.end(), name) == selected_.end()) selected_.push_back(name);
  std::string text;
  for (const std::string& name : selected_) text += (text.empty() ? "" : ", ") + name;
  lbIndexFieldNames->setText(QString::fromStdString(text));
  ApplyIndex();
}

}  // namespace vorn::demo
