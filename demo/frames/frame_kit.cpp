#include "demo/frames/frame_kit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include "components/query/ra_data_set.h"
#include "ui/run_guarded.h"

namespace vorn::demo {

QPushButton* FrameButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

QCheckBox* FrameCheckBox(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QCheckBox(caption, parent);
  b->setObjectName(name);
  return b;
}

QLineEdit* LabelledEdit(QWidget* parent, QLayout* row, const char* name, const char* caption,
                        const QString& text) {
  auto* label = new QLabel(caption, parent);
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  label->setBuddy(edit);
  row->addWidget(label);
  row->addWidget(edit);
  return edit;
}

namespace {
QLabel* Panel(QWidget* frame, int index) {
  QWidget* top = frame->window();
  if (!top || top == frame) return nullptr;
  return top->findChild<QLabel*>(QString("StatusPanel%1").arg(index));
}
}  // namespace

void SetStatusPanel(QWidget* frame, int index, const QString& text) {
  if (QLabel* panel = Panel(frame, index)) panel->setText(text);
}

QString StatusPanel(QWidget* frame, int index) {
  QLabel* panel = Panel(frame, index);
  return panel ? panel->text() : QString();
}

void AddStateButtons(QWidget* frame, QLayout* row, TCustomRADataSet& dataSet, std::function<void()> applySettings,
                     std::function<void()> showState) {
  auto wire = [&](const char* name, const char* caption, bool apply, std::function<void()> action) {
    QPushButton* button = FrameButton(frame, name, caption);
    row->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, frame, [=] {
      RunGuarded(frame, [&] {
        struct ShowAfter {
          const std::function<void()>& show;
          ~ShowAfter() { show(); }
        } after{showState};
        if (apply) applySettings();
        action();
      });
    });
  };
  TCustomRADataSet* d = &dataSet;
  wire("btOpen", "Open", true, [d] { d->Open(); });
  wire("btClose", "Close", false, [d] { d->Close(); });
  wire("btPrepare", "Prepare", true, [d] { d->Prepare(); });
  wire("btUnPrepare", "UnPrepare", false, [d] { d->Unprepare(); });
  wire("btExecute", "Execute", true, [d] { d->Execute(); });
}

std::string DataSetStateText(TCustomRADataSet& dataSet) {
  std::string text;
  auto add = [&](const char* word) {
    if (!text.empty()) text += ", ";
    text += word;
  };
  if (dataSet.IsPrepared()) {
    add("Prepared");
    // The field definitions are known once a prepared statement returns rows.
    if (dataSet.RecordSet().Fields().Count() > 0) add("IsQuery");
  }
  add(dataSet.Active() ? "Active" : "Inactive");
  return text;
}

}  // namespace vorn::demo
