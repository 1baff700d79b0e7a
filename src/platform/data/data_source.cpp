/*
 * Relays a data set's state and data events to the links attached to a source, and turns them into
 * hook calls on each link. A data set calls the source's DataEvent; the source updates its own
 * state, passes the event through NotifyLinks, then fires its own handlers. Each link keeps active
 * and editing flags derived from the source and the data set, and calls a hook only when a flag
 * flips. Edit requests travel the other way, from link to source to data set.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/data_set.h"

namespace vorn {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  BeforeDestruction();
  for (TDataLink* link : links_)
    if (link) link->SourceGone();
  links_.clear();
  if (dataSet_) dataSet_->RemoveDataSource(this);
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == dataSet_) {
    dataSet_->RemoveDataSource(this);
    dataSet_ = nullptr;
    UpdateState();
  }
  TComponent::Notification(component, operation);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) {
    dataSet_->RemoveDataSource(this);
    RemoveFreeNotification(dataSet_);
  }
  dataSet_ = dataSet;
  if (dataSet_) {
    dataSet_->AddDataSource(this);
    FreeNotification(dataSet_);
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (AutoEdit && dataSet_ && state_ == dsBrowse) dataSet_->Edit();
}

// A disabled source counts as dsInactive whatever its data set does: with the data set in
// dsBrowse, disabling takes the state from dsBrowse to dsInactive, links are updated, then
// OnStateChange fires. Links are updated even when the state is unchanged, because their editing
// flag also depends on the data set itself.
void TDataSource::UpdateState() {
  const TDataSetState state = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
  const bool changed = state != state_;
  state_ = state;
  for (std::size_t i = 0; i < links_.size(); ++i)
    if (TDataLink* link = links_[i]) link->UpdateActive();
  if (changed && OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int distance) {
  if (event == deUpdateState) {
    UpdateState();
    NotifyLinks(event, field, distance);
    return;
  }
  // State updates are handled above, so they get through even here; other events stop while the
  // source is inactive.
  if (state_ == dsInactive) return;
  NotifyLinks(event, field, distance);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, TField* field, int distance) {
  // A link may leave (or be destroyed) while it handles the event: leaving
  // clears its slot, and the list is compacted once no event is being sent.
  ++sending_;
  try {
    // The size is read again on each pass, so a link added by a handler also receives this event.
    for (std::size_t i = 0; i < links_.size(); ++i)
      if (TDataLink* link = links_[i]) link->DataEvent(event, field, distance);
  } catch (...) {
    // Without this the count would stay above zero and cleared slots would never be compacted.
    EndSending();
    throw;
  }
  EndSending();
}

void TDataSource::EndSending() {
  // Sends can nest: an inner one takes the count from 2 to 1 and leaves the slots alone, since the
  // outer loop still indexes them.
  if (--sending_ == 0 && linksChanged_) {
    std::erase(links_, static_cast<TDataLink*>(nullptr));
    linksChanged_ = false;
  }
}

void TDataSource::AddLink(TDataLink* link) {
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
  if (sending_ == 0) {
    std::erase(links_, link);
    return;
  }
  for (TDataLink*& slot : links_)
    if (slot == link) slot = nullptr;
  linksChanged_ = true;
}

// ---- TDataLink ------------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (dataSource_) dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_) dataSource_->RemoveLink(this);
  dataSource_ = source;
  if (dataSource_) dataSource_->AddLink(this);
  UpdateActive();
}

TDataSet* TDataLink::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  // An insert into an empty data set counts as 1, because IsEmpty is false in dsInsert.
  return ds && active_ && !ds->IsEmpty() ? 1 : 0;
}

void TDataLink::UpdateActive() {
  const bool active = dataSource_ && dataSource_->State() != dsInactive;
  if (active != active_) {
    // Stored before the hook runs, so a nested call sees no change and does not repeat it.
    active_ = active;
    ActiveChanged();
  }
  UpdateEditing();
}

void TDataLink::UpdateEditing() {
  TDataSet* ds = DataSet();
  const bool editing = active_ && ds && !ReadOnly &&
                       (ds->State() == dsEdit || ds->State() == dsInsert || ds->State() == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

bool TDataLink::Edit() {
  if (!ReadOnly && dataSource_) dataSource_->Edit();
  // The answer is the link's flag, not the request's outcome: it is true if editing was already
  // under way, and false for a read-only link.
  return editing_;
}

void TDataLink::UpdateRecord() {
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int distance) {
  switch (event) {
    case deUpdateState:
      UpdateActive();
      break;
    case deFieldChange:
      RecordChanged(field);
      break;
    case deRecordChange:
      RecordChanged(nullptr);
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled(distance);
      break;
    case deLayoutChange:
    case deFieldListChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      // Drops a deUpdateRecord that arrives while UpdateData is still running, which would
      // otherwise recurse.
      if (!updating_) UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(field);
      break;
    default:
      break;
  }
}

}  // namespace vorn
