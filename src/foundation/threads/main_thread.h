#pragma once
// Which thread is the program's main thread: the one that owns the user
// interface, or that runs the event pump of a console program.

#include <thread>

namespace vorn {

// Thread: every function here is safe from any thread.
//
// Until RegisterMainThread() is called, the main thread is the thread that
// initialised the program's static data (the thread that runs main()).
// A program whose event loop runs on another thread registers that thread.
void RegisterMainThread() noexcept;
std::thread::id MainThreadId() noexcept;
bool IsMainThread() noexcept;

}  // namespace vorn
