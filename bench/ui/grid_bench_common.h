#pragma once
// Shared by the two grid benchmarks: the timings they print and how a view
// is driven (first painted page, then the last page), offscreen.

#include <sys/resource.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>
#include <cstdio>

namespace gridbench {

inline long MaxRssKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Counts the viewport's paint events.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Shows `view` and waits until its viewport has painted once more.
inline void PaintNow(QTableView& view, PaintCounter& counter) {
  int before = counter.paints;
  view.viewport()->repaint();
  while (counter.paints == before) QApplication::processEvents();
}

inline void Print(const char* name, double openPaintMs, double endMs, long rows) {
  std::printf("%s first_page_ms=%.1f scroll_to_end_ms=%.1f rows=%ld max_rss_kb=%ld\n", name, openPaintMs, endMs,
              rows, MaxRssKb());
}

}  // namespace gridbench
