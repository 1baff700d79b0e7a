// Reports from system libraries that the gui tests cannot act on.
// LeakSanitizer: fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}
// ThreadSanitizer: Qt is not built with it, so the synchronisation between
// the GUI thread and Qt's own pooled threads (rendering, text layout, fonts)
// is invisible and their shared data looks racy. Reports with a Qt frame are
// dropped; the library's threads (sessions, connect time-outs, the browser
// responder) have none and are still checked.
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}
