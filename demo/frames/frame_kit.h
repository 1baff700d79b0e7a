#pragma once
// Small helpers the demo frames share: named buttons, check boxes and
// labelled edits, the main window's status-bar panels, and the state line
// of a query-like data set.
//
// Thread: GUI thread.

#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vorn {
class TCustomRADataSet;
}

namespace vorn::demo {

QPushButton* FrameButton(QWidget* parent, const char* name, const char* caption);
QCheckBox* FrameCheckBox(QWidget* parent, const char* name, const char* caption);
// A line edit named `name`; its caption label goes into `row` before it.
QLineEdit* LabelledEdit(QWidget* parent, QLayout* row, const char* name, const char* caption,
                        const QString& text = QString());

// Writes `text` into panel `index` of the main window's status bar (nothing
// when the frame is not inside the shell).
void SetStatusPanel(QWidget* frame, int index, const QString& text);
QString StatusPanel(QWidget* frame, int index);

// Adds the buttons "Open", "Close", "Prepare", "UnPrepare" and "Execute" to
// `row` and wires them to `dataSet`: open, prepare and execute apply the
// settings first; after each, also on failure, the state is shown. Errors go
// to the user.
void AddStateButtons(QWidget* frame, QLayout* row, TCustomRADataSet& dataSet, std::function<void()> applySettings,
                     std::function<void()> showState);

// "Prepared", "IsQuery", "Active"/"Inactive" joined by ", ".
std::string DataSetStateText(TCustomRADataSet& dataSet);

}  // namespace vorn::demo
