#include "foundation/xml/stream_writer.h"

#include <cerrno>

#include "foundation/base/exception.h"

namespace vorn {

StreamWriter::StreamWriter(std::ostream& stream)
    : write_([&stream](std::string_view bytes) {
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!stream) throw EOSError("Stream write error", errno);
      }) {}

}  // namespace vorn
