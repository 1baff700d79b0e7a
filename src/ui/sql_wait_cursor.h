#pragma once
// The SQL wait cursor: StartWait shows the busy cursor while the library
// talks to the server, and a short timer puts the normal cursor back once no
// StartWait came for a while (so a long run of statements shows one steady
// cursor, and an operation that blocks the event loop ends it as soon as the
// loop runs again). The "SQL arrow" cursor (an arrow with an hourglass) can be
// requested as the cursor to return to.
//
// Only the GUI thread changes the cursor: a StartWait from another thread (a
// worker's own connection) does nothing.
// Thread: any caller; effects on the GUI thread only.

#include <QObject>
#include <QTimer>
#include <chrono>

namespace vorn {

class TSqlWaitCursor : public QObject {
  Q_OBJECT
 public:
  static TSqlWaitCursor& Instance();

  // Off: StartWait does nothing (the library's change-cursor setting).
  bool ChangeCursor = true;
  // The timer period and the quiet time after which the wait ends.
  std::chrono::milliseconds Interval{30};

  void StartWait();
  void StopWait();
  // Asks for the SQL arrow as the cursor StopWait returns to (counted).
  void RequestSqlArrow();
  bool Waiting() const { return waiting_; }

 private:
  TSqlWaitCursor();
  void Tick();
  void SetCursor(int shape);

  QTimer* timer_;  // a child, so it moves with this object
  std::chrono::steady_clock::time_point lastStart_{};
  bool waiting_ = false;
  int arrowRequests_ = 0;
  int current_ = -1;  // the override shown (a Qt::CursorShape), -1 for none
};

// Calls StartWait on construction (the wait ends through the timer).
struct TSqlWaitScope {
  TSqlWaitScope() { TSqlWaitCursor::Instance().StartWait(); }
};

}  // namespace vorn
