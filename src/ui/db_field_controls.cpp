/*
 * Ties Qt widgets to a data set field through a link that each widget owns. The link's callbacks
 * run Show, which copies the field into the widget. A user's change goes the other way: it asks
 * the link for edit mode, then a text control marks the link modified and hands over its text when
 * the link asks, while a check box sets the field at once. In the memo and the check box, content
 * set from code raises the same signal as user input, so showing_ marks it.
 */
#include "ui/db_field_controls.h"

#include <QKeyEvent>
#include <QPixmap>

#include "foundation/threads/scope_guard.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "ui/run_guarded.h"

namespace vorn {
namespace {

// What a text control shows: the editing text while editing, else the display text.
QString FieldText(TFieldDataLink& link) {
  TField* f = link.Field();
  if (!f || !link.Active()) return QString();
  return QString::fromStdString(link.Editing() ? f->Text() : f->DisplayText());
}

// Wires the link's callbacks of a text control: show on change, write on update.
template <class Control, class GetText>
void WireText(Control* control, TFieldDataLink& link, GetText text) {
  // The lambdas keep a bare control pointer and a link reference; both stay valid because the link
  // is a member of that same control.
  link.OnDataChange = [control] { control->Show(); };
  link.OnActiveChange = [control] { control->Show(); };
  link.OnEditingChange = [control] { control->Show(); };
  link.OnUpdateData = [&link, text] {
    if (TField* f = link.Field()) f->SetText(text().toStdString());
  };
}

}  // namespace

// ---- TDBEdit -----------------------------------------------------------------
TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  WireText(this, link_, [this] { return text(); });
  connect(this, &QLineEdit::textEdited, this, [this] {
    RunGuarded(this, [&] {
      // Entering edit mode re-reads the field into every control: keep what
      // was typed.
      const QString typed = text();
      // With "abc" in the field and a "d" typed at the end, typed is "abcd" and cursor is 4; Edit
      // brings back "abc", so text and cursor are both restored below.
      const int cursor = cursorPosition();
      if (!link_.Edit()) {
        Show();
        return;
      }
      if (text() != typed) {
        showing_ = true;
        ScopeGuard done([this] { showing_ = false; });
        setText(typed);
        setCursorPosition(cursor);
      }
      // Escape and loss of focus act on the text only once this mark is set.
      link_.SetModified();
    });
  });
  Show();
}
// Detaches in the body, while the widget is still whole, because callbacks raised by the link run
// Show.
TDBEdit::~TDBEdit() { link_.SetDataSource(nullptr); }

void TDBEdit::Show() {
  if (showing_) return;
  showing_ = true;
  ScopeGuard done([this] { showing_ = false; });
  setText(FieldText(link_));
  TField* f = link_.Field();
  setReadOnly(!f || f->ReadOnly || link_.ReadOnly);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.Modified()) {
    RunGuarded(this, [&] { link_.Reset(); });
    selectAll();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  // Leaving the control without a change writes nothing to the field.
  if (link_.Modified()) RunGuarded(this, [&] { link_.UpdateRecord(); });
  QLineEdit::focusOutEvent(event);
}

// ---- TDBMemo -----------------------------------------------------------------
TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
  WireText(this, link_, [this] { return toPlainText(); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // setPlainText emits textChanged too, so without this test merely showing a record would ask
    // for edit mode.
    if (showing_) return;
    RunGuarded(this, [&] {
      const QString typed = toPlainText();
      const int cursor = textCursor().position();
      if (!link_.Edit()) {
        Show();
        return;
      }
      if (toPlainText() != typed) {
        showing_ = true;
        ScopeGuard done([this] { showing_ = false; });
        setPlainText(typed);
        QTextCursor c = textCursor();
        // setPlainText puts the cursor back at the start; the bound keeps the restored position
        // inside the text.
        c.setPosition(std::min(cursor, static_cast<int>(typed.size())));
        setTextCursor(c);
      }
      link_.SetModified();
    });
  });
  Show();
}
TDBMemo::~TDBMemo() { link_.SetDataSource(nullptr); }

void TDBMemo::Show() {
  if (showing_) return;
  showing_ = true;
  ScopeGuard done([this] { showing_ = false; });
  TField* f = link_.Field();
  // A memo shows the whole text, not the "(MEMO)" display text.
  setPlainText(f && link_.Active() ? QString::fromStdString(f->AsString()) : QString());
  setReadOnly(!f || f->ReadOnly || link_.ReadOnly);
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.Modified()) {
    RunGuarded(this, [&] { link_.Reset(); });
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
  if (link_.Modified()) RunGuarded(this, [&] { link_.UpdateRecord(); });
  QPlainTextEdit::focusOutEvent(event);
}

// ---- TDBImage ----------------------------------------------------------------
TDBImage::TDBImage(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  link_.OnDataChange = [this] { Show(); };
  link_.OnActiveChange = [this] { Show(); };
  Show();
}
TDBImage::~TDBImage() { link_.SetDataSource(nullptr); }

void TDBImage::Show() {
  RunGuarded(this, [&] {
    TField* f = link_.Field();
    QPixmap pixmap;
    // A null field, an inactive link or bytes that are no readable picture leave the pixmap empty,
    // which clears the label.
    if (f && link_.Active() && !f->IsNull()) {
      TBytes bytes = f->AsBytes();
      pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()));
    }
    setPixmap(pixmap);
  });
}

void TDBImage::LoadPicture(const QByteArray& bytes) {
  TField* f = link_.Field();
  // Without a field the call does nothing, whereas a refused edit throws to the caller, as no
  // RunGuarded is used here.
  if (!f) return;
  if (!link_.Edit()) throw Exception("The data set cannot be edited");
  f->SetAsBytes(TBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size()));
}

// ---- TDBCheckBox -------------------------------------------------------------
TDBCheckBox::TDBCheckBox(QWidget* parent) : QCheckBox(parent) {
  link_.OnDataChange = [this] { Show(); };
  link_.OnActiveChange = [this] { Show(); };
  connect(this, &QCheckBox::toggled, this, [this](bool on) {
    // setChecked in Show emits toggled as well; that must not write to the field.
    if (showing_) return;
    RunGuarded(this, [&] {
      TField* f = link_.Field();
      if (!f || !link_.Edit()) {
        Show();
        return;
      }
      f->SetAsBoolean(on);
    });
  });
  Show();
}
TDBCheckBox::~TDBCheckBox() { link_.SetDataSource(nullptr); }

void TDBCheckBox::Show() {
  showing_ = true;
  ScopeGuard done([this] { showing_ = false; });
  TField* f = link_.Field();
  bool on = false;
  // A null value shows as unchecked, and so does one that fails to read, since on keeps its false.
  RunGuarded(this, [&] { on = f && link_.Active() && !f->IsNull() && f->AsBoolean(); });
  setChecked(on);
}

}  // namespace vorn
