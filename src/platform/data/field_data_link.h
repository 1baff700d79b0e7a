#pragma once
// TFieldDataLink: the link an edit control holds to one field of a data set
// (data fields, calculated, lookup and aggregate fields alike).
// Thread: the owner thread of the data set.

#include <functional>
#include <string>

#include "platform/data/data_source.h"

namespace vorn {

class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string name);
  // The bound field; nullptr while inactive or when the name is not found.
  TField* Field() const { return field_; }
  // The control changed its text since the last reset.
  bool Modified() const { return modified_; }
  void SetModified() { modified_ = true; }
  // Re-reads the value into the control.
  void Reset();

  std::function<void()> OnDataChange;
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();

  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

}  // namespace vorn
