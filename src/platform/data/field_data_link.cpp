/*
 * Binds an edit control to one field by name, looking the field up again whenever the name, active
 * state or layout changes, and passes data set notifications on to the control's callbacks.
 */
#include "platform/data/field_data_link.h"

#include "platform/data/data_set.h"

namespace vorn {

void TFieldDataLink::SetFieldName(std::string name) {
  fieldName_ = std::move(name);
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TDataSet* ds = DataSet();
  TField* field = Active() && ds && !fieldName_.empty() ? ds->FindField(fieldName_) : nullptr;
  if (field != field_) {
    field_ = field;
    Reset();
  }
}

void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

// A null field resets the link whatever field is bound.
void TFieldDataLink::RecordChanged(TField* field) {
  if (!field || field == field_) Reset();
}

void TFieldDataLink::UpdateData() {
  if (modified_) {
    if (field_ && OnUpdateData) OnUpdateData();
    // Cleared after the callback, so an exception thrown there leaves the edit pending.
    modified_ = false;
  }
}

}  // namespace vorn
