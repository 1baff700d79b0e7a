#pragma once
// TDataSource connects a data set with the controls and detail data sets that
// follow it; TDataLink is what such a follower holds to be told about the
// data set's events. TDetailDataLink is the link a detail data set holds to
// its master's source.
//
// Dispatch of data events to a link: deFieldChange -> RecordChanged(field);
// deRecordChange -> RecordChanged(nullptr); deDataSetChange -> DataSetChanged;
// deDataSetScroll -> DataSetScrolled; deLayoutChange, deFieldListChange ->
// LayoutChanged; deUpdateRecord -> UpdateData; deUpdateState ->
// ActiveChanged / EditingChanged; deCheckBrowseMode -> CheckBrowseMode.
// The data source's OnDataChange fires for field, record, dataset and scroll
// events; OnStateChange for state changes.
//
// Ownership: a data source refers to its data set (cleared when the data set
// is destroyed); a link refers to its data source (cleared when the source is
// destroyed) and leaves it when destroyed itself.
// Thread: the owner thread of the data set.

#include <functional>
#include <vector>

#include "platform/component.h"
#include "platform/data/db_types.h"

namespace vorn {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool AutoEdit = true;
  // The data set's state, dsInactive without a data set or while disabled.
  TDataSetState State() const { return state_; }
  // Puts the data set into edit mode when AutoEdit allows.
  void Edit();

  std::function<void(TDataSource& sender)> OnStateChange;
  std::function<void(TDataSource& sender, TField* field)> OnDataChange;
  std::function<void(TDataSource& sender)> OnUpdateData;

  // For TDataSet and TDataLink.
  void DataEvent(TDataEvent event, TField* field, int distance = 0);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  // May hold empty slots while an event is being sent.
  const std::vector<TDataLink*>& Links() const { return links_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void NotifyLinks(TDataEvent event, TField* field, int distance);
  void EndSending();
  void UpdateState();

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
  // Links added or removed while an event is being sent.
  int sending_ = 0;
  bool linksChanged_ = false;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The data set is open and the source enabled.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly = false;
  int ActiveRecord() const { return 0; }
  int BufferCount() const { return 1; }
  int RecordCount() const;
  // Puts the data set into edit mode (through the source's AutoEdit); true
  // when it is editing afterwards.
  bool Edit();
  void UpdateRecord();

  // For TDataSource.
  void DataEvent(TDataEvent event, TField* field, int distance = 0);
  void SourceGone() { dataSource_ = nullptr; UpdateActive(); }
  void UpdateActive();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  void UpdateEditing();

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

// The link of a detail data set to its master's source.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

}  // namespace vorn
