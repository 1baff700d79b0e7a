#pragma once
// What a link on a category page leads to. The pages only ever hold links the
// registry made ("x:\<tree index>" for a demo, "x:\..\<category>\<name>" for a
// supplementary project's folder), so only those are followed: a number must
// be a known tree index, a folder must be a registered target, and the folder
// is resolved inside the demo root and must exist. Anything else is refused:
// a page cannot be made to open arbitrary paths or programs.
//
// Thread: any (pure).

#include <filesystem>
#include <string>

namespace vorn::demo {

class TDemos;

struct TLinkTarget {
  enum class Kind { Refused, Demo, Folder } kind = Kind::Refused;
  int treeIndex = -1;
  std::filesystem::path folder;
};

// `href` as the browser reports it; `demoRoot` the folder the supplementary
// targets are relative to (the executable's folder).
TLinkTarget RouteLink(const std::string& href, const TDemos& demos, const std::filesystem::path& demoRoot);

}  // namespace vorn::demo
