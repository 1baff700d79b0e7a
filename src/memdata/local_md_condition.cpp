/*
 * Ties a detail store to its master through paired link fields. SetLinks resolves the pairs,
 * Capture copies the master's current values into a key buffer laid out as a detail record, and
 * Accepts compares a detail record with that key field by field. The variants kept in the pairs
 * serve change detection, while the key serves the comparison.
 */
#include "memdata/local_md_condition.h"

#include <cstring>

#include "foundation/base/exception.h"
#include "memdata/field_compare.h"

namespace vorn {
TLocalMDCondition::~TLocalMDCondition() { FreeKey(); }

void TLocalMDCondition::FreeKey() {
  // The field values inside the key are released first, while the buffer that holds them still
  // exists.
  if (!key_) return;
  detail_->FreeComplexFields(key_, true);
  detail_->FreeRecordBuffer(key_);
  key_ = nullptr;
}

void TLocalMDCondition::ClearLinks() {
  FreeKey();
  pairs_.clear();
  master_ = detail_ = nullptr;
  captured_ = false;
  masterEmpty_ = false;
}

void TLocalMDCondition::SetLinks(TData& master, std::string_view masterFields, TData& detail,
                                 std::string_view detailFields) {
  // Both lists are resolved and paired before ClearLinks runs, so an unknown name or a length
  // mismatch throws with the old links still in place.
  const auto masterList = FieldsByNames(master, masterFields);
  const auto detailList = FieldsByNames(detail, detailFields);
  if (masterList.size() != detailList.size())
    throw Exception("Master and detail field lists differ in length");
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < masterList.size(); ++i) pairs.push_back({masterList[i], detailList[i], {}});
  ClearLinks();
  master_ = &master;
  detail_ = &detail;
  pairs_ = std::move(pairs);
}

bool TLocalMDCondition::Capture(TConstRecordBuffer masterRecord) {
  if (pairs_.empty()) return false;
  bool changed = !captured_;
  if (!masterRecord) {
    changed = changed || !masterEmpty_;
    masterEmpty_ = true;
    captured_ = true;
    return changed;
  }
  // Coming back from an empty master counts as a change even when the values equal those captured
  // before it.
  if (masterEmpty_) changed = true;
  masterEmpty_ = false;
  if (!key_) {
    key_ = detail_->AllocRecordBuffer();
    detail_->InitRecordBuffer(key_);
  }
  for (Pair& p : pairs_) {
    Variant v = master_->GetFieldAsVariant(*p.master, const_cast<TRecordBuffer>(masterRecord));
    // The variant type is compared too, so an equal value of another type is also reported as a
    // change.
    if (!captured_ || v.IsNull() != p.value.IsNull() || !(v == p.value) ||
        v.VarType() != p.value.VarType())
      changed = true;
    const bool sameForm = p.master->DataType() == p.detail->DataType() && !p.master->IsComplex() &&
                          !p.detail->IsComplex() &&
                          (p.master->DataType() != dtBytes || p.master->Length == p.detail->Length) &&
                          p.master->Size == p.detail->Size;
    if (v.IsNull()) {
      detail_->SetFieldNull(*p.detail, key_, true);
    } else if (sameForm) {
      // The stored bytes as they are (length prefix included), no conversion.
      std::memcpy(key_ + p.detail->Offset, masterRecord + p.master->Offset,
                  static_cast<std::size_t>(p.master->Size));
      detail_->SetFieldNull(*p.detail, key_, false);
    } else {
      detail_->SetFieldAsVariant(*p.detail, key_, v, true);
    }
    p.value = std::move(v);
  }
  captured_ = true;
  return changed;
}

bool TLocalMDCondition::Accepts(TConstRecordBuffer detailRecord) {
  if (pairs_.empty()) return true;
  if (masterEmpty_) return false;
  if (!key_) return true;  // nothing captured yet
  for (const Pair& p : pairs_) {
    const bool keyNull = FieldIsNull(*detail_, *p.detail, key_);
    const bool valueNull = FieldIsNull(*detail_, *p.detail, detailRecord);
    // A null matches just another null: null against 5 rejects the record, null against null goes
    // on to the next pair.
    if (keyNull || valueNull) {
      if (keyNull && valueNull) continue;
      return false;
    }
    if (CompareFieldValues(*detail_, *p.detail, detailRecord, key_, 0) != 0) return false;
  }
  return true;
}

}  // namespace vorn
