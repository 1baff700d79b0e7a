/*
 * Lets the user edit a query's SQL, fetch size and filter and see the result in a grid. Values
 * travel from the component to the controls once, in Initialize, and back through ApplySettings,
 * which runs before open, prepare and execute and whenever a watched input loses focus. The data
 * source's events keep the record position in the status bar up to date, while ShowState writes
 * the query's state beside it. Errors from user actions pass through RunGuarded, and the Filtered
 * and NonBlocking boxes are reset from the component after each click.
 */
#include "demo/frames/query_frame.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "components/ms_connection.h"
#include "demo/frames/frame_kit.h"
#include "foundation/base/exception.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"
#include "ui/run_guarded.h"

namespace vorn::demo {

namespace {
// Locale-free: "12" is twelve whatever the user's number format.
int ParseFetchRows(const std::string& text) {
  // Only spaces are trimmed: "  25 " gives b = 2 and e = 3, hence "25". A blank text has no such
  // position and becomes the empty string, which is refused below.
  std::size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
  std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  int value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text must be used up: "12a" stops at the "a" and is refused, as is a number too
  // large for int. A leading plus sign is refused too, while "-3" passes this check. The message
  // quotes the text as typed, untrimmed.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw Exception("'" + text + "' is not a valid integer value");
  return value;
}
}  // namespace

TQueryFrame::TQueryFrame(QWidget* parent)
    : TDemoFrame(parent), MSQuery(MakeComponent<TMSQuery>()), DataSource(MakeComponent<TDataSource>()) {
  MSQuery->SetName("MSQuery");
  MSQuery->SetSQL(
      "SELECT dept.DeptNo, dept.DNAME, emp.EmpNo, emp.ENAME, emp.JOB \r\n"
      "FROM dept, emp\r\n"
      "WHERE dept.DEPTNO = emp.DEPTNO");
  MSQuery->Debug = true;
  DataSource->SetDataSet(MSQuery.get());

  auto* column = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  // The buttons call ApplySettings before they open, prepare or execute, so edits still pending in
  // the controls take effect first.
  AddStateButtons(this, buttons, *MSQuery, [this] { ApplySettings(); }, [this] { ShowState(); });
  auto* btRefreshRecord = FrameButton(this, "btRefreshRecord", "RefreshRecord");
  auto* btSaveToXML = FrameButton(this, "btSaveToXML", "SaveToXML");
  for (QPushButton* b : {btRefreshRecord, btSaveToXML}) buttons->addWidget(b);
  DBNavigator = new TDBNavigator(this);
  DBNavigator->setObjectName("DBNavigator");
  DBNavigator->SetDataSource(DataSource.get());
  buttons->addWidget(DBNavigator);
  buttons->addStretch();
  column->addLayout(buttons);

  auto* options = new QHBoxLayout;
  cbRefreshBeforeEdit = FrameCheckBox(this, "cbRefreshBeforeEdit", "Refresh BeforeEdit");
  cbRefreshAfterInsert = FrameCheckBox(this, "cbRefreshAfterInsert", "Refresh AfterInsert");
  cbRefreshAfterUpdate = FrameCheckBox(this, "cbRefreshAfterUpdate", "Refresh AfterUpdate");
  cbFiltered = FrameCheckBox(this, "cbFiltered", "Filtered");
  cbNonBlocking = FrameCheckBox(this, "cbNonBlocking", "NonBlocking");
  for (QCheckBox* b : {cbRefreshBeforeEdit, cbRefreshAfterInsert, cbRefreshAfterUpdate, cbFiltered, cbNonBlocking})
    options->addWidget(b);
  options->addStretch();
  column->addLayout(options);

  auto* edits = new QHBoxLayout;
  edFetchRows = LabelledEdit(this, edits, "edFetchRows", "FetchRows");
  edFilter = LabelledEdit(this, edits, "edFilter", "Filter");
  edUpdatingTable = LabelledEdit(this, edits, "edUpdatingTable", "Updating Table");
  // Shows the table the query chose for updates; choosing another one is not offered.
  edUpdatingTable->setReadOnly(true);
  column->addLayout(edits);

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setMaximumHeight(90);
  column->addWidget(Memo);
  DBGrid = new TDBGrid(this);
  DBGrid->setObjectName("DBGrid");
  DBGrid->SetDataSource(DataSource.get());
  column->addWidget(DBGrid, 1);

  // Leaving an edit or the memo applies the settings.
  for (QWidget* w : {static_cast<QWidget*>(edFetchRows), static_cast<QWidget*>(edFilter),
                     static_cast<QWidget*>(Memo)})
    w->installEventFilter(this);

  // Wraps a body so that it runs inside RunGuarded when the signal fires. The body is copied into
  // the closure because the connection outlives this constructor.
  auto guarded = [this](auto body) { return [this, body] { RunGuarded(this, body); }; };
  connect(btRefreshRecord, &QPushButton::clicked, this, guarded([this] { MSQuery->Refresh(); }));
  // Nothing is written if the dialog is cancelled or returns no file.
  connect(btSaveToXML, &QPushButton::clicked, this, guarded([this] {
            QFileDialog dialog(this, QString(), QString(), "XML (*.xml)");
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDefaultSuffix("xml");
            dialog.setOption(QFileDialog::ReadOnly, false);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
              MSQuery->SaveToXML(dialog.selectedFiles().front().toStdString());
          }));
  // Guarded: the box always ends showing the component's actual value.
  connect(cbFiltered, &QCheckBox::clicked, this, [this](bool checked) {
    RunGuarded(this, [&] {
      // The destructor runs both on success and when SetFiltered throws, for example on a filter
      // the component rejects. Setting the check from code does not emit clicked, so this handler
      // is not entered again.
      struct Restore {
        TQueryFrame* f;
        ~Restore() { f->cbFiltered->setChecked(f->MSQuery->Filtered()); }
      } restore{this};
      MSQuery->SetFiltered(checked);
    });
  });
  connect(cbNonBlocking, &QCheckBox::clicked, this, [this](bool checked) {
    RunGuarded(this, [&] {
      struct Restore {
        TQueryFrame* f;
        ~Restore() { f->cbNonBlocking->setChecked(f->MSQuery->Options().NonBlocking); }
      } restore{this};
      // Thrown after the guard object exists, so the box falls back to the current option value
      // while the error is on its way out.
      if (MSQuery->Active()) throw Exception("NonBlocking can be changed only while the query is closed");
      MSQuery->Options().NonBlocking = checked;
    });
  });

  // Covers opens that do not come from the state buttons as well, since the event belongs to the
  // query itself.
  MSQuery->AfterOpen = [this](TDataSet&) { ShowUpdatingTable(); };
  DataSource->OnStateChange = [this](TDataSource&) { ShowPosition(); };
  DataSource->OnDataChange = [this](TDataSource&, TField*) { ShowPosition(); };
}

TQueryFrame::~TQueryFrame() {
  // The controls let go of the data source before it and the query go.
  DBGrid->SetDataSource(nullptr);
  DBNavigator->SetDataSource(nullptr);
  // The handlers capture this frame. They are cleared so that events raised while the members are
  // torn down cannot call into a half-destroyed object.
  DataSource->OnStateChange = nullptr;
  DataSource->OnDataChange = nullptr;
  MSQuery->AfterOpen = nullptr;
}

// Fills the controls from the component, so that the first ApplySettings writes back the query's
// own values and not empty ones. An empty FetchRows edit, for instance, would make ParseFetchRows
// throw.
void TQueryFrame::Initialize() {
  TDemoFrame::Initialize();
  MSQuery->SetConnection(Connection());
  edFetchRows->setText(QString::number(MSQuery->FetchRows()));
  edFilter->setText(QString::fromStdString(MSQuery->Filter()));
  cbFiltered->setChecked(MSQuery->Filtered());
  Memo->setPlainText(QString::fromStdString(MSQuery->SQL()));
}

// Watches the two edits and the memo. The event is still handed on to the base class, so the
// controls handle their loss of focus as usual.
bool TQueryFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) RunGuarded(this, [&] { ApplySettings(); });
  return TDemoFrame::eventFilter(watched, event);
}

// The order matters on failure: a bad FetchRows value throws before the filter and the SQL are
// touched. The focus returns to the faulty edit, and the rethrow leaves the message to the
// caller's error handling.
void TQueryFrame::ApplySettings() {
  try {
    MSQuery->SetFetchRows(ParseFetchRows(edFetchRows->text().toStdString()));
  } catch (...) {
    edFetchRows->setFocus();
    throw;
  }
  MSQuery->SetFilterText(edFilter->text().toStdString());
  // An unchanged text keeps the prepared statement.
  std::string text = Memo->toPlainText().toStdString();
  if (text != MSQuery->SQL()) MSQuery->SetSQL(text);
}

// Panel 2 holds the state and panel 1 the position written by ShowPosition, so neither overwrites
// the other.
void TQueryFrame::ShowState() {
  SetStatusPanel(this, 2, QString::fromStdString(DataSetStateText(*MSQuery)));
  ShowUpdatingTable();
}

void TQueryFrame::ShowUpdatingTable() {
  edUpdatingTable->setText(QString::fromStdString(MSQuery->RecordSet().UpdatingTable()));
}

// Runs on every state or data change, including those of a closed query, where the count is shown
// as 0 without asking for RecordCount. On the third of 14 rows the panel reads "Record 3 of 14".
void TQueryFrame::ShowPosition() {
  SetStatusPanel(this, 1,
                 QString("Record %1 of %2").arg(MSQuery->RecNo()).arg(MSQuery->Active() ? MSQuery->RecordCount() : 0));
}

}  // namespace vorn::demo
