#pragma once
// TSqlRecordSet: the SQL Server record set base. Adds the non-blocking
// fetch-all: a worker thread reads blocks while the owner thread keeps
// working with the rows it has.
//
// The race-free model: the worker reads each block into memory that nothing
// else sees yet and queues it; it never touches the record list. The owner
// thread links queued blocks into the list, numbers them and runs the
// callbacks (after-fetch, after-fetch-all) when deliveries reach it: through
// the executor when one is set (a GUI posts them to its event loop), or when
// it calls DeliverFetched / WaitForFetch. Stopping sets a flag, asks the
// server layer to cancel the response (attention) and joins the worker.
//
// Thread: owner thread, except ReadFetchBlock on the worker. The string heap
// is in thread-safe mode while the worker runs.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "access/recordset/kx_record_set.h"

namespace vorn {

// Runs `task` on the owner thread, later (a GUI posts it to its event loop).
using TFetchExecutor = std::function<void(std::function<void()> task)>;

class TSqlRecordSet : public TKxRecordSet {
 public:
  using TKxRecordSet::TKxRecordSet;
  ~TSqlRecordSet() override;

  bool NonBlocking = false;
  // Where deliveries of a non-blocking fetch go; none: the owner pumps them
  // with DeliverFetched or WaitForFetch.
  TFetchExecutor Executor;

  // prNonBlocking (also set on the command).
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) const override;

  void FetchAll() override;
  void BreakFetch() override;
  // Owner thread: links the blocks the worker finished and runs their
  // callbacks; raises the worker's error once, when it is delivered.
  void DeliverFetched();
  // Owner thread: delivers until the background fetch ends.
  void WaitForFetch();
  bool Fetching() const { return worker_.joinable() && !finishedDelivered_; }
  // Stops a background fetch: the worker ends after the block in hand, the
  // response is cancelled, queued blocks are dropped.
  void StopFetch();

 protected:
  // Worker thread: the fetch stopped early (StopFetch, or a before-fetch
  // cancel); the server layer cancels and reads away the rest of the response.
  virtual void DrainAfterStop() {}
  // While the worker fetches, the store's navigation waits for its next
  // block instead of reading the session itself.
  bool FetchMoreRows() override;
  // Checked by ReadFetchBlock between rows on the worker.
  bool StopRequested() const { return stop_ || cancel_; }
  void InternalClose() override;

 private:
  struct Delivery {
    TRowBlockHeader* block = nullptr;
    std::uint32_t rows = 0;
    bool end = false;
    std::exception_ptr error;
  };
  void WorkerLoop(std::uint32_t capacity);
  void Post();
  void Join();

  std::thread worker_;
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<Delivery> queue_;
  std::mutex blocksLock_;  // the block manager, shared by worker and owner
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  bool finishedDelivered_ = false;
  // Pending executor deliveries hold this; it dies with the record set.
  std::shared_ptr<TSqlRecordSet*> self_ = std::make_shared<TSqlRecordSet*>(this);
};

}  // namespace vorn
