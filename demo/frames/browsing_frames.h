#pragma once
// Registers the frames of the querying and browsing demos with the shell
// (idempotent; called by the shell's main window).

namespace vorn::demo {
void RegisterBrowsingFrames();
}
