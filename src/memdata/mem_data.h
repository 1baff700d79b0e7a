#pragma once
// The in-memory record store: records in blocks of items, linked in a doubly
// linked list, numbered (item order + a store-wide offset, so a change near the
// start does not renumber the whole list), navigated and bookmarked. Fetched
// rows are written straight into preallocated blocks.
//
// Thread: one thread at a time. The clone list of a source store is guarded by
// cloneLock_ (created with the first clone); everything else is unguarded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "memdata/block_manager.h"
#include "memdata/data.h"

namespace vorn {

// A bookmark: the RefreshIteration when taken, the item with its allocation
// generation, and the record number (-1 without a current record). The item is
// used only while the iteration and generation still match; otherwise the
// record number decides.
struct TRecBookmark {
  std::int32_t RefreshIteration = 0;
  std::int32_t RecNo = -1;
  TRowItemHeader* Item = nullptr;
  std::uint32_t Generation = 0;
};

enum class TRenumberKind { Inserted, Deleted, Full };

// One changed record of cached-updates mode, in the order records were first
// changed. The restore item keeps the old values of an applied modification
// so that a rolled-back transaction can be applied again.
struct TCacheItem {
  TRowItemHeader* Item = nullptr;
  TRowItemHeader* RestoreItem = nullptr;
  TCacheItem* Next = nullptr;
  std::uint32_t Pass = 0;  // the apply pass that last handled it
};

class TMemData : public TData {
 public:
  explicit TMemData(const TDataTypeRules& rules = TDataTypeRules::Default());
  ~TMemData() override;

  // ---- navigation ------------------------------------------------------------
  void MoveFirst() override;
  void MoveLast() override;
  bool MoveNext() override;
  bool MovePrior() override;
  // Copies the current record (moving on first when it is hidden). The copy
  // holds no references of its own: call AddRefComplexFields to keep them.
  bool GetRecord(TRecordBuffer record);
  // The current item (moving on first when it is hidden), or nullptr: what
  // GetRecord would copy, for readers that look at the item in place.
  TRowItemHeader* CurrentRecordItem();
  // Copies `record` over the current item as it is (no references taken).
  void PutRecord(TConstRecordBuffer record);

  int RecordCount() const override { return list_->RecordCount; }
  // Asks the source for more rows (a record set fetches its next block);
  // true when some came.
  bool FetchMore() { return FetchMoreRows(); }
  int GetRecNo();
  // Moves to record number `recNo` (1-based); false when there is none.
  bool SetRecNo(int recNo);

  // ---- editing: the store takes its own references to the record's complex
  // values; the caller keeps (and releases) the ones of its buffer. ----
  void AppendRecord(TConstRecordBuffer record);
  void InsertRecord(TConstRecordBuffer record);
  void UpdateRecord(TConstRecordBuffer record);
  void DeleteRecord();

  // ---- bookmarks ---------------------------------------------------------------
  TRecBookmark GetBookmark();
  bool GotoBookmark(const TRecBookmark& bookmark);
  bool BookmarkValid(const TRecBookmark* bookmark);
  // -1, 0, 1; a missing bookmark sorts after a present one.
  int CompareBookmarks(const TRecBookmark* a, const TRecBookmark* b);
  std::int32_t RefreshIteration() const { return list_->RefreshIteration; }

  // ---- items -----------------------------------------------------------------
  TRowItemHeader* FirstItem() const { return list_->First; }
  TRowItemHeader* LastItem() const { return list_->Last; }
  TRowItemHeader* CurrentItem() const { return current_; }
  TRowItemHeader* AppendItem();
  TRowItemHeader* InsertItem();
  // Unlinks an item and returns it to the block manager (complex values are
  // the caller's business).
  void RemoveItem(TRowItemHeader* item);
  void RenumberItems(TRowItemHeader* item, TRenumberKind kind);
  bool IsItemVisible(TRowItemHeader* item);

  // ---- fetch path: one block per fetch, rows decoded straight into it ---------
  TRowBlockHeader* AllocFetchBlock(std::uint32_t rowCount);
  // The zeroed record of item `index` of a fetch block.
  TRecordBuffer FetchRecord(TRowBlockHeader* block, std::uint32_t index) const {
    return list_->Blocks.ItemAt(block, index)->Record();
  }
  // Links the first `rowCount` items after the last item and numbers them; a
  // block with no rows is freed.
  void AppendFetchedBlock(TRowBlockHeader* block, std::uint32_t rowCount);
  // The same before the first item (rows read backwards through a scrollable
  // cursor, in their forward order); every record is numbered again.
  void PrependFetchedBlock(TRowBlockHeader* block, std::uint32_t rowCount);
  std::int64_t RowsFetched() const { return list_->RowsFetched; }
  const TBlockManager& Blocks() const { return list_->Blocks; }

  // ---- visibility ------------------------------------------------------------
  // The record filter (the filtering layer plugs in here); nullptr shows all.
  std::function<bool(TConstRecordBuffer)> FilterFunc;
  // Status filter of cached-updates mode: bit n = status n shown.
  std::uint8_t FilterItemTypes = 0x07;
  // Call after FilterFunc or the status filter changed: re-evaluates
  // visibility and renumbers every record.
  void FilterUpdated();

  // ---- local order (the local sort relinks the list) ----------------------------
  // Numbers every item by its place in the list into SavedOrder, once per
  // list (the fetch order that clearing a local sort returns to).
  void SaveFetchOrder();
  bool FetchOrderSaved() const { return list_->OrderSaved; }
  // Relinks the list in the order of `items` (every item of the list, each
  // exactly once) and renumbers; the current record stays current.
  void RelinkItems(const std::vector<TRowItemHeader*>& items);
  // Moves one item in front of `before` (nullptr: to the end) and renumbers.
  void MoveItem(TRowItemHeader* item, TRowItemHeader* before);

  // ---- record-number cache -------------------------------------------------
  void BuildRecNoCache();
  bool RecNoCacheBuilt() const { return list_->CacheBuilt; }

  // ---- records ---------------------------------------------------------------
  // Frees every record and starts a new RefreshIteration (refresh).
  void ClearRecords();

  // ---- cached updates (cached_updates.cpp) ---------------------------------------
  // Turning cached updates off cancels every pending change; the status
  // filter becomes unchanged, modified and inserted records.
  void SetCachedUpdates(bool value);
  // The records the apply step fills for the updater: `newRecord` receives
  // the item's bytes with the item's references lent to it (what the
  // updater writes there, e.g. values refreshed from the server, goes back
  // into the item), `oldRecord` the previous values (read only). Both hold
  // RecordSize bytes; nullptr leaves a buffer out.
  void SetOldNewBuffers(TRecordBuffer oldRecord, TRecordBuffer newRecord);
  // Applies every entry not yet applied whose kind is in `kinds` (bit n =
  // ukModify 0, ukInsert 1, ukDelete 2), in the order records were first
  // changed. Stops at once, touching nothing, when a handler closes or
  // clears the store. On an exception the current record is the failing one.
  void ApplyUpdates(std::uint8_t kinds = 0x07);
  void CommitUpdates();
  void CancelUpdates();
  // Reverts the current record and forgets its cache entry.
  void RevertRecord();
  // After the transaction of an ApplyUpdates rolled back: the applied
  // changes become pending again with their first old values.
  void RestoreUpdates();
  bool UpdatesPending() const;
  bool HasPendingModifiedOrDeleted() const;
  int CacheCount() const;
  bool ProcessingCache() const { return processingCache_; }
  // The record before the current item's first change since the last
  // commit (its rollback copy), else the current record; nullptr without one.
  TRecordBuffer OldRecord();
  // Answers an apply result (TUpdateAction values, 6 = deferred) for the
  // current record; kind is 0 modify, 1 insert, 2 delete.
  std::function<int(int kind, bool lastOfStatus)> OnApplyRecord;
  std::function<void()> OnCacheChanged;
  std::function<void()> OnCacheApplied;
  std::function<void()> OnCacheCanceled;
  std::function<void()> OnAfterApplyUpdates;
  // Raised at every reset of the record list (open, close, refresh).
  std::uint64_t ResetGeneration() const { return resetGeneration_; }

  // ---- clones ------------------------------------------------------------------
  // Makes the next Open share `source`'s records (source must be open); the
  // clone keeps its own position. Closing the source closes its clones first.
  void SetCloneSource(TMemData* source);
  TMemData* CloneSource() const { return cloneSource_; }
  int CloneCount() const;

 protected:
  // Asked when a walk runs past the last item: fetch more rows; true if some came.
  virtual bool FetchMoreRows() { return false; }

  void InternalOpen() override;
  void InternalClose() override;
  void ResetData() override;
  void FreeData() override;
  void FieldsLaidOut() override;

 private:
  struct TRecordList {
    TRowItemHeader* First = nullptr;
    TRowItemHeader* Last = nullptr;
    std::int32_t RecordCount = 0;
    std::int32_t RecNoOffset = 0;
    std::int32_t RefreshIteration = 0;
    std::int64_t RowsFetched = 0;
    bool OrderSaved = false;
    bool CacheBuilt = false;
    std::vector<TRowItemHeader*> RecNoCache;
    TCacheItem* CacheHead = nullptr;
    TCacheItem* CacheTail = nullptr;
    TBlockManager Blocks;
  };

  void SetCurrent(TRowItemHeader* item);
  // Re-anchors a current item that another store of the same list freed.
  void CheckCurrent();
  void InitItemHeader(TRowItemHeader* item);
  void LinkBefore(TRowItemHeader* item, TRowItemHeader* before);
  void RenumberRange(TRowItemHeader* from, bool forward, std::int32_t start);
  // Numbers every item from the first (saving the fetch order the first time);
  // `forgetVisibility` re-evaluates each item's visibility on the way.
  void RenumberAll(bool forgetVisibility);
  void RenumberAfterRemoval(TRowItemHeader* prev, TRowItemHeader* next);
  void DiscardCache();
  bool ItemLive(const TRowItemHeader* item, std::uint32_t generation) const {
    return item && item->AllocMark == kItemInUse && item->Generation == generation;
  }
  void TakeReferences(TRowItemHeader* item);
  void CloseClones();
  // Cached updates (cached_updates.cpp).
  TCacheItem* FindCacheItem(const TRowItemHeader* item) const;
  TCacheItem* AddCacheItem(TRowItemHeader* item);
  void RemoveCacheItem(TCacheItem* entry);
  void FreeCacheItem(TCacheItem* entry);
  void FreeCache();
  TRowItemHeader* CopyItem(const TRowItemHeader* source);
  void FreeItemWithValues(TRowItemHeader* item);
  void RevertItem(TRowItemHeader* item);
  void CachedUpdateRecord(TRowItemHeader* item);
  void CachedDeleteRecord(TRowItemHeader* item);
  void MoveToNeighbour(TRowItemHeader* next, TRowItemHeader* prev);
  void SetCurrentItem(TRowItemHeader* item) { SetCurrent(item); }

  static std::atomic<std::int32_t> refreshCounter_;

  TRecordList ownList_;
  TRecordList* list_ = &ownList_;
  TRowItemHeader* current_ = nullptr;
  std::uint32_t currentGeneration_ = 0;
  std::int32_t currentRecNo_ = 0;
  bool hasSharedObjects_ = false;
  bool recordSearch_ = false;
  bool appendNext_ = false;
  bool processingCache_ = false;
  std::uint64_t resetGeneration_ = 0;
  std::uint32_t cacheVersion_ = 0;  // raised when an entry leaves the list
  std::uint32_t applyPass_ = 0;
  TRecordBuffer oldRecord_ = nullptr;
  TRecordBuffer newRecord_ = nullptr;
  std::vector<std::byte> updateScratch_;  // previous bytes of a record being updated

  TMemData* cloneSource_ = nullptr;
  std::unique_ptr<std::mutex> cloneLock_;
  std::vector<TMemData*> clones_;
};

}  // namespace vorn
