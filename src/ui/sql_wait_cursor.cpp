#include "ui/sql_wait_cursor.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

namespace vorn {
namespace {

bool OnGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

TSqlWaitCursor& TSqlWaitCursor::Instance() {
  static TSqlWaitCursor* cursor = new TSqlWaitCursor;  // lives as long as the process
  return *cursor;
}

TSqlWaitCursor::TSqlWaitCursor() : timer_(new QTimer(this)) {
  // The timer runs on the GUI thread whichever thread asked first.
  if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
  connect(timer_, &QTimer::timeout, this, &TSqlWaitCursor::Tick);
}

void TSqlWaitCursor::SetCursor(int shape) {
  if (shape == current_) return;
  if (current_ >= 0 && shape >= 0)
    QGuiApplication::changeOverrideCursor(QCursor(static_cast<Qt::CursorShape>(shape)));
  else if (shape >= 0)
    QGuiApplication::setOverrideCursor(QCursor(static_cast<Qt::CursorShape>(shape)));
  else
    QGuiApplication::restoreOverrideCursor();
  current_ = shape;
}

void TSqlWaitCursor::StartWait() {
  if (!ChangeCursor || !OnGuiThread()) return;
  if (!timer_->isActive()) timer_->start(Interval);
  SetCursor(Qt::WaitCursor);
  waiting_ = true;
  lastStart_ = std::chrono::steady_clock::now();
}

void TSqlWaitCursor::Tick() {
  if (std::chrono::steady_clock::now() - lastStart_ > Interval) {
    timer_->stop();
    StopWait();
  }
}

void TSqlWaitCursor::StopWait() {
  if (!OnGuiThread()) return;
  waiting_ = false;
  if (arrowRequests_ > 0 && current_ != Qt::WaitCursor) --arrowRequests_;
  SetCursor(arrowRequests_ > 0 ? Qt::BusyCursor : -1);
}

void TSqlWaitCursor::RequestSqlArrow() {
  if (!OnGuiThread()) return;
  ++arrowRequests_;
  SetCursor(Qt::BusyCursor);
}

}  // namespace vorn
