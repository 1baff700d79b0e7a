// Threat: data set XML files, Service Broker and query notification bodies come
// from outside (a file the user opens, a message another session sent). The
// reader must never crash, read outside its buffer, expand an entity, loop, or
// hold more than its caps allow, whatever the bytes; errors are XmlException
// only. The first byte picks the block size and the named-entity option, so
// the stream path (searches across block boundaries) and the in-memory path
// both run, and must produce the same nodes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml/xml_text_reader.h"

namespace {

std::vector<std::string> Nodes(vorn::XmlTextReader& reader) {
  std::vector<std::string> out;
  try {
    for (int n = 0; n < 100000 && reader.Read(); ++n) {
      std::string node = std::to_string(static_cast<int>(reader.NodeKind())) + "|" + reader.Name() +
                         "|" + reader.Value();
      for (int i = 0; i < reader.AttributeCount(); ++i) {
        reader.MoveToAttribute(i);
        node += "|" + reader.Name() + "=" + reader.Value();
      }
      (void)reader.MoveToAttribute("a");
      out.push_back(std::move(node));
    }
  } catch (const vorn::XmlException& e) {
    out.push_back(std::string("error:") + e.what());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool named = (data[0] & 0x80) != 0;
  vorn::XmlReaderLimits limits;
  limits.BlockSize = 1 + (data[0] & 0x1F);
  limits.MaxNodeBytes = 4096;
  limits.MaxAttributes = 64;
  limits.MaxDepth = 32;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto text_reader = vorn::XmlTextReader::FromText(text, named, limits);
  std::vector<std::string> fromText = Nodes(text_reader);

  std::size_t at = 0;
  vorn::XmlTextReader stream_reader(
      [&](std::uint8_t* buffer, std::size_t want) {
        std::size_t n = std::min(want, text.size() - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
      },
      named, limits);
  std::vector<std::string> fromStream = Nodes(stream_reader);
  // Error positions may differ where a cap trips on buffered bytes; the nodes
  // read before any error must agree.
  std::size_t common = std::min(fromText.size(), fromStream.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (fromText[i].starts_with("error:") || fromStream[i].starts_with("error:")) break;
    if (fromText[i] != fromStream[i]) __builtin_trap();
  }
  return 0;
}
