#include "memdata/mem_data.h"

#include <algorithm>
#include <cstring>

#include "memdata/blob.h"
#include "memdata/shared_object.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

std::atomic<std::int32_t> TMemData::refreshCounter_{1};

TMemData::TMemData(const TDataTypeRules& rules) : TData(rules) {
  list_->RefreshIteration = refreshCounter_.fetch_add(1);
}

TMemData::~TMemData() {
  try {
    Close();
  } catch (...) {
    ReportSuppressedError("TMemData::~TMemData");
  }
  if (!IsClone()) {
    FreeData();
  }
}

// ---- lifecycle ------------------------------------------------------------------

void TMemData::SetCloneSource(TMemData* source) {
  if (active_) throw InvalidOperationException("Cannot change the clone source of an open store");
  cloneSource_ = source;
}

int TMemData::CloneCount() const {
  if (!cloneLock_) return 0;
  std::lock_guard lock(*cloneLock_);
  return static_cast<int>(clones_.size());
}

void TMemData::InternalOpen() {
  if (cloneSource_) {
    if (!cloneSource_->Active())
      throw InvalidOperationException("The source of a clone must be open");
    ShareStructure(cloneSource_);
    list_ = cloneSource_->list_;
    hasSharedObjects_ = cloneSource_->hasSharedObjects_;
    FilterFunc = cloneSource_->FilterFunc;
    {
      if (!cloneSource_->cloneLock_) cloneSource_->cloneLock_ = std::make_unique<std::mutex>();
      std::lock_guard lock(*cloneSource_->cloneLock_);
      cloneSource_->clones_.push_back(this);
    }
    current_ = nullptr;
    bof_ = eof_ = true;
    return;
  }
  TData::InternalOpen();
}

void TMemData::CloseClones() {
  if (!cloneLock_) return;
  std::vector<TMemData*> clones;
  {
    std::lock_guard lock(*cloneLock_);
    clones = clones_;
  }
  for (TMemData* clone : clones) clone->Close();
}

void TMemData::InternalClose() {
  if (IsClone()) {
    TMemData* source = static_cast<TMemData*>(source_);
    {
      std::lock_guard lock(*source->cloneLock_);
      auto& list = source->clones_;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    UnshareStructure();
    list_ = &ownList_;
    current_ = nullptr;
    bof_ = eof_ = true;
    return;
  }
  CloseClones();
  TData::InternalClose();
}

void TMemData::FieldsLaidOut() {
  hasSharedObjects_ = false;
  for (const auto& f : *fields_) {
    if (f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    if (f->IsSharedObject() || f->DataType() == dtVariant) hasSharedObjects_ = true;
  }
  list_->Blocks.Reset();
  list_->Blocks.SetRecordSize(recordSize_);
}

void TMemData::ResetData() {
  if (IsClone()) return;
  list_->First = list_->Last = nullptr;
  current_ = nullptr;
  bof_ = eof_ = true;
  list_->RowsFetched = 0;
  list_->RecordCount = 0;
  list_->RecNoOffset = 0;
  list_->OrderSaved = false;
  list_->Blocks.Reset();
  DiscardCache();
  list_->CacheHead = list_->CacheTail = nullptr;
  list_->RefreshIteration = refreshCounter_.fetch_add(1);
  ++resetGeneration_;
}

void TMemData::FreeData() {
  if (IsClone()) return;
  ++resetGeneration_;
  FreeCache();
  if (hasSharedObjects_) {
    for (TRowItemHeader* item = list_->First; item; item = item->Next) {
      FreeComplexFields(item->Record(), true);
      if (item->Rollback) FreeComplexFields(item->Rollback->Record(), true);
    }
  }
  heap_->Clear();
  list_->Blocks.Reset();
  list_->First = list_->Last = nullptr;
  current_ = nullptr;
}

void TMemData::ClearRecords() {
  if (IsClone()) throw InvalidOperationException("Cannot clear the records of a clone");
  CloseClones();
  FreeData();
  ResetData();
}

// ---- items -----------------------------------------------------------------------

void TMemData::InitItemHeader(TRowItemHeader* item) {
  item->Prev = item->Next = nullptr;
  item->Rollback = nullptr;
  item->Order = 0;
  item->SavedOrder = 0;
  item->Status = isUnchanged;
  item->ApplyResult = arNoResult;
  item->Visibility = vsUnknown;
}

void TMemData::LinkBefore(TRowItemHeader* item, TRowItemHeader* before) {
  if (!before) {
    item->Prev = list_->Last;
    item->Next = nullptr;
    if (list_->Last) list_->Last->Next = item;
    else list_->First = item;
    list_->Last = item;
    return;
  }
  item->Next = before;
  item->Prev = before->Prev;
  if (before->Prev) before->Prev->Next = item;
  else list_->First = item;
  before->Prev = item;
}

TRowItemHeader* TMemData::AppendItem() {
  TRowItemHeader* item = list_->Blocks.AllocItem();
  InitItemHeader(item);
  const std::int32_t lastOrder = list_->Last ? list_->Last->Order : 0;
  LinkBefore(item, nullptr);
  item->Order = lastOrder + 1;
  return item;
}

TRowItemHeader* TMemData::InsertItem() {
  CheckCurrent();
  TRowItemHeader* before = current_;
  if (!before) before = (eof_ && !bof_) || appendNext_ ? nullptr : list_->First;
  appendNext_ = false;
  TRowItemHeader* item = list_->Blocks.AllocItem();
  InitItemHeader(item);
  LinkBefore(item, before);
  return item;
}

void TMemData::RemoveItem(TRowItemHeader* item) {
  if (item->Prev) item->Prev->Next = item->Next;
  else list_->First = item->Next;
  if (item->Next) item->Next->Prev = item->Prev;
  else list_->Last = item->Prev;
  if (current_ == item) current_ = nullptr;
  list_->Blocks.FreeItem(item);
}

bool TMemData::IsItemVisible(TRowItemHeader* item) {
  if (!item) return false;
  if (item->Visibility != vsUnknown) return item->Visibility == vsVisible;
  bool visible = true;
  if (CachedUpdates && (FilterItemTypes & (1u << item->Status)) == 0) {
    visible = false;
  } else if (FilterFunc) {
    visible = FilterFunc(item->Record());
  }
  if (!recordSearch_) item->Visibility = visible ? vsVisible : vsHidden;
  return visible;
}

void TMemData::DiscardCache() {
  list_->RecNoCache.clear();
  list_->CacheBuilt = false;
}

void TMemData::BuildRecNoCache() {
  auto& cache = list_->RecNoCache;
  cache.clear();
  cache.reserve(static_cast<std::size_t>(list_->RecordCount));
  for (TRowItemHeader* item = list_->First; item; item = item->Next)
    if (IsItemVisible(item)) cache.push_back(item);
  list_->CacheBuilt = true;
}

void TMemData::RenumberRange(TRowItemHeader* from, bool forward, std::int32_t start) {
  std::int32_t n = start;
  if (forward) {
    for (TRowItemHeader* item = from; item; item = item->Next)
      item->Order = IsItemVisible(item) ? n++ : 0;
  } else {
    for (TRowItemHeader* item = from; item; item = item->Prev)
      item->Order = IsItemVisible(item) ? n-- : 0;
  }
}

void TMemData::RenumberItems(TRowItemHeader* item, TRenumberKind kind) {
  DiscardCache();
  TRecordList& l = *list_;
  if (kind == TRenumberKind::Full || !item) {
    RenumberAll(false);
    return;
  }
  if (kind == TRenumberKind::Deleted) {
    RenumberAfterRemoval(item->Prev, item->Next);
    return;
  }
  // An inserted item that is already linked (and counted when visible).
  if (!IsItemVisible(item)) {
    item->Order = 0;
    return;
  }
  if (!item->Prev && !item->Next) {
    item->Order = 1;
    l.RecNoOffset = 0;
    return;
  }
  const TRowItemHeader* ref = item->Next ? item->Next : item->Prev;
  const bool forward = (ref->Order + l.RecNoOffset) * 2 > l.RecordCount;
  if (forward) {
    TRowItemHeader* p = item->Prev;
    while (p && !IsItemVisible(p)) p = p->Prev;
    std::int32_t start = 1;
    if (p) start = p->Order + 1;
    else l.RecNoOffset = 0;
    RenumberRange(item, true, start);
  } else {
    TRowItemHeader* q = item->Next;
    while (q && !IsItemVisible(q)) q = q->Next;
    std::int32_t start;
    if (q) {
      start = q->Order - 1;
      l.RecNoOffset += 1;
    } else {
      start = l.RecordCount;
      l.RecNoOffset = 0;
    }
    RenumberRange(item, false, start);
  }
}

void TMemData::RenumberAll(bool forgetVisibility) {
  DiscardCache();
  TRecordList& l = *list_;
  const bool saveOrder = !l.OrderSaved;
  std::int32_t n = 0;
  std::int32_t place = 0;
  // Items of a block lie one after the other and the list mostly follows
  // them: asking for the memory a few items ahead hides the latency of the
  // pointer chase (a prefetch never faults, wherever it points).
  const std::size_t ahead = 6 * l.Blocks.ItemStride();
  for (TRowItemHeader* it = l.First; it; it = it->Next) {
    const char* next = reinterpret_cast<const char*>(it) + ahead;
    for (std::size_t line = 0; line < l.Blocks.ItemStride(); line += 64) __builtin_prefetch(next + line);
    // Hidden items keep their place too, so that a sort cleared after the
    // filter is lifted puts them back where they were fetched.
    if (saveOrder) it->SavedOrder = ++place;
    if (forgetVisibility) it->Visibility = vsUnknown;
    it->Order = IsItemVisible(it) ? ++n : 0;
  }
  if (saveOrder) l.OrderSaved = true;
  l.RecordCount = n;
  l.RecNoOffset = 0;
}

// `prev` and `next` were the neighbours of a visible item just removed (the
// record count already lowered).
void TMemData::RenumberAfterRemoval(TRowItemHeader* prev, TRowItemHeader* next) {
  DiscardCache();
  TRecordList& l = *list_;
  if (!prev && !next) {
    l.RecNoOffset = 0;
    return;
  }
  const TRowItemHeader* ref = next ? next : prev;
  const bool forward = (ref->Order + l.RecNoOffset) * 2 > l.RecordCount;
  if (forward) {
    if (!next) return;
    TRowItemHeader* p = prev;
    while (p && !IsItemVisible(p)) p = p->Prev;
    std::int32_t start = 1;
    if (p) start = p->Order + 1;
    else l.RecNoOffset = 0;
    RenumberRange(next, true, start);
  } else {
    TRowItemHeader* q = next;
    while (q && !IsItemVisible(q)) q = q->Next;
    std::int32_t start;
    if (q) {
      start = q->Order - 1;
      l.RecNoOffset -= 1;
    } else {
      start = l.RecordCount;
      l.RecNoOffset = 0;
    }
    if (prev) RenumberRange(prev, false, start);
  }
}

void TMemData::SaveFetchOrder() {
  if (list_->OrderSaved) return;
  std::int32_t place = 0;
  for (TRowItemHeader* it = list_->First; it; it = it->Next) it->SavedOrder = ++place;
  list_->OrderSaved = true;
}

void TMemData::RelinkItems(const std::vector<TRowItemHeader*>& items) {
  CheckCurrent();
  TRowItemHeader* prev = nullptr;
  for (TRowItemHeader* item : items) {
    item->Prev = prev;
    if (prev) prev->Next = item;
    prev = item;
  }
  if (prev) prev->Next = nullptr;
  list_->First = items.empty() ? nullptr : items.front();
  list_->Last = prev;
  RenumberItems(nullptr, TRenumberKind::Full);
  if (current_) SetCurrent(current_);
}

void TMemData::MoveItem(TRowItemHeader* item, TRowItemHeader* before) {
  if (item == before) return;
  CheckCurrent();
  if (item->Prev) item->Prev->Next = item->Next;
  else list_->First = item->Next;
  if (item->Next) item->Next->Prev = item->Prev;
  else list_->Last = item->Prev;
  LinkBefore(item, before);
  RenumberItems(nullptr, TRenumberKind::Full);
  if (current_) SetCurrent(current_);
}

void TMemData::FilterUpdated() {
  RenumberAll(true);  // one pass: visibility evaluated afresh as the numbering reaches each item
  if (current_ && !IsItemVisible(current_)) {
    current_ = nullptr;
    bof_ = true;
    eof_ = list_->RecordCount == 0;
  }
}

// ---- fetch path ----------------------------------------------------------------------

TRowBlockHeader* TMemData::AllocFetchBlock(std::uint32_t rowCount) {
  return list_->Blocks.AllocBlock(rowCount);
}

namespace {

// A row just read from the server: unchanged, with no saved versions.
void ResetFetchedItem(TRowItemHeader* item) {
  item->Next = nullptr;
  item->Rollback = nullptr;
  item->SavedOrder = 0;
  item->Status = isUnchanged;
  item->ApplyResult = arNoResult;
}

}  // namespace

void TMemData::AppendFetchedBlock(TRowBlockHeader* block, std::uint32_t rowCount) {
  TBlockManager& blocks = list_->Blocks;
  rowCount = std::min(rowCount, block->ItemCount);
  blocks.CommitBlock(block, rowCount);
  if (rowCount == 0) return;
  DiscardCache();
  TRecordList& l = *list_;
  TRowItemHeader* p = l.Last;
  while (p && !IsItemVisible(p)) p = p->Prev;
  std::int32_t n = 1;
  if (p) n = p->Order + 1;
  else l.RecNoOffset = 0;
  const bool filtered = FilterFunc || CachedUpdates;
  TRowItemHeader* prev = l.Last;
  std::int32_t visibleCount = 0;
  for (std::uint32_t i = 0; i < rowCount; ++i) {
    TRowItemHeader* item = blocks.ItemAt(block, i);
    item->Prev = prev;
    ResetFetchedItem(item);
    if (prev) prev->Next = item;
    else l.First = item;
    prev = item;
    if (!filtered) {
      item->Visibility = vsVisible;
      item->Order = n++;
      ++visibleCount;
    } else {
      item->Visibility = vsUnknown;
      if (IsItemVisible(item)) {
        item->Order = n++;
        ++visibleCount;
      } else {
        item->Order = 0;
      }
    }
  }
  l.Last = prev;
  l.RecordCount += visibleCount;
  l.RowsFetched += rowCount;
  if (eof_ && !current_ && visibleCount > 0 && bof_) eof_ = false;
}

void TMemData::PrependFetchedBlock(TRowBlockHeader* block, std::uint32_t rowCount) {
  TBlockManager& blocks = list_->Blocks;
  rowCount = std::min(rowCount, block->ItemCount);
  blocks.CommitBlock(block, rowCount);
  if (rowCount == 0) return;
  TRecordList& l = *list_;
  TRowItemHeader* const oldFirst = l.First;
  TRowItemHeader* prev = nullptr;
  for (std::uint32_t i = 0; i < rowCount; ++i) {
    TRowItemHeader* item = blocks.ItemAt(block, i);
    item->Prev = prev;
    ResetFetchedItem(item);
    item->Visibility = (FilterFunc || CachedUpdates) ? vsUnknown : vsVisible;
    if (prev) prev->Next = item;
    else l.First = item;
    prev = item;
  }
  prev->Next = oldFirst;
  if (oldFirst) oldFirst->Prev = prev;
  else l.Last = prev;
  l.RowsFetched += rowCount;
  // The records after the new ones move up: number the whole list again.
  DiscardCache();
  std::int32_t n = 0;
  for (TRowItemHeader* it = l.First; it; it = it->Next) it->Order = IsItemVisible(it) ? ++n : 0;
  l.RecordCount = n;
  l.RecNoOffset = 0;
  if (eof_ && !current_ && n > 0 && bof_) eof_ = false;
}

// ---- navigation -----------------------------------------------------------------------

void TMemData::SetCurrent(TRowItemHeader* item) {
  current_ = item;
  if (item) {
    currentGeneration_ = item->Generation;
    currentRecNo_ = item->Order + list_->RecNoOffset;
    bof_ = eof_ = false;
  }
}

void TMemData::CheckCurrent() {
  if (!current_ || ItemLive(current_, currentGeneration_)) return;
  // The item was freed through another store of the same list.
  const std::int32_t recNo = currentRecNo_;
  current_ = nullptr;
  if (!SetRecNo(recNo)) {
    bof_ = list_->RecordCount == 0;
    eof_ = true;
  }
}

void TMemData::MoveFirst() {
  current_ = nullptr;
  bof_ = true;
  eof_ = list_->RecordCount == 0;
}

void TMemData::MoveLast() {
  current_ = nullptr;
  eof_ = true;
  bof_ = list_->RecordCount == 0;
}

bool TMemData::MoveNext() {
  CheckCurrent();
  TRowItemHeader* item;
  if (current_) item = current_->Next;
  else if (bof_ || !eof_) item = list_->First;
  else return false;
  const std::size_t ahead = 6 * list_->Blocks.ItemStride();  // see RenumberAll
  for (;;) {
    while (item && !IsItemVisible(item)) {
      __builtin_prefetch(reinterpret_cast<const char*>(item) + ahead);
      item = item->Next;
    }
    if (item) break;
    // Off the end: more rows may come from the record set. A record set that
    // keeps one block at a time clears the records first (a new iteration):
    // the new rows then start the list.
    TRowItemHeader* last = list_->Last;
    const std::int32_t iteration = list_->RefreshIteration;
    if (!FetchMoreRows()) break;
    item = last && list_->RefreshIteration == iteration ? last->Next : list_->First;
  }
  if (!item) {
    current_ = nullptr;
    eof_ = true;
    bof_ = list_->RecordCount == 0;
    return false;
  }
  SetCurrent(item);
  return true;
}

bool TMemData::MovePrior() {
  CheckCurrent();
  TRowItemHeader* item;
  if (current_) item = current_->Prev;
  else if (eof_ || !bof_) item = list_->Last;
  else return false;
  while (item && !IsItemVisible(item)) item = item->Prev;
  if (!item) {
    current_ = nullptr;
    bof_ = true;
    eof_ = list_->RecordCount == 0;
    return false;
  }
  SetCurrent(item);
  return true;
}

TRowItemHeader* TMemData::CurrentRecordItem() {
  CheckCurrent();
  if (!current_ || !IsItemVisible(current_)) {
    if (!MoveNext()) return nullptr;
  }
  return current_;
}

bool TMemData::GetRecord(TRecordBuffer record) {
  TRowItemHeader* item = CurrentRecordItem();
  if (!item) return false;
  std::memcpy(record, item->Record(), static_cast<std::size_t>(recordSize_));
  return true;
}

void TMemData::PutRecord(TConstRecordBuffer record) {
  CheckCurrent();
  if (!current_) throw InvalidOperationException("No current record");
  std::memcpy(current_->Record(), record, static_cast<std::size_t>(recordSize_));
  current_->Visibility = vsUnknown;
}

int TMemData::GetRecNo() {
  CheckCurrent();
  return current_ ? current_->Order + list_->RecNoOffset : 0;
}

bool TMemData::SetRecNo(int recNo) {
  if (recNo < 1) return false;
  TRecordList& l = *list_;
  if (l.CacheBuilt) {
    if (recNo > static_cast<int>(l.RecNoCache.size())) return false;
    SetCurrent(l.RecNoCache[static_cast<std::size_t>(recNo - 1)]);
    return true;
  }
  if (current_ && !ItemLive(current_, currentGeneration_)) current_ = nullptr;
  // Start from the first, the current or the last record, whichever is nearest.
  TRowItemHeader* item = nullptr;
  int at = 0;
  auto consider = [&](TRowItemHeader* candidate) {
    if (!candidate || !IsItemVisible(candidate)) return;
    const int n = candidate->Order + l.RecNoOffset;
    if (!item || std::abs(n - recNo) < std::abs(at - recNo)) {
      item = candidate;
      at = n;
    }
  };
  TRowItemHeader* first = l.First;
  while (first && !IsItemVisible(first)) first = first->Next;
  consider(first);
  consider(current_);
  if (recNo <= l.RecordCount) {
    TRowItemHeader* last = l.Last;
    while (last && !IsItemVisible(last)) last = last->Prev;
    consider(last);
  }
  if (!item) {
    if (!FetchMoreRows()) return false;
    return SetRecNo(recNo);
  }
  while (at > recNo) {
    item = item->Prev;
    while (item && !IsItemVisible(item)) item = item->Prev;
    if (!item) return false;
    --at;
  }
  while (at < recNo) {
    TRowItemHeader* next = item->Next;
    while (next && !IsItemVisible(next)) next = next->Next;
    if (!next) {
      TRowItemHeader* last = l.Last;
      if (!FetchMoreRows()) return false;
      next = last ? last->Next : nullptr;
      if (!next) return false;
      continue;  // re-check visibility from the newly fetched item
    }
    item = next;
    ++at;
  }
  SetCurrent(item);
  return true;
}

// ---- editing ----------------------------------------------------------------------------

void TMemData::TakeReferences(TRowItemHeader* item) {
  if (!hasComplexFields_) return;
  AddRefComplexFields(item->Record(), false);
  if (hasBlobFields_) {
    for (const auto& f : *fields_) {
      if (!f->IsBlob() || f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
      if (TSharedObject* blob = GetSharedObject(*f, item->Record()))
        static_cast<TBlob*>(blob)->Commit();
    }
  }
}

void TMemData::InsertRecord(TConstRecordBuffer record) {
  if (!CachedUpdates && OnRecordAppended) OnRecordAppended();
  TRowItemHeader* item = InsertItem();
  std::memcpy(item->Record(), record, static_cast<std::size_t>(recordSize_));
  TakeReferences(item);
  if (CachedUpdates) {
    item->Status = isInserted;
    item->ApplyResult = arNoResult;
    AddCacheItem(item);
  }
  if (IsItemVisible(item)) ++list_->RecordCount;
  RenumberItems(item, TRenumberKind::Inserted);
  if (IsItemVisible(item)) {
    SetCurrent(item);
    return;
  }
  // A record the filter hides stays out of sight: stand on its nearest visible neighbour.
  TRowItemHeader* target = item->Next;
  while (target && !IsItemVisible(target)) target = target->Next;
  if (!target) {
    target = item->Prev;
    while (target && !IsItemVisible(target)) target = target->Prev;
  }
  if (target) {
    SetCurrent(target);
  } else {
    current_ = nullptr;
    bof_ = eof_ = true;
  }
}

void TMemData::AppendRecord(TConstRecordBuffer record) {
  MoveLast();
  appendNext_ = true;
  InsertRecord(record);
}

void TMemData::UpdateRecord(TConstRecordBuffer record) {
  CheckCurrent();
  TRowItemHeader* item = current_;
  if (!item) throw InvalidOperationException("No current record");
  const bool wasVisible = IsItemVisible(item);
  if (CachedUpdates) CachedUpdateRecord(item);
  // Take the new references before releasing the old ones: the two may share values.
  if (hasComplexFields_) {
    updateScratch_.resize(static_cast<std::size_t>(recordSize_));
    std::memcpy(updateScratch_.data(), item->Record(), static_cast<std::size_t>(recordSize_));
  }
  std::memcpy(item->Record(), record, static_cast<std::size_t>(recordSize_));
  TakeReferences(item);
  if (hasComplexFields_) FreeComplexFields(updateScratch_.data(), true);
  item->Visibility = vsUnknown;
  const bool visible = IsItemVisible(item);
  if (wasVisible && !visible) {
    --list_->RecordCount;
    item->Order = 0;
    RenumberAfterRemoval(item->Prev, item->Next);
  } else if (!wasVisible && visible) {
    ++list_->RecordCount;
    RenumberItems(item, TRenumberKind::Inserted);
  } else {
    DiscardCache();
  }
  if (OnRecordUpdated) OnRecordUpdated();
}

void TMemData::DeleteRecord() {
  CheckCurrent();
  TRowItemHeader* item = current_;
  if (!item) throw InvalidOperationException("No current record");
  if (CachedUpdates && !(item->Status == isInserted && item->ApplyResult != 4)) {
    CachedDeleteRecord(item);
    return;
  }
  if (CachedUpdates) {
    // An insert never applied: it leaves the cache and the store at once.
    if (TCacheItem* entry = FindCacheItem(item)) {
      RemoveCacheItem(entry);
      FreeCacheItem(entry);
    }
  } else if (OnRecordDeleted) {
    OnRecordDeleted();
  }
  const bool visible = IsItemVisible(item);
  TRowItemHeader* prev = item->Prev;
  TRowItemHeader* next = item->Next;
  if (hasComplexFields_) FreeComplexFields(item->Record(), true);
  if (item->Rollback) {
    if (hasComplexFields_) FreeComplexFields(item->Rollback->Record(), true);
    list_->Blocks.FreeItem(item->Rollback);
    item->Rollback = nullptr;
  }
  RemoveItem(item);
  if (visible) {
    --list_->RecordCount;
    RenumberAfterRemoval(prev, next);
  } else {
    DiscardCache();
  }
  // The record now at that position, else the one before it.
  MoveToNeighbour(next, prev);
}

// ---- bookmarks --------------------------------------------------------------------------

TRecBookmark TMemData::GetBookmark() {
  CheckCurrent();
  TRecBookmark bookmark;
  bookmark.RefreshIteration = list_->RefreshIteration;
  bookmark.Item = current_;
  bookmark.Generation = current_ ? current_->Generation : 0;
  bookmark.RecNo = current_ ? current_->Order + list_->RecNoOffset : -1;
  return bookmark;
}

bool TMemData::GotoBookmark(const TRecBookmark& bookmark) {
  if (bookmark.RefreshIteration == list_->RefreshIteration &&
      ItemLive(bookmark.Item, bookmark.Generation) && IsItemVisible(bookmark.Item)) {
    SetCurrent(bookmark.Item);
    return true;
  }
  return SetRecNo(bookmark.RecNo);
}

bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  if (!bookmark) return false;
  if (bookmark->RecNo >= 1 && bookmark->RecNo <= list_->RecordCount) return true;
  if (bookmark->RefreshIteration != list_->RefreshIteration ||
      !ItemLive(bookmark->Item, bookmark->Generation))
    return false;
  const int recNo = bookmark->Item->Order + list_->RecNoOffset;
  if (recNo < 1 || recNo > list_->RecordCount) return false;
  return IsItemVisible(bookmark->Item);
}

int TMemData::CompareBookmarks(const TRecBookmark* a, const TRecBookmark* b) {
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  const std::int32_t iteration = list_->RefreshIteration;
  if (a->RefreshIteration == iteration && b->RefreshIteration == iteration &&
      ItemLive(a->Item, a->Generation) && ItemLive(b->Item, b->Generation)) {
    if (a->Item == b->Item) return 0;
    const std::int32_t x = a->Item->Order;
    const std::int32_t y = b->Item->Order;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return a->RecNo < b->RecNo ? -1 : (a->RecNo > b->RecNo ? 1 : 0);
}

}  // namespace vorn
