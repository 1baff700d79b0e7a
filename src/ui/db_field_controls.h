#pragma once
// The data-aware controls for one field: TDBEdit (a line edit), TDBMemo (a
// plain text editor), TDBImage (a picture from a blob field) and TDBCheckBox.
// Each holds a TFieldDataLink: it shows the current record's value, puts the
// data set into edit mode when the user changes it, and writes it back to the
// field when the record is posted (or when the editor is left). Escape in an
// edit or memo puts the field's value back.
//
// Thread: GUI thread. Every slot runs through RunGuarded.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <memory>
#include <string>

#include "platform/data/field_data_link.h"

namespace vorn {

class TDBEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  ~TDBEdit() override;
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  TFieldDataLink& Link() { return link_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 public:
  // Shows the field's current value (called by the link).
  void Show();

 private:
  TFieldDataLink link_;
  bool showing_ = false;
};

class TDBMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TDBMemo(QWidget* parent = nullptr);
  ~TDBMemo() override;
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  TFieldDataLink& Link() { return link_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 public:
  // Shows the field's current value (called by the link).
  void Show();

 private:
  TFieldDataLink link_;
  bool showing_ = false;
};

class TDBImage : public QLabel {
  Q_OBJECT
 public:
  explicit TDBImage(QWidget* parent = nullptr);
  ~TDBImage() override;
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  TFieldDataLink& Link() { return link_; }
  // Stores the picture in `bytes` (PNG, JPEG, BMP ...) into the field.
  void LoadPicture(const QByteArray& bytes);

 public:
  // Shows the field's current value (called by the link).
  void Show();

 private:
  TFieldDataLink link_;
};

class TDBCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit TDBCheckBox(QWidget* parent = nullptr);
  ~TDBCheckBox() override;
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  TFieldDataLink& Link() { return link_; }

 public:
  // Shows the field's current value (called by the link).
  void Show();

 private:
  TFieldDataLink link_;
  bool showing_ = false;
};

}  // namespace vorn
