#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "server/engine/engine.h"

namespace vornsrv {

// A result sink for benchmark set-up batches: discards results and throws on
// the first error ("<what> failed: <message>").
class FailOnError : public ResultSink {
 public:
  explicit FailOnError(std::string what = "batch") : what_(std::move(what)) {}
  void Columns(std::span<const ColumnDesc>, std::span<const std::uint16_t>) override {}
  void Row(std::span<const Value>) override {}
  void Done(const DoneInfo&) override {}
  void Message(const ServerMessage& m) override {
    if (m.severity > 10) throw std::runtime_error(what_ + " failed: " + m.text);
  }
  void DatabaseChanged(const std::string&, const std::string&) override {}
  void TransactionBegun(std::uint64_t) override {}
  void TransactionCommitted(std::uint64_t) override {}
  void TransactionRolledBack(std::uint64_t) override {}
  bool Cancelled() const override { return false; }
  bool SleepUnlessCancelled(std::chrono::milliseconds) override { return true; }

 private:
  std::string what_;
};

}  // namespace vornsrv
