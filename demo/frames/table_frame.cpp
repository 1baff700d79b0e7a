/*
 * Browses one server table whose name, sort order and SQL filter the user can change. The controls
 * are copied into the table component by ApplySettings, called by the state buttons before they
 * open, prepare or execute and by the event filter when an input loses focus. The combo box asks
 * the connection for table names only when its list is about to drop down, so building the frame
 * needs no connection.
 */
#include "demo/frames/table_frame.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "components/ms_connection.h"
#include "demo/frames/frame_kit.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"
#include "ui/run_guarded.h"

namespace vorn::demo {

namespace {
// A combo box that fills its list just before it drops down.
class TTableNameCombo : public QComboBox {
 public:
  // Editable, so a table name can be typed without ever fetching the list.
  TTableNameCombo(QWidget* parent, std::function<void(QComboBox&)> fill) : QComboBox(parent), fill_(std::move(fill)) {
    setEditable(true);
  }
  void showPopup() override {
    // The list drops down only if filling it succeeded; after an error the popup stays closed.
    bool filled = RunGuarded(this, [&] { fill_(*this); });
    if (filled) QComboBox::showPopup();
  }

 private:
  std::function<void(QComboBox&)> fill_;
};

QString Trimmed(const QString& text) { return text.trimmed(); }
}  // namespace

TTableFrame::TTableFrame(QWidget* parent)
    : TDemoFrame(parent), MSTable(MakeComponent<TMSTable>()), DataSource(MakeComponent<TDataSource>()) {
  MSTable->SetName("MSTable");
  MSTable->SetTableName("Emp");
  MSTable->SetOrderFields("EName");
  MSTable->Debug = true;
  DataSource->SetDataSet(MSTable.get());

  auto* column = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  AddStateButtons(this, buttons, *MSTable, [this] { ApplySettings(); }, [this] { ShowState(); });
  DBNavigator = new TDBNavigator(this);
  DBNavigator->setObjectName("DBNavigator");
  DBNavigator->SetDataSource(DataSource.get());
  buttons->addWidget(DBNavigator);
  buttons->addStretch();
  column->addLayout(buttons);

  auto* edits = new QHBoxLayout;
  auto* tableLabel = new QLabel("Table name", this);
  // The names are fetched before the combo is touched, so a failing connection leaves the old list
  // and text in place. Clearing and refilling an editable combo also changes its edit text, hence
  // the text is saved first and put back last: a typed "Emp" survives the refill.
  edTableName = new TTableNameCombo(this, [this](QComboBox& combo) {
    std::vector<std::string> names;
    Connection()->GetTableNames(names, false, false);
    QString text = combo.currentText();
    combo.clear();
    for (const std::string& name : names) combo.addItem(QString::fromStdString(name));
    combo.setEditText(text);
  });
  edTableName->setObjectName("edTableName");
  edTableName->setMinimumWidth(160);
  tableLabel->setBuddy(edTableName);
  edits->addWidget(tableLabel);
  edits->addWidget(edTableName);
  edOrderFields = LabelledEdit(this, edits, "edOrderFields", "OrderFields");
  edFilterSQL = LabelledEdit(this, edits, "edFilterSQL", "FilterSQL");
  // The filter is a condition in the server's own SQL, sent as it is typed.
  edFilterSQL->setToolTip("A WHERE condition in SQL, sent to the server as typed");
  edFilterSQL->setPlaceholderText("SQL condition, e.g. DEPTNO = 10");
  column->addLayout(edits);

  DBGrid = new TDBGrid(this);
  DBGrid->setObjectName("DBGrid");
  DBGrid->SetDataSource(DataSource.get());
  column->addWidget(DBGrid, 1);

  for (QWidget* w : {static_cast<QWidget*>(edTableName), static_cast<QWidget*>(edOrderFields),
                     static_cast<QWidget*>(edFilterSQL)})
    w->installEventFilter(this);

}

TTableFrame::~TTableFrame() {
  // The grid and navigator are children deleted by the QWidget base, after the data source and
  // table members are gone, so they must let go of the data source here.
  DBGrid->SetDataSource(nullptr);
  DBNavigator->SetDataSource(nullptr);
}

// The edits take the component's values before the user can leave them; otherwise the first
// ApplySettings would replace the table name and order with empty text.
void TTableFrame::Initialize() {
  TDemoFrame::Initialize();
  MSTable->SetConnection(Connection());
  edTableName->setEditText(QString::fromStdString(MSTable->TableName()));
  edOrderFields->setText(QString::fromStdString(MSTable->OrderFields()));
  ShowState();
}

// Applies the settings when focus leaves an input, then passes the event on so that the control
// still handles it.
bool TTableFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && watched != edTableName->view())
    RunGuarded(this, [&] { ApplySettings(); });
  return TDemoFrame::eventFilter(watched, event);
}

void TTableFrame::ApplySettings() {
  QString name = Trimmed(edTableName->currentText());
  // Names are compared without outer spaces, so " Emp " counts as "Emp" and SetTableName is called
  // only for a real change.
  if (name != Trimmed(QString::fromStdString(MSTable->TableName()))) MSTable->SetTableName(name.toStdString());
  MSTable->SetFilterSQL(edFilterSQL->text().toStdString());
  // Order fields come last: if they are rejected, table name and filter are already applied. The
  // focus goes back to the faulty edit and the caller gets the exception.
  try {
    MSTable->SetOrderFields(edOrderFields->text().toStdString());
  } catch (...) {
    edOrderFields->setFocus();
    throw;
  }
}

void TTableFrame::ShowState() { SetStatusPanel(this, 2, QString::fromStdString(DataSetStateText(*MSTable))); }

}  // namespace vorn::demo
