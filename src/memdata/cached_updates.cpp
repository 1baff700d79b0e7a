// Cached updates of the record store: record states, the cache list of
// changed records with their rollback and restore copies, and the apply,
// commit, cancel, revert and restore steps.

#include <cstring>

#include "foundation/base/exception.h"
#include "memdata/blob.h"
#include "memdata/compressed_blob.h"
#include "memdata/mem_data.h"

namespace vorn {

namespace {
constexpr std::uint8_t kApplied = 4;   // uaApplied
constexpr std::uint8_t kSkip = 2;      // uaSkip
constexpr std::uint8_t kRetry = 3;     // uaRetry
constexpr std::uint8_t kDeferred = 6;  // part of an open batch
}  // namespace

// ---- the cache list ---------------------------------------------------------------------

TCacheItem* TMemData::FindCacheItem(const TRowItemHeader* item) const {
  for (TCacheItem* e = list_->CacheHead; e; e = e->Next)
    if (e->Item == item) return e;
  return nullptr;
}

TCacheItem* TMemData::AddCacheItem(TRowItemHeader* item) {
  auto* entry = new TCacheItem;
  entry->Item = item;
  if (list_->CacheTail) list_->CacheTail->Next = entry;
  else list_->CacheHead = entry;
  list_->CacheTail = entry;
  return entry;
}

void TMemData::RemoveCacheItem(TCacheItem* entry) {
  TCacheItem* prev = nullptr;
  for (TCacheItem* e = list_->CacheHead; e; prev = e, e = e->Next) {
    if (e != entry) continue;
    if (prev) prev->Next = e->Next;
    else list_->CacheHead = e->Next;
    if (list_->CacheTail == e) list_->CacheTail = prev;
    e->Next = nullptr;
    ++cacheVersion_;
    return;
  }
}

void TMemData::FreeCacheItem(TCacheItem* entry) {
  if (entry->RestoreItem) FreeItemWithValues(entry->RestoreItem);
  delete entry;
}

void TMemData::FreeCache() {
  TCacheItem* e = list_->CacheHead;
  list_->CacheHead = list_->CacheTail = nullptr;
  while (e) {
    TCacheItem* next = e->Next;
    FreeCacheItem(e);
    e = next;
  }
  ++cacheVersion_;
}

int TMemData::CacheCount() const {
  int n = 0;
  for (TCacheItem* e = list_->CacheHead; e; e = e->Next) ++n;
  return n;
}

TRowItemHeader* TMemData::CopyItem(const TRowItemHeader* source) {
  TRowItemHeader* copy = list_->Blocks.AllocItem();
  copy->Prev = copy->Next = copy->Rollback = nullptr;
  copy->Status = isUnchanged;
  copy->ApplyResult = arNoResult;
  copy->Order = copy->SavedOrder = 0;
  copy->Visibility = vsHidden;
  std::memcpy(copy->Record(), source->Record(), static_cast<std::size_t>(recordSize_));
  if (hasComplexFields_) AddRefComplexFields(copy->Record(), false);
  return copy;
}

void TMemData::FreeItemWithValues(TRowItemHeader* item) {
  if (hasComplexFields_) FreeComplexFields(item->Record(), true);
  list_->Blocks.FreeItem(item);
}

// ---- settings and queries -------------------------------------------------------------------

void TMemData::SetCachedUpdates(bool value) {
  if (CachedUpdates == value) return;
  if (!value && active_) CancelUpdates();
  CachedUpdates = value;
  FilterItemTypes = 0x07;
  if (active_) FilterUpdated();
}

void TMemData::SetOldNewBuffers(TRecordBuffer oldRecord, TRecordBuffer newRecord) {
  oldRecord_ = oldRecord;
  newRecord_ = newRecord;
}

bool TMemData::UpdatesPending() const {
  for (TCacheItem* e = list_->CacheHead; e; e = e->Next)
    if (e->Item->ApplyResult != kApplied) return true;
  return false;
}

bool TMemData::HasPendingModifiedOrDeleted() const {
  for (TCacheItem* e = list_->CacheHead; e; e = e->Next)
    if (e->Item->ApplyResult != kApplied && (e->Item->Status == isModified || e->Item->Status == isDeleted))
      return true;
  return false;
}

TRecordBuffer TMemData::OldRecord() {
  CheckCurrent();
  if (!current_) return nullptr;
  return current_->Rollback ? current_->Rollback->Record() : current_->Record();
}

// ---- changes in cached-updates mode ------------------------------------------------------------

void TMemData::CachedUpdateRecord(TRowItemHeader* item) {
  if (item->Status == isUnchanged) AddCacheItem(item);
  const bool pendingInsert = item->Status == isInserted && item->ApplyResult != kApplied;
  if (!pendingInsert) {
    item->Status = isModified;
    if (!item->Rollback) {
      item->Rollback = CopyItem(item);
      // A blob changed while editing still holds its previous value as its
      // own rollback copy: that value is the record's old one.
      if (hasBlobFields_) {
        for (const auto& f : *fields_) {
          if (!f->IsBlob() || f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
          auto* blob = static_cast<TBlob*>(GetSharedObject(*f, item->Record()));
          auto* saved = static_cast<TBlob*>(GetSharedObject(*f, item->Rollback->Record()));
          if (!blob || blob != saved || !blob->HasRollback()) continue;
          blob->SetUseRollback(true);
          const std::string previous = blob->AsBytes();
          blob->SetUseRollback(false);
          auto* copy = new TCompressedBlob(blob->IsUnicode(), false, CompressBlobs);
          copy->SetAsBytes(previous);
          // The rollback's reference on the shared blob goes to the copy.
          std::byte* slot = item->Rollback->Record() + f->DataOffset;
          void* handle = copy;
          std::memcpy(slot, &handle, sizeof handle);
          blob->Release();
          blob->Commit();
        }
      }
    }
  }
  item->ApplyResult = arNoResult;
}

void TMemData::MoveToNeighbour(TRowItemHeader* next, TRowItemHeader* prev) {
  TRowItemHeader* target = next;
  while (target && !IsItemVisible(target)) target = target->Next;
  if (!target) {
    target = prev;
    while (target && !IsItemVisible(target)) target = target->Prev;
  }
  if (target) {
    SetCurrent(target);
  } else {
    current_ = nullptr;
    bof_ = eof_ = true;
  }
}

void TMemData::CachedDeleteRecord(TRowItemHeader* item) {
  if (item->Status == isDeleted) return;
  const bool visible = IsItemVisible(item);
  if (item->Status == isUnchanged) {
    AddCacheItem(item);
  } else if (item->Status == isModified && item->Rollback) {
    // The deletion is of the record as the source has it: its old values.
    if (hasComplexFields_) FreeComplexFields(item->Record(), true);
    std::memcpy(item->Record(), item->Rollback->Record(), static_cast<std::size_t>(recordSize_));
    list_->Blocks.FreeItem(item->Rollback);  // its references moved to the item
    item->Rollback = nullptr;
  }
  item->Status = isDeleted;
  item->ApplyResult = arNoResult;
  item->Visibility = vsUnknown;
  TRowItemHeader* prev = item->Prev;
  TRowItemHeader* next = item->Next;
  if (visible && !IsItemVisible(item)) {
    --list_->RecordCount;
    item->Order = 0;
    RenumberAfterRemoval(prev, next);
    MoveToNeighbour(next, prev);
  } else {
    DiscardCache();
  }
  if (OnCacheChanged) OnCacheChanged();
}

// ---- apply ---------------------------------------------------------------------------------------

void TMemData::ApplyUpdates(std::uint8_t kinds) {
  if (!CachedUpdates || !active_) return;
  struct Processing {
    TMemData& store;
    std::uint64_t generation;
    ~Processing() {
      if (store.resetGeneration_ == generation) store.processingCache_ = false;
    }
  } processing{*this, resetGeneration_};
  processingCache_ = true;
  const std::uint64_t generation = resetGeneration_;
  const std::uint32_t pass = ++applyPass_;
  std::vector<TCacheItem*> batch;
  bool moved = false;

  auto lastOfStatus = [&](TCacheItem* entry) {
    for (TCacheItem* e = entry->Next; e; e = e->Next)
      if (e->Item->Status == entry->Item->Status && e->Item->ApplyResult != kApplied) return false;
    return true;
  };
  auto inList = [&](TCacheItem* entry) {
    for (TCacheItem* e = list_->CacheHead; e; e = e->Next)
      if (e == entry) return true;
    return false;
  };
  // The next entry to look at: the one after `entry` while the list is as
  // it was, else the first one this pass has not handled.
  auto nextAfter = [&](TCacheItem* entry, std::uint32_t version) -> TCacheItem* {
    if (version == cacheVersion_ && entry) return entry->Next;
    for (TCacheItem* e = list_->CacheHead; e; e = e->Next)
      if (e->Pass != pass) return e;
    return nullptr;
  };

  TCacheItem* entry = list_->CacheHead;
  while (entry) {
    TRowItemHeader* item = entry->Item;
    if (item->ApplyResult == kApplied) {
      entry = entry->Next;
      continue;
    }
    int kind;
    switch (item->Status) {
      case isModified: kind = 0; break;
      case isInserted: kind = 1; break;
      case isDeleted: kind = 2; break;
      default: throw EAssertionFailed("Unchanged record in the update cache");
    }
    if ((kinds & (1u << kind)) == 0) {
      entry->Pass = pass;
      entry = entry->Next;
      continue;
    }
    SetCurrent(item);
    const std::size_t size = static_cast<std::size_t>(recordSize_);
    if (newRecord_) std::memcpy(newRecord_, item->Record(), size);
    if (oldRecord_)
      std::memcpy(oldRecord_, item->Rollback ? item->Rollback->Record() : item->Record(), size);
    const std::uint32_t version = cacheVersion_;
    const bool last = lastOfStatus(entry);
    const int result = OnApplyRecord ? OnApplyRecord(kind, last) : kApplied;
    // A handler closed or cleared the store: the entries are gone.
    if (resetGeneration_ != generation) return;
    if (version != cacheVersion_ && !inList(entry)) {
      // A handler reverted or removed this record's entry.
      entry = nextAfter(nullptr, version);
      continue;
    }
    entry->Pass = pass;
    if (result == kRetry) {
      if (!batch.empty()) {
        entry = batch.front();
        for (TCacheItem* e : batch) e->Pass = 0;
        batch.clear();
      }
      entry->Pass = 0;
      continue;
    }
    // Values the updater wrote (a refresh from the source) go back into the
    // item; the lent references come back with them.
    const bool copyBack = item->Status == isInserted || (item->Status == isModified && result != kSkip);
    if (copyBack && newRecord_) {
      std::memcpy(item->Record(), newRecord_, size);
      item->Visibility = vsUnknown;
      moved = true;
    }
    if (item->Status == isModified && result != kSkip && item->Rollback) {
      if (!entry->RestoreItem) entry->RestoreItem = CopyItem(item->Rollback);
      if (hasComplexFields_) FreeComplexFields(item->Rollback->Record(), true);
      std::memcpy(item->Rollback->Record(), item->Record(), size);
      if (hasComplexFields_) AddRefComplexFields(item->Rollback->Record(), false);
    }
    item->ApplyResult = static_cast<std::uint8_t>(result);
    if (result == kDeferred) {
      batch.push_back(entry);
    } else {
      for (TCacheItem* e : batch)
        if (inList(e)) e->Item->ApplyResult = static_cast<std::uint8_t>(result);
      batch.clear();
    }
    entry = nextAfter(entry, version);
  }
  if (OnAfterApplyUpdates) OnAfterApplyUpdates();
  if (resetGeneration_ != generation) return;
  if (moved) RenumberItems(nullptr, TRenumberKind::Full);
  if (OnCacheApplied) OnCacheApplied();
}

// ---- commit, cancel, revert, restore ----------------------------------------------------------------

void TMemData::CommitUpdates() {
  if (!CachedUpdates) return;
  const std::uint64_t generation = resetGeneration_;
  if (UpdatesPending()) ApplyUpdates(0x07);
  if (resetGeneration_ != generation) return;
  TCacheItem* e = list_->CacheHead;
  bool any = false;
  while (e) {
    TCacheItem* next = e->Next;
    TRowItemHeader* item = e->Item;
    if (item->ApplyResult == kApplied) {
      RemoveCacheItem(e);
      if (item->Rollback) {
        FreeItemWithValues(item->Rollback);
        item->Rollback = nullptr;
      }
      if (item->Status == isDeleted) {
        if (current_ == item) current_ = nullptr;
        FreeComplexFields(item->Record(), true);
        RemoveItem(item);
      } else {
        item->Status = isUnchanged;
        item->ApplyResult = arNoResult;
        item->Visibility = vsUnknown;
      }
      FreeCacheItem(e);
      any = true;
    }
    e = next;
  }
  if (any) RenumberItems(nullptr, TRenumberKind::Full);
}

void TMemData::RevertItem(TRowItemHeader* item) {
  switch (item->Status) {
    case isModified:
      if (item->Rollback) {
        if (hasComplexFields_) FreeComplexFields(item->Record(), true);
        std::memcpy(item->Record(), item->Rollback->Record(), static_cast<std::size_t>(recordSize_));
        list_->Blocks.FreeItem(item->Rollback);  // its references moved to the item
        item->Rollback = nullptr;
      }
      break;
    case isInserted:
      if (current_ == item) current_ = nullptr;
      if (hasComplexFields_) FreeComplexFields(item->Record(), true);
      if (item->Rollback) {
        FreeItemWithValues(item->Rollback);
        item->Rollback = nullptr;
      }
      RemoveItem(item);
      return;
    default:
      break;
  }
  item->Status = isUnchanged;
  item->ApplyResult = arNoResult;
  item->Visibility = vsUnknown;
}

void TMemData::CancelUpdates() {
  if (!list_->CacheHead) return;
  if (OnCacheCanceled) OnCacheCanceled();
  CheckCurrent();
  TRowItemHeader* keep = current_;
  TCacheItem* e = list_->CacheHead;
  list_->CacheHead = list_->CacheTail = nullptr;
  ++cacheVersion_;
  while (e) {
    TCacheItem* next = e->Next;
    if (e->Item == keep && e->Item->Status == isInserted) keep = nullptr;
    RevertItem(e->Item);
    FreeCacheItem(e);
    e = next;
  }
  RenumberItems(nullptr, TRenumberKind::Full);
  if (keep && IsItemVisible(keep)) SetCurrent(keep);
  else MoveFirst();
  if (OnCacheChanged) OnCacheChanged();
}

void TMemData::RevertRecord() {
  CheckCurrent();
  TRowItemHeader* item = current_;
  if (!item) return;
  TCacheItem* entry = FindCacheItem(item);
  if (!entry) return;
  TRowItemHeader* prev = item->Prev;
  TRowItemHeader* next = item->Next;
  RemoveCacheItem(entry);
  FreeCacheItem(entry);
  const bool removed = item->Status == isInserted;
  RevertItem(item);
  RenumberItems(nullptr, TRenumberKind::Full);
  if (removed) MoveToNeighbour(next, prev);
  else if (IsItemVisible(item)) SetCurrent(item);
  else MoveToNeighbour(next, prev);
  if (OnCacheChanged) OnCacheChanged();
}

void TMemData::RestoreUpdates() {
  if (!CachedUpdates) return;
  for (TCacheItem* e = list_->CacheHead; e; e = e->Next) {
    TRowItemHeader* item = e->Item;
    if (e->RestoreItem && item->Rollback) {
      if (hasComplexFields_) FreeComplexFields(item->Rollback->Record(), true);
      std::memcpy(item->Rollback->Record(), e->RestoreItem->Record(), static_cast<std::size_t>(recordSize_));
      list_->Blocks.FreeItem(e->RestoreItem);  // its references moved to the rollback
      e->RestoreItem = nullptr;
    }
    item->ApplyResult = arNoResult;
  }
}

}  // namespace vorn
