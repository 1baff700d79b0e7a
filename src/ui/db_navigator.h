#pragma once
// TDBNavigator: the buttons that move through and edit a data source's data
// set: First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh
// (object names nbFirst ... nbRefresh). Buttons are enabled as the data set's
// state allows; Delete asks "Delete record?" first unless ConfirmDelete is
// off.
//
// Thread: GUI thread. Every click runs through RunGuarded.

#include <QWidget>
#include <array>
#include <memory>

class QToolButton;

namespace vorn {

class TDataSource;
class TDataSet;

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel,
                          nbRefresh };

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const;
  bool ConfirmDelete = true;

  QToolButton* Button(TNavigateBtn button) const { return buttons_[static_cast<std::size_t>(button)]; }
  void BtnClick(TNavigateBtn button);
  void UpdateButtons();

 private:
  class Link;
  std::unique_ptr<Link> link_;
  std::array<QToolButton*, 10> buttons_{};
};

}  // namespace vorn
