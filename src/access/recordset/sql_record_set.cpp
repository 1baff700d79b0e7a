#include "access/recordset/sql_record_set.h"

namespace vorn {

TSqlRecordSet::~TSqlRecordSet() {
  *self_ = nullptr;
  StopFetch();
}

void TSqlRecordSet::FetchAll() {
  // Smart fetch reads its key rows blocking: they are the index of
  // everything the data set shows and are needed whole before it can.
  if (!NonBlocking || SmartFetchState() != sfNone) {
    TKxRecordSet::FetchAll();
    return;
  }
  if (IsFetchAll() || worker_.joinable()) return;
  if (waitForFetchBreak_) throw Exception(SFetchCanceled);
  SetCursorState(csFetchingAll);
  stop_ = false;
  cancel_ = false;
  finishedDelivered_ = false;
  StringHeap().SetThreadSafe(true);
  const auto capacity = static_cast<std::uint32_t>(fetchRows_);
  worker_ = std::thread([this, capacity] { WorkerLoop(capacity); });
}

void TSqlRecordSet::WorkerLoop(std::uint32_t capacity) {
  for (;;) {
    if (stop_ || cancel_) {
      // The worker owns the read side: it cancels the rest of the response
      // itself, so no other thread ever reads the session.
      std::exception_ptr error;
      try {
        DrainAfterStop();
      } catch (...) {
        if (!stop_) error = std::current_exception();
      }
      {
        std::lock_guard lock(queueLock_);
        queue_.push_back(Delivery{nullptr, 0, true, error});
      }
      break;
    }
    TRowBlockHeader* block;
    {
      std::lock_guard lock(blocksLock_);
      block = AllocFetchBlock(capacity);
    }
    Delivery d;
    d.block = block;
    try {
      d.rows = ReadFetchBlock(block, false);
      // A stop may cut a block short: that is not the end of the result.
      d.end = d.rows < capacity && !StopRequested();
    } catch (...) {
      d.error = std::current_exception();
      d.end = true;
      // The block's values are released by the owner with the block.
      d.rows = 0;
      std::lock_guard lock(blocksLock_);
      if (HasComplexFields())
        for (std::uint32_t i = 0; i < capacity; ++i) FreeComplexFields(FetchRecord(block, i), true);
      AppendFetchedBlock(block, 0);
      d.block = nullptr;
    }
    const bool end = d.end;
    {
      std::lock_guard lock(queueLock_);
      queue_.push_back(std::move(d));
    }
    if (end) {
      queueChanged_.notify_all();
      Post();
      return;
    }
    queueChanged_.notify_all();
    Post();
  }
  queueChanged_.notify_all();
  Post();
}

void TSqlRecordSet::Post() {
  if (!Executor) return;
  std::weak_ptr<TSqlRecordSet*> weak = self_;
  Executor([weak] {
    if (auto self = weak.lock(); self && *self) (*self)->DeliverFetched();
  });
}

void TSqlRecordSet::DeliverFetched() {
  std::deque<Delivery> batch;
  {
    std::lock_guard lock(queueLock_);
    batch.swap(queue_);
  }
  std::exception_ptr error;
  bool ended = false;
  for (Delivery& d : batch) {
    if (d.block) {
      {
        std::lock_guard lock(blocksLock_);
        AppendFetchedBlock(d.block, d.rows);
      }
      lastBlockRows_ = d.rows;
      if (d.rows > 0) {
        AfterFetchBlock(false);
        if (AfterFetch) AfterFetch();
        // The before-fetch callback of the next block: a cancel stops the
        // worker after the block it is reading.
        if (!d.end && BeforeFetch) {
          bool cancel = false;
          BeforeFetch(cancel);
          if (cancel) cancel_ = true;
        }
      }
    }
    if (d.error && !error) error = d.error;
    if (d.end) ended = true;
  }
  if (!ended || finishedDelivered_) return;
  finishedDelivered_ = true;
  Join();
  fetchingDone_ = true;
  SetCursorState(csFetched);
  if (!error) EndOfFetch(false);
  if (AfterFetchAll) AfterFetchAll(!error);
  if (error) std::rethrow_exception(error);
}

bool TSqlRecordSet::FetchMoreRows() {
  if (!worker_.joinable() || finishedDelivered_) return TKxRecordSet::FetchMoreRows();
  const auto before = RecordCount();
  while (worker_.joinable() && !finishedDelivered_ && RecordCount() == before) {
    {
      std::unique_lock lock(queueLock_);
      queueChanged_.wait(lock, [this] { return !queue_.empty(); });
    }
    DeliverFetched();
  }
  return RecordCount() > before;
}

void TSqlRecordSet::WaitForFetch() {
  while (worker_.joinable() && !finishedDelivered_) {
    {
      std::unique_lock lock(queueLock_);
      queueChanged_.wait(lock, [this] { return !queue_.empty(); });
    }
    DeliverFetched();
  }
}

void TSqlRecordSet::Join() {
  if (worker_.joinable()) worker_.join();
  StringHeap().SetThreadSafe(false);
}

void TSqlRecordSet::StopFetch() {
  if (!worker_.joinable()) return;
  stop_ = true;
  worker_.join();
  StringHeap().SetThreadSafe(false);
  // Drop what was read but not linked.
  std::deque<Delivery> batch;
  {
    std::lock_guard lock(queueLock_);
    batch.swap(queue_);
  }
  for (Delivery& d : batch)
    if (d.block) DiscardBlock(d.block, d.rows);
  finishedDelivered_ = true;
  if (command_ && CursorState() > csExecuted) SetCursorState(csFetched);
}

void TSqlRecordSet::BreakFetch() {
  TKxRecordSet::BreakFetch();
  StopFetch();
}

void TSqlRecordSet::InternalClose() {
  StopFetch();
  TKxRecordSet::InternalClose();
}

}  // namespace vorn
