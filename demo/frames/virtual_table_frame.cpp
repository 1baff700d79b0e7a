/*
 * Demonstrates a table that lives in memory and needs no connection. The constructor defines the
 * fields, opens the table and fills it before linking the data source, so the controls first see a
 * complete set of records. Buttons then append, locate, clear, load and save, and add or delete
 * extra columns counted by addedFields_. Changes reach the grid, the memo and the status bar
 * through the data source.
 */
#include "demo/frames/virtual_table_frame.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "demo/frames/frame_kit.h"
#include "ui/db_field_controls.h"
#include "ui/db_grid.h"
#include "ui/run_guarded.h"

namespace vorn::demo {

TVirtualTableFrame::TVirtualTableFrame(QWidget* parent)
    : TDemoFrame(parent), VirtualTable(MakeComponent<TVirtualTable>()), DataSource(MakeComponent<TDataSource>()) {
  VirtualTable->SetName("VirtualTable");
  VirtualTable->AddField("NUMBER", ftFloat);
  VirtualTable->AddField("STRING", ftString, 50);
  VirtualTable->AddField("DATE", ftDateTime);
  VirtualTable->AddField("MEMO", ftMemo);
  // Sets only the text; whether it applies depends on Filtered. By the usual meaning of LIKE it
  // keeps values containing the digit 1, which is 20 of the 100 filled records: 1, 10 to 19, 21,
  // 31 and so on to 91, and 100.
  VirtualTable->SetFilterText("String LIKE '%1%'");
  // The table must be open before AutoFill, which appends records.
  VirtualTable->Open();
  AutoFill();
  // Filling leaves the cursor on the last appended record, so it is moved back to the top.
  VirtualTable->First();
  DataSource->SetDataSet(VirtualTable.get());

  auto* column = new QVBoxLayout(this);
  auto* row1 = new QHBoxLayout;
  auto* btOpen = FrameButton(this, "btOpen", "Open");
  auto* btClose = FrameButton(this, "btClose", "Close");
  auto* btAutoFill = FrameButton(this, "btAutoFill", "Append 100");
  auto* btAddField = FrameButton(this, "btAddField", "Add field");
  btDelField = FrameButton(this, "btDelField", "Delete field");
  auto* btClear = FrameButton(this, "btClear", "Clear");
  auto* btSave = FrameButton(this, "btSave", "Save...");
  auto* btLoad = FrameButton(this, "btLoad", "Load...");
  for (QPushButton* b : {btOpen, btClose, btAutoFill, btAddField, btDelField, btClear, btSave, btLoad})
    row1->addWidget(b);
  row1->addStretch();
  column->addLayout(row1);
  auto* row2 = new QHBoxLayout;
  auto* btLocate = FrameButton(this, "btLocate", "Locate");
  row2->addWidget(btLocate);
  edField = LabelledEdit(this, row2, "edField", "Field", "Number");
  edValue = LabelledEdit(this, row2, "edValue", "Value", "7");
  edFilter = LabelledEdit(this, row2, "edFilter", "Filter");
  cbFiltered = FrameCheckBox(this, "cbFiltered", "Filtered");
  row2->addWidget(cbFiltered);
  column->addLayout(row2);

  DBGrid = new TDBGrid(this);
  DBGrid->setObjectName("DBGrid");
  DBGrid->SetDataSource(DataSource.get());
  column->addWidget(DBGrid, 1);
  DBMemo = new TDBMemo(this);
  DBMemo->setObjectName("DBMemo");
  DBMemo->SetDataSource(DataSource.get());
  DBMemo->SetDataField("MEMO");
  DBMemo->setMaximumHeight(80);
  column->addWidget(DBMemo);

  // Each button body runs inside RunGuarded. The body is captured by copy because it has to live
  // as long as the connection.
  auto on = [this](QPushButton* b, auto body) {
    connect(b, &QPushButton::clicked, this, [this, body] { RunGuarded(this, body); });
  };
  on(btOpen, [this] {
    VirtualTable->Open();
    // Offers the first field as the one to search in, or an empty text when the table has no
    // fields.
    edField->setText(VirtualTable->Fields().Count() > 0
                         ? QString::fromStdString(VirtualTable->Fields()[0].FieldName())
                         : QString());
  });
  on(btClose, [this] { VirtualTable->Close(); });
  on(btAutoFill, [this] { AutoFill(); });
  on(btAddField, [this] {
    // The name comes from the counter: with none added yet it is "STRING1", then "STRING2". The
    // counter rises only after AddField returns, so a failure leaves it matching the columns
    // added.
    VirtualTable->AddField("STRING" + std::to_string(addedFields_ + 1), ftString, 30, false);
    ++addedFields_;
    btDelField->setEnabled(true);
  });
  on(btDelField, [this] {
    // Columns go in reverse order of adding: with a count of 2, "STRING2" is deleted and the count
    // becomes 1. The check keeps the name from ever becoming "STRING0".
    if (addedFields_ <= 0) return;
    VirtualTable->DeleteField("STRING" + std::to_string(addedFields_));
    --addedFields_;
    btDelField->setEnabled(addedFields_ > 0);
  });
  on(btClear, [this] { VirtualTable->Clear(); });
  on(btLocate, [this] {
    // The value is passed as text whatever the field's type, with an empty option set.
    VirtualTable->Locate(edField->text().toStdString(), Variant(edValue->text().toStdString()), {});
  });
  on(btLoad, [this] {
    QString file = QFileDialog::getOpenFileName(this, QString(), DataFolder() + "/Data1",
                                                "Virtual Table Data (*.xml *.vtd);;All Files (*)");
    if (!file.isEmpty()) VirtualTable->LoadFromFile(file.toStdString(), true, true);
  });
  on(btSave, [this] {
    QFileDialog dialog(this, QString(), DataFolder() + "/Data1",
                       "XML Virtual Table Data (*.xml);;Binary Virtual Table Data (*.vtd);;All Files (*)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("xml");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    QString file = dialog.selectedFiles().front();
    // The file's suffix picks the format, not the filter chosen in the dialog. "Data1.XML" is
    // saved as XML because case is ignored, "Data1.vtd" goes to SaveToFile, and a name typed
    // without a suffix has "xml" added by the dialog.
    if (QFileInfo(file).suffix().toLower() == "xml")
      VirtualTable->SaveToXML(file.toStdString());
    else
      VirtualTable->SaveToFile(file.toStdString(), true, false);
  });
  // Qt sends editingFinished on Return and on loss of focus, so the filter is not parsed at each
  // keystroke.
  connect(edFilter, &QLineEdit::editingFinished, this,
          [this] { RunGuarded(this, [&] { VirtualTable->SetFilterText(edFilter->text().toStdString()); }); });
  connect(cbFiltered, &QCheckBox::clicked, this, [this](bool checked) {
    RunGuarded(this, [&] {
      // Puts the box back to the table's actual value on every way out, including an exception
      // from SetFiltered.
      struct Restore {
        TVirtualTableFrame* f;
        ~Restore() { f->cbFiltered->setChecked(f->VirtualTable->Filtered()); }
      } restore{this};
      VirtualTable->SetFiltered(checked);
    });
  });
  // Attached last, when the table and all controls exist.
  DataSource->OnStateChange = [this](TDataSource&) { ShowPosition(); };
  DataSource->OnDataChange = [this](TDataSource&, TField*) { ShowPosition(); };
}

TVirtualTableFrame::~TVirtualTableFrame() {
  // The handlers go first, so that detaching the controls and destroying the members cannot call
  // ShowPosition. The controls must release the data source because the QWidget base deletes them
  // only after the members are gone.
  DataSource->OnStateChange = nullptr;
  DataSource->OnDataChange = nullptr;
  DBGrid->SetDataSource(nullptr);
  DBMemo->SetDataSource(nullptr);
}

void TVirtualTableFrame::Initialize() {
  TDemoFrame::Initialize();
  edFilter->setText(QString::fromStdString(VirtualTable->Filter()));
  cbFiltered->setChecked(VirtualTable->Filtered());
  btDelField->setEnabled(false);
  addedFields_ = 0;
  ShowPosition();
}

void TVirtualTableFrame::AutoFill() {
  // A TDateTime counts days from 30 December 1899, so 1 January 1900 is 2. The whole number means
  // midnight at the start of today.
  TDateTime today = static_cast<TDateTime>(QDate(1899, 12, 30).daysTo(QDate::currentDate()));
  // Looked up once before the loop; null unless a column of that name has been added. Further
  // added columns stay unset in the new records.
  TField* extra = VirtualTable->FindField("STRING1");
  for (int n = 1; n <= 100; ++n) {
    VirtualTable->Append();
    VirtualTable->FieldByName("NUMBER").SetAsFloat(n);
    VirtualTable->FieldByName("STRING").SetAsString("Use Tavrin Pel !!! (" + std::to_string(n) + ")");
    VirtualTable->FieldByName("DATE").SetAsDateTime(today);
    VirtualTable->FieldByName("MEMO").SetAsString("Memo value (" + std::to_string(n) + ")");
    if (extra) extra->SetAsString("TVirtualTable");
    // Each record is posted before the next Append. The numbering restarts at 1 on every call, so
    // filling twice gives repeated NUMBER values.
    VirtualTable->Post();
  }
}

// A closed table shows 0 in both panels without being asked for its count or position.
void TVirtualTableFrame::ShowPosition() {
  bool active = VirtualTable->Active();
  SetStatusPanel(this, 1, QString("RecordCount:%1").arg(active ? VirtualTable->RecordCount() : 0));
  SetStatusPanel(this, 2, QString("RecordNo:%1").arg(active ? VirtualTable->RecNo() : 0));
}

// The path is built from the program's own folder, not the working directory: a program in
// /opt/demo gives /opt/demo/VirtualTable. Nothing here checks that the folder exists.
QString TVirtualTableFrame::DataFolder() const {
  return QDir(QCoreApplication::applicationDirPath()).filePath("VirtualTable");
}

}  // namespace vorn::demo
