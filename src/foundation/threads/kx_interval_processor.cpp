#include "foundation/threads/kx_interval_processor.h"

namespace vorn {

TKxIntervalProcessor::TKxIntervalProcessor(std::shared_ptr<MainThreadExecutor> executor) {
  if (!executor) executor = GetMainThreadExecutor();
  if (executor->RunsInline())
    thread_ = std::make_unique<TKxIntervalThread>();
  else
    timer_ = std::make_unique<TKxTimer>(std::move(executor));
}

bool TKxIntervalProcessor::Enabled() const {
  return thread_ ? thread_->Enabled() : timer_->Enabled();
}

void TKxIntervalProcessor::SetEnabled(bool enabled) {
  if (thread_)
    thread_->SetEnabled(enabled);
  else
    timer_->SetEnabled(enabled);
}

std::uint32_t TKxIntervalProcessor::Interval() const {
  return thread_ ? thread_->Interval() : timer_->Interval();
}

void TKxIntervalProcessor::SetInterval(std::uint32_t milliseconds) {
  if (thread_)
    thread_->SetInterval(milliseconds);
  else
    timer_->SetInterval(milliseconds);
}

void TKxIntervalProcessor::SetOnTimer(TTimerEvent handler) {
  if (thread_)
    thread_->SetOnTimer(std::move(handler));
  else
    timer_->SetOnTimer(std::move(handler));
}

}  // namespace vorn
