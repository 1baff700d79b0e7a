#include "demo/link_router.h"

#include <algorithm>
#include <cctype>

#include "demo/demo_registry.h"

namespace vorn::demo {

TLinkTarget RouteLink(const std::string& href, const TDemos& demos, const std::filesystem::path& demoRoot) {
  TLinkTarget out;
  // "x:\12": the text after the scheme and its (back)slash. Browsers may
  // turn the backslash into "/" or keep it.
  std::string text = href;
  if (text.size() >= 2 && (text[0] == 'x' || text[0] == 'X') && text[1] == ':') text.erase(0, 2);
  else return out;
  if (!text.empty() && (text[0] == '\\' || text[0] == '/')) text.erase(0, 1);
  if (text.empty()) return out;
  if (text.size() <= 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int index = std::stoi(text);
    if (demos.DemoAt(index) == nullptr) return out;
    out.kind = TLinkTarget::Kind::Demo;
    out.treeIndex = index;
    return out;
  }
  std::string target = text;
  std::replace(target.begin(), target.end(), '/', '\\');
  if (!demos.IsSupplementaryTarget(target)) return out;
  std::string relative = target;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(demoRoot / relative, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return out;
  out.kind = TLinkTarget::Kind::Folder;
  out.folder = folder;
  return out;
}

}  // namespace vorn::demo
