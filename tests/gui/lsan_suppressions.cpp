// Leaks of system libraries that the gui tests cannot free: fontconfig keeps
// its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}
