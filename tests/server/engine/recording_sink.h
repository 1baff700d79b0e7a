#pragma once
// A ResultSink that records everything a batch reports, for engine tests.

#include <atomic>
#include <string>
#include <vector>

#include "server/engine/result_sink.h"

namespace vornsrv::test {

struct ResultSet {
  std::vector<ColumnDesc> columns;
  std::vector<std::uint16_t> orderBy;
  std::vector<std::vector<Value>> rows;
  bool browse = false;  // BrowseMode(true) came right before the columns
};

class RecordingSink : public ResultSink {
 public:
  void Columns(std::span<const ColumnDesc> columns, std::span<const std::uint16_t> orderBy) override {
    ResultSet r;
    r.columns.assign(columns.begin(), columns.end());
    r.orderBy.assign(orderBy.begin(), orderBy.end());
    r.browse = browseNext_;
    browseNext_ = false;
    results.push_back(std::move(r));
    events.push_back("columns");
  }
  void BrowseMode(bool on) override { browseNext_ = on; }
  void Row(std::span<const Value> row) override {
    results.back().rows.emplace_back(row.begin(), row.end());
    if (cancelAfterRows > 0 && ++rowsSeen >= cancelAfterRows) cancelled = true;
  }
  void Done(const DoneInfo& done) override {
    dones.push_back(done);
    events.push_back("done");
  }
  void Message(const ServerMessage& msg) override {
    messages.push_back(msg);
    events.push_back("message " + std::to_string(msg.number));
  }
  void ReturnStatus(std::int32_t status) override { events.push_back("returnstatus " + std::to_string(status)); }
  void DatabaseChanged(const std::string& oldName, const std::string& newName) override {
    events.push_back("database " + oldName + " -> " + newName);
  }
  void TransactionBegun(std::uint64_t d) override { events.push_back("begin " + std::to_string(d)); }
  void TransactionCommitted(std::uint64_t d) override { events.push_back("commit " + std::to_string(d)); }
  void TransactionRolledBack(std::uint64_t d) override { events.push_back("rollback " + std::to_string(d)); }
  bool Cancelled() const override { return cancelled; }
  bool SleepUnlessCancelled(std::chrono::milliseconds d) override {
    slept += d;
    return !cancelled && !cancelSleep;
  }

  // The first error (severity > 10), or nullptr.
  const ServerMessage* FirstError() const {
    for (const auto& m : messages)
      if (m.severity > 10) return &m;
    return nullptr;
  }

  std::vector<ResultSet> results;
  std::vector<DoneInfo> dones;
  std::vector<ServerMessage> messages;
  std::vector<std::string> events;
  bool cancelled = false;
  bool cancelSleep = false;
  int cancelAfterRows = 0;
  int rowsSeen = 0;
  std::chrono::milliseconds slept{0};

 private:
  bool browseNext_ = false;
};

}  // namespace vornsrv::test
