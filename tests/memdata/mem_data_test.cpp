// The record list against a reference model: a std::vector of rows in list
// order (hidden ones included) under a seeded random sequence of edits.

#include "memdata/mem_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memdata/blob.h"

namespace vorn {
namespace {

struct ModelRow {
  int id;
  int key;
};

struct TakenBookmark {
  TRecBookmark bookmark;
  int id;
};

class RecordListModel {
 public:
  explicit RecordListModel(std::uint32_t seed) : rng_(seed) {
    store_.AutoInitFields = false;
    idField_ = &store_.AddField("Id", dtInt32);
    keyField_ = &store_.AddField("Key", dtInt32);
    store_.AddField("Name", dtExtString, 12);
    store_.Open();
    buffer_ = store_.AllocRecordBuffer();
  }
  ~RecordListModel() { store_.FreeRecordBuffer(buffer_); }

  bool Visible(const ModelRow& row) const { return modulus_ == 0 || row.key % modulus_ != 0; }

  std::vector<int> VisibleIds() const {
    std::vector<int> ids;
    for (const auto& r : rows_)
      if (Visible(r)) ids.push_back(r.id);
    return ids;
  }

  void Fill(TRecordBuffer record, const ModelRow& row) {
    store_.InitRecordBuffer(record);
    store_.SetInteger(*idField_, record, row.id);
    store_.SetInteger(*keyField_, record, row.key);
    store_.SetString(store_.Fields()[2], record, "name" + std::to_string(row.id));
  }

  int CurrentId() {
    store_.GetRecord(buffer_);
    return static_cast<int>(store_.GetInteger(*idField_, buffer_));
  }

  // Positions on a random visible record (or before the first / after the
  // last) and returns the index in rows_ of the item the store stands on, or
  // -1 (front) / rows_.size() (end).
  std::ptrdiff_t RandomPosition(bool allowEnds) {
    const auto ids = VisibleIds();
    std::uniform_int_distribution<int> pick(allowEnds ? -1 : 0, static_cast<int>(ids.size()));
    int n = ids.empty() ? -1 : pick(rng_);
    if (!allowEnds && ids.empty()) return -2;
    if (n == static_cast<int>(ids.size())) n = allowEnds ? -2 : n - 1;
    if (n == -1) {
      store_.MoveFirst();
      return -1;
    }
    if (n == -2) {
      store_.MoveLast();
      return static_cast<std::ptrdiff_t>(rows_.size());
    }
    EXPECT_TRUE(store_.SetRecNo(n + 1));
    const int id = ids[static_cast<std::size_t>(n)];
    return std::find_if(rows_.begin(), rows_.end(), [&](const ModelRow& r) { return r.id == id; }) -
           rows_.begin();
  }

  void Step() {
    std::uniform_int_distribution<int> op(0, 99);
    std::uniform_int_distribution<int> keyDist(0, 999);
    const int o = op(rng_);
    if (o < 20) {  // append
      ModelRow row{nextId_++, keyDist(rng_)};
      Fill(buffer_, row);
      store_.AppendRecord(buffer_);
      store_.FreeComplexFields(buffer_, true);
      rows_.push_back(row);
    } else if (o < 40) {  // insert before the current record
      const std::ptrdiff_t at = RandomPosition(true);
      ModelRow row{nextId_++, keyDist(rng_)};
      Fill(buffer_, row);
      store_.InsertRecord(buffer_);
      store_.FreeComplexFields(buffer_, true);
      const std::ptrdiff_t index = at < 0 ? 0 : at;
      rows_.insert(rows_.begin() + index, row);
      if (Visible(row)) {
        EXPECT_EQ(CurrentId(), row.id);
      }
    } else if (o < 55) {  // delete
      const std::ptrdiff_t at = RandomPosition(false);
      if (at < 0) return;
      store_.DeleteRecord();
      rows_.erase(rows_.begin() + at);
      // The store stands on the next visible record, else the prior one.
      int expected = -1;
      for (std::ptrdiff_t i = at; i < static_cast<std::ptrdiff_t>(rows_.size()) && expected < 0; ++i)
        if (Visible(rows_[static_cast<std::size_t>(i)])) expected = rows_[static_cast<std::size_t>(i)].id;
      for (std::ptrdiff_t i = at - 1; i >= 0 && expected < 0; --i)
        if (Visible(rows_[static_cast<std::size_t>(i)])) expected = rows_[static_cast<std::size_t>(i)].id;
      if (expected < 0) {
        EXPECT_TRUE(store_.Bof() && store_.Eof());
      } else {
        EXPECT_EQ(CurrentId(), expected);
      }
    } else if (o < 70) {  // update the key (may hide the record)
      const std::ptrdiff_t at = RandomPosition(false);
      if (at < 0) return;
      ModelRow& row = rows_[static_cast<std::size_t>(at)];
      ASSERT_TRUE(store_.GetRecord(buffer_));
      row.key = keyDist(rng_);
      store_.SetInteger(*keyField_, buffer_, row.key);
      store_.UpdateRecord(buffer_);
    } else if (o < 75) {  // visibility change
      std::uniform_int_distribution<int> m(0, 4);
      modulus_ = m(rng_);
      const int modulus = modulus_;
      const TFieldDesc* key = keyField_;
      if (modulus == 0) {
        store_.FilterFunc = nullptr;
      } else {
        store_.FilterFunc = [this, key, modulus](TConstRecordBuffer r) {
          return store_.GetInteger(*key, r) % modulus != 0;
        };
      }
      store_.FilterUpdated();
    } else if (o < 82) {  // a fetched block
      std::uniform_int_distribution<int> n(0, 6);
      const auto count = static_cast<std::uint32_t>(n(rng_));
      TRowBlockHeader* block = store_.AllocFetchBlock(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        ModelRow row{nextId_++, keyDist(rng_)};
        TRecordBuffer record = store_.FetchRecord(block, i);
        store_.InitRecordBuffer(record);
        store_.SetInteger(*idField_, record, row.id);
        store_.SetInteger(*keyField_, record, row.key);
        rows_.push_back(row);
      }
      store_.AppendFetchedBlock(block, count);
    } else if (o < 90) {  // take a bookmark
      if (RandomPosition(false) < 0) return;
      bookmarks_.push_back({store_.GetBookmark(), CurrentId()});
    } else if (o < 96) {  // go to a bookmark
      if (bookmarks_.empty()) return;
      std::uniform_int_distribution<std::size_t> pick(0, bookmarks_.size() - 1);
      const TakenBookmark& taken = bookmarks_[pick(rng_)];
      const auto it = std::find_if(rows_.begin(), rows_.end(),
                                   [&](const ModelRow& r) { return r.id == taken.id; });
      const auto ids = VisibleIds();
      const bool ok = store_.GotoBookmark(taken.bookmark);
      if (it != rows_.end() && Visible(*it)) {
        ASSERT_TRUE(ok);
        EXPECT_EQ(CurrentId(), taken.id);
      } else {
        // Deleted or hidden: resolved by the record number it carried.
        const int recNo = taken.bookmark.RecNo;
        const bool inRange = recNo >= 1 && recNo <= static_cast<int>(ids.size());
        EXPECT_EQ(ok, inRange);
        if (inRange) {
          EXPECT_EQ(CurrentId(), ids[static_cast<std::size_t>(recNo - 1)]);
        }
        EXPECT_EQ(store_.BookmarkValid(&taken.bookmark), inRange);
      }
    } else {  // the record-number cache
      store_.BuildRecNoCache();
    }
  }

  void Verify() {
    const auto ids = VisibleIds();
    ASSERT_EQ(store_.RecordCount(), static_cast<int>(ids.size()));
    store_.MoveFirst();
    EXPECT_TRUE(store_.Bof());
    EXPECT_EQ(store_.Eof(), ids.empty());
    std::size_t i = 0;
    while (store_.MoveNext()) {
      ASSERT_LT(i, ids.size());
      ASSERT_EQ(CurrentId(), ids[i]);
      ASSERT_EQ(store_.GetRecNo(), static_cast<int>(i + 1));
      ++i;
    }
    ASSERT_EQ(i, ids.size());
    EXPECT_TRUE(store_.Eof());
    std::size_t back = ids.size();
    while (store_.MovePrior()) {
      ASSERT_GT(back, 0u);
      --back;
      ASSERT_EQ(CurrentId(), ids[back]);
    }
    EXPECT_EQ(back, 0u);
    EXPECT_TRUE(store_.Bof());
    if (!ids.empty()) {
      std::uniform_int_distribution<std::size_t> pick(0, ids.size() - 1);
      const std::size_t n = pick(rng_);
      ASSERT_TRUE(store_.SetRecNo(static_cast<int>(n + 1)));
      EXPECT_EQ(CurrentId(), ids[n]);
      EXPECT_FALSE(store_.SetRecNo(static_cast<int>(ids.size() + 1)));
    }
    // Bookmarks order like their records.
    if (bookmarks_.size() >= 2) {
      const auto& a = bookmarks_[bookmarks_.size() - 1];
      const auto& b = bookmarks_[bookmarks_.size() - 2];
      const auto pa = std::find(ids.begin(), ids.end(), a.id);
      const auto pb = std::find(ids.begin(), ids.end(), b.id);
      if (pa != ids.end() && pb != ids.end()) {
        const int expected = pa < pb ? -1 : (pa > pb ? 1 : 0);
        EXPECT_EQ(store_.CompareBookmarks(&a.bookmark, &b.bookmark), expected);
      }
    }
  }

  TMemData store_;
  TFieldDesc* idField_;
  TFieldDesc* keyField_;
  TRecordBuffer buffer_;
  std::vector<ModelRow> rows_;
  std::vector<TakenBookmark> bookmarks_;
  std::mt19937 rng_;
  int nextId_ = 1;
  int modulus_ = 0;
};

TEST(RecordList, MatchesReferenceModelUnderRandomEdits) {
  for (std::uint32_t seed : {1u, 2u, 3u, 20261215u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RecordListModel model(seed);
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      model.Step();
      if (::testing::Test::HasFatalFailure()) return;
      model.Verify();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// ---- focused cases ----------------------------------------------------------------

class SmallStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.AutoInitFields = false;
    id_ = &store_.AddField("Id", dtInt32);
    store_.Open();
    buffer_ = store_.AllocRecordBuffer();
  }
  void TearDown() override { store_.FreeRecordBuffer(buffer_); }
  void Append(int id) {
    store_.InitRecordBuffer(buffer_);
    store_.SetInteger(*id_, buffer_, id);
    store_.AppendRecord(buffer_);
  }
  int Current() {
    EXPECT_TRUE(store_.GetRecord(buffer_));
    return static_cast<int>(store_.GetInteger(*id_, buffer_));
  }

  TMemData store_;
  TFieldDesc* id_ = nullptr;
  TRecordBuffer buffer_ = nullptr;
};

TEST_F(SmallStore, DeletingTheOnlyRecordLeavesBothEnds) {
  EXPECT_TRUE(store_.Bof() && store_.Eof());
  Append(1);
  store_.MoveFirst();
  EXPECT_TRUE(store_.Bof());
  EXPECT_FALSE(store_.Eof());
  ASSERT_TRUE(store_.MoveNext());
  store_.DeleteRecord();
  EXPECT_TRUE(store_.Bof());
  EXPECT_TRUE(store_.Eof());
  EXPECT_EQ(store_.RecordCount(), 0);
  EXPECT_EQ(store_.FirstItem(), nullptr);
  EXPECT_EQ(store_.LastItem(), nullptr);
  EXPECT_EQ(store_.CurrentItem(), nullptr);
}

TEST_F(SmallStore, BookmarkToFreedItemIsNotFollowedIntoAReusedItem) {
  // One block of items; a bookmark on record 3; every record deleted, so the
  // block is empty; new records reuse the same items.
  for (int i = 1; i <= 25; ++i) Append(i);
  ASSERT_TRUE(store_.SetRecNo(3));
  const TRecBookmark bookmark = store_.GetBookmark();
  store_.MoveFirst();
  while (store_.RecordCount() > 0) {
    ASSERT_TRUE(store_.SetRecNo(1));
    store_.DeleteRecord();
  }
  EXPECT_EQ(store_.Blocks().BlockCount(), 1);  // kept until the list is reset
  EXPECT_FALSE(store_.GotoBookmark(bookmark));
  EXPECT_FALSE(store_.BookmarkValid(&bookmark));
  for (int i = 101; i <= 125; ++i) Append(i);
  // The old item now holds another record; the bookmark falls back to its number.
  ASSERT_TRUE(store_.GotoBookmark(bookmark));
  EXPECT_EQ(Current(), 103);
  EXPECT_EQ(store_.GetRecNo(), 3);
}

TEST_F(SmallStore, BookmarkFromBeforeARefreshResolvesByRecordNumber) {
  for (int i = 1; i <= 5; ++i) Append(i);
  ASSERT_TRUE(store_.SetRecNo(4));
  const TRecBookmark bookmark = store_.GetBookmark();
  const auto iteration = store_.RefreshIteration();
  store_.ClearRecords();
  EXPECT_NE(store_.RefreshIteration(), iteration);
  for (int i = 11; i <= 15; ++i) Append(i);
  ASSERT_TRUE(store_.GotoBookmark(bookmark));
  EXPECT_EQ(Current(), 14);
  const TRecBookmark fresh = store_.GetBookmark();
  EXPECT_EQ(store_.CompareBookmarks(&bookmark, &fresh), 0);
  EXPECT_EQ(store_.CompareBookmarks(nullptr, &fresh), 1);
  EXPECT_EQ(store_.CompareBookmarks(&fresh, nullptr), -1);
  EXPECT_EQ(store_.CompareBookmarks(nullptr, nullptr), 0);
}

TEST_F(SmallStore, EmptyFetchBlockIsFreedAndFetchedRowsAreNumbered) {
  Append(1);
  const auto blocks = store_.Blocks().BlockCount();
  store_.AppendFetchedBlock(store_.AllocFetchBlock(10), 0);
  EXPECT_EQ(store_.Blocks().BlockCount(), blocks);
  TRowBlockHeader* block = store_.AllocFetchBlock(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    TRecordBuffer r = store_.FetchRecord(block, i);
    store_.InitRecordBuffer(r);
    store_.SetInteger(*id_, r, static_cast<int>(10 + i));
  }
  store_.AppendFetchedBlock(block, 3);
  EXPECT_EQ(store_.RecordCount(), 4);
  ASSERT_TRUE(store_.SetRecNo(4));
  EXPECT_EQ(Current(), 12);
  EXPECT_EQ(store_.RowsFetched(), 3);
}

// A record set that delivers rows in blocks when a walk runs off the end.
class LazyStore : public TMemData {
 public:
  int Pending = 0;
  TFieldDesc* Id = nullptr;

 protected:
  bool FetchMoreRows() override {
    if (Pending == 0) return false;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min(Pending, 4));
    TRowBlockHeader* block = AllocFetchBlock(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      TRecordBuffer r = FetchRecord(block, i);
      InitRecordBuffer(r);
      SetInteger(*Id, r, static_cast<std::int64_t>(RowsFetched() + i + 1));
    }
    AppendFetchedBlock(block, n);
    Pending -= static_cast<int>(n);
    return true;
  }
};

TEST(RecordListFetch, WalkingPastTheLastRowFetchesMore) {
  LazyStore store;
  store.AutoInitFields = false;
  store.Id = &store.AddField("Id", dtInt32);
  store.Open();
  store.Pending = 10;
  ASSERT_TRUE(store.SetRecNo(9));
  EXPECT_EQ(store.GetInteger(*store.Id, store.CurrentItem()->Record()), 9);
  store.MoveFirst();
  int n = 0;
  while (store.MoveNext()) ++n;
  EXPECT_EQ(n, 10);
  EXPECT_TRUE(store.Eof());
}

TEST(BlockManager, BlockSizeIsCheckedIn64Bits) {
  try {
    TBlockManager::BlockSize(2000000, 2000);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Memory can't be allocated for 2000000 rows, size of 2048 each");
  }
  // 200 items of 11 MB: 2.2 GB, above the limit although the count is small.
  EXPECT_THROW(TBlockManager::BlockSize(200, 11 * 1024 * 1024), Exception);
  // 70 000 items do not wrap a 16-bit count.
  TBlockManager blocks;
  blocks.SetRecordSize(8);
  TRowBlockHeader* block = blocks.AllocBlock(70000);
  EXPECT_EQ(block->ItemCount, 70000u);
  blocks.CommitBlock(block, 70000);
  EXPECT_EQ(block->UsedItems, 70000u);
}

TEST(BlockManager, FreeingAFreeItemIsAnAssertion) {
  TBlockManager blocks;
  blocks.SetRecordSize(16);
  TRowItemHeader* item = blocks.AllocItem();
  const auto generation = item->Generation;
  blocks.FreeItem(item);
  EXPECT_THROW(blocks.FreeItem(item), EAssertionFailed);
  TRowItemHeader* again = blocks.AllocItem();
  EXPECT_EQ(again, item);
  EXPECT_NE(again->Generation, generation);
}

// ---- clones: shared heap strings and blobs ------------------------------------------

TEST(Clones, ShareRecordsHeapAndBlobsAndCloseWithTheirSource) {
  TMemData source;
  source.AutoInitFields = false;
  TFieldDesc& name = source.AddField("Name", dtExtString, 40);
  TFieldDesc& memo = source.AddField("Memo", dtMemo);
  source.Open();
  TRecordBuffer buffer = source.AllocRecordBuffer();
  for (int i = 0; i < 30; ++i) {
    source.InitRecordBuffer(buffer);
    source.CreateComplexFields(buffer, true);
    source.SetString(name, buffer, "row " + std::to_string(i) + std::string(20, 'x'));
    source.SetString(memo, buffer, std::string(3000 + i, 'm'));
    source.AppendRecord(buffer);
    source.FreeComplexFields(buffer, true);
  }
  {
    TMemData clone;
    clone.SetCloneSource(&source);
    clone.Open();
    EXPECT_EQ(source.CloneCount(), 1);
    EXPECT_EQ(clone.RecordCount(), 30);
    ASSERT_TRUE(clone.SetRecNo(7));
    // A copy of the record that holds its own references outlives deletion in the source.
    TRecordBuffer copy = clone.AllocRecordBuffer();
    ASSERT_TRUE(clone.GetRecord(copy));
    clone.AddRefComplexFields(copy);
    ASSERT_TRUE(source.SetRecNo(7));
    source.DeleteRecord();
    EXPECT_EQ(clone.GetString(name, copy).substr(0, 5), "row 6");
    EXPECT_EQ(clone.GetString(memo, copy).size(), 3006u);
    // The clone's current item was freed by the source: it re-anchors by number.
    EXPECT_EQ(clone.GetRecNo(), 7);
    ASSERT_TRUE(clone.GetRecord(buffer));
    EXPECT_EQ(clone.GetString(name, buffer).substr(0, 5), "row 7");
    clone.FreeComplexFields(copy, true);
    clone.FreeRecordBuffer(copy);
    clone.Close();
    EXPECT_EQ(source.CloneCount(), 0);
    EXPECT_EQ(source.RecordCount(), 29);
  }
  TMemData clone;
  clone.SetCloneSource(&source);
  clone.Open();
  source.Close();  // closes the clone first
  EXPECT_FALSE(clone.Active());
  source.FreeRecordBuffer(buffer);
}

}  // namespace
}  // namespace vorn
