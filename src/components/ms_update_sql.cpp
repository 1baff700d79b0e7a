/*
 * Holds, for five statement types, either a text or a borrowed object that provides one, and
 * applies them to the current row of a data set through a temporary updater. Slot maps a type to
 * an index shared by the object array and the text list. The data set and objects are watched by
 * free notification, and both setters refuse to let the served data set be its own update object.
 */
#include "components/ms_update_sql.h"

#include "components/ms_data_set_updater.h"
#include "components/ms_sql.h"
#include "components/query/ms_query.h"
#include "platform/data/db_error.h"
#include "platform/database_error.h"

namespace vorn {

TMSUpdateSQL::TMSUpdateSQL(TComponent* owner) : TComponent(owner) {}

TMSUpdateSQL::~TMSUpdateSQL() {
  if (dataSet_) dataSet_->RemoveFreeNotification(this);
  for (TComponent* object : objects_)
    if (object) object->RemoveFreeNotification(this);
}

// These numbers index objects_ and the list in SQL(), so the three must keep the same order. A
// type outside the five throws, which also guards each array access.
int TMSUpdateSQL::Slot(TStatementType type) {
  switch (type) {
    case stInsert: return 0;
    case stUpdate: return 1;
    case stDelete: return 2;
    case stLock: return 3;
    case stRefresh: return 4;
    default: throw EDatabaseError(SBadStatementType);
  }
}

void TMSUpdateSQL::SetDataSet(TCustomMSDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // SetObject makes the same check from the other side, so the order in which the two are set does
  // not matter.
  for (TComponent* object : objects_)
    if (object && object == dataSet) throw EDatabaseError(SCircularUpdateObject);
  if (dataSet_) dataSet_->RemoveFreeNotification(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->FreeNotification(this);
}

void TMSUpdateSQL::SetObject(TStatementType type, TComponent* object) {
  int slot = Slot(type);
  // Null passes both checks and empties the slot.
  if (object && !dynamic_cast<TMSSQL*>(object) && !dynamic_cast<TCustomMSDataSet*>(object))
    throw EDatabaseError(FormatDbMessage(SUpdateObjectClasses, {"TCustomMSDataSet", "TMSSQL"}));
  if (object && object == dataSet_) throw EDatabaseError(SCircularUpdateObject);
  if (objects_[slot]) objects_[slot]->RemoveFreeNotification(this);
  objects_[slot] = object;
  if (object) object->FreeNotification(this);
}

TComponent* TMSUpdateSQL::Object(TStatementType type) const { return objects_[Slot(type)]; }

const std::string& TMSUpdateSQL::SQL(TStatementType type) const {
  const std::string* texts[] = {&InsertSQL, &ModifySQL, &DeleteSQL, &LockSQL, &RefreshSQL};
  return *texts[Slot(type)];
}

std::optional<std::string> TMSUpdateSQL::TextFor(TStatementType type) const {
  if (TComponent* object = Object(type)) {
    // An object wins over this component's own text even when its SQL is empty. For a TMSSQL this
    // is the text as set, with macros not expanded.
    if (auto* sql = dynamic_cast<TMSSQL*>(object)) return sql->SQL();
    if (auto* dataSet = dynamic_cast<TCustomMSDataSet*>(object)) return dataSet->SQL();
  }
  const std::string& own = SQL(type);
  if (own.empty()) return std::nullopt;
  return own;
}

void TMSUpdateSQL::Apply(TStatementType type) {
  if (!dataSet_) throw EDatabaseError(SDataSetNotDefined);
  TMSDataSetUpdater updater(dataSet_->Service(), *dataSet_);
  updater.UpdateObject = this;
  updater.PerformSQL(type);
}

void TMSUpdateSQL::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == dataSet_) dataSet_ = nullptr;
  // There is no early exit, since one object may fill several slots; the loop variable is a
  // reference so that the array itself is cleared.
  for (TComponent*& object : objects_)
    if (object == component) object = nullptr;
}

}  // namespace vorn
