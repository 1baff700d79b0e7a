/*
 * Builds a row of tool buttons and keeps them enabled or disabled in step with a data set. A click
 * goes through RunGuarded to BtnClick, which calls the matching data set method and does not touch
 * the buttons itself; they change when the data link reports the new state and UpdateButtons works
 * them all out again.
 */
#include "ui/db_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "ui/db_grid.h"
#include "ui/run_guarded.h"
#include "ui/ui_services.h"

namespace vorn {

// Every event handled here leads to the same full recalculation. Changes of a field's value are
// not handled, as no button depends on them.
class TDBNavigator::Link : public TDataLink {
 public:
  explicit Link(TDBNavigator& navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }
  void DataSetScrolled(int) override { navigator_.UpdateButtons(); }

 private:
  TDBNavigator& navigator_;
};

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<Link>(*this)) {
  setObjectName("DBNavigator");
  struct Spec {
    const char *name, *text, *hint;
  };
  // The order has to match TNavigateBtn, because the loop casts the index to the enum and Button()
  // looks up by the same number: index 5 is both "nbDelete" and TNavigateBtn::nbDelete.
  static const Spec kSpecs[] = {
      {"nbFirst", "|<", "First record"}, {"nbPrior", "<", "Prior record"},   {"nbNext", ">", "Next record"},
      {"nbLast", ">|", "Last record"},   {"nbInsert", "+", "Insert record"}, {"nbDelete", "-", "Delete record"},
      {"nbEdit", "^", "Edit record"},    {"nbPost", "\u2713", "Post edit"},  {"nbCancel", "x", "Cancel edit"},
      {"nbRefresh", "\u21bb", "Refresh data"}};
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    auto* b = new QToolButton(this);
    b->setObjectName(kSpecs[i].name);
    b->setText(QString::fromUtf8(kSpecs[i].text));
    b->setToolTip(kSpecs[i].hint);
    b->setMinimumWidth(26);
    auto which = static_cast<TNavigateBtn>(i);
    connect(b, &QToolButton::clicked, this, [this, which] { RunGuarded(this, [&] { BtnClick(which); }); });
    layout->addWidget(b);
    buttons_[i] = b;
  }
  UpdateButtons();
}

// Detaches while the buttons still exist: they are child widgets, deleted later by QWidget's
// destructor, so an UpdateButtons call caused by this line still finds them.
TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSet* ds = link_->DataSet();
  if (!ds || !link_->Active()) return;
  switch (button) {
    case TNavigateBtn::nbFirst: ds->First(); break;
    case TNavigateBtn::nbPrior: ds->Prior(); break;
    case TNavigateBtn::nbNext: ds->Next(); break;
    case TNavigateBtn::nbLast: ds->Last(); break;
    case TNavigateBtn::nbInsert: ds->Insert(); break;
    case TNavigateBtn::nbDelete:
      if (!ConfirmDelete || UiServices().ConfirmYesNo(this, SDeleteRecordQuestion)) ds->Delete();
      break;
    case TNavigateBtn::nbEdit: ds->Edit(); break;
    case TNavigateBtn::nbPost: ds->Post(); break;
    case TNavigateBtn::nbCancel: ds->Cancel(); break;
    case TNavigateBtn::nbRefresh: ds->Refresh(); break;
  }
}

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = link_->DataSet();
  // False for a null data set, and the conditions below test it first, so ds is not dereferenced
  // when there is none.
  const bool active = ds && link_->Active();
  const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
  const bool canModify = active && !link_->ReadOnly && ds->CanModify();
  // Moving is off during an edit, so it has to be posted or cancelled first. When browsing with
  // Bof true and Eof false, First and Prior are off while Next and Last are on.
  const bool up = active && !editing && !ds->Bof();
  const bool down = active && !editing && !ds->Eof();
  auto set = [&](TNavigateBtn b, bool on) { Button(b)->setEnabled(on); };
  set(TNavigateBtn::nbFirst, up);
  set(TNavigateBtn::nbPrior, up);
  set(TNavigateBtn::nbNext, down);
  set(TNavigateBtn::nbLast, down);
  set(TNavigateBtn::nbInsert, canModify);
  set(TNavigateBtn::nbDelete, canModify && !ds->IsEmpty());
  set(TNavigateBtn::nbEdit, canModify && !editing && !ds->IsEmpty());
  set(TNavigateBtn::nbPost, canModify && editing);
  set(TNavigateBtn::nbCancel, canModify && editing);
  set(TNavigateBtn::nbRefresh, active && !editing);
}

}  // namespace vorn
