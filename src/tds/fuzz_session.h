#pragma once
// What the session fuzz targets share: a connector whose transport plays the
// fuzz input back as the server's bytes (after a fixed PRELOGIN reply), and
// a reader that takes a response apart with the client's own request context.
// Only fuzz targets include this.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tds/replay_vio.h"
#include "tds/request_context.h"
#include "tds/tds_connector.h"

namespace vorn::fuzz {

// A PRELOGIN reply (packet type 4, EOM): VERSION 16.0, ENCRYPTION `encryption`
// (0 OFF, 1 ON, 2 NOT_SUP), terminator.
inline std::vector<std::uint8_t> PreloginReply(std::uint8_t encryption) {
  return {0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00,  // header, length 26
          0x00, 0x00, 0x0B, 0x00, 0x06,                    // VERSION at 11, 6 bytes
          0x01, 0x00, 0x11, 0x00, 0x01,                    // ENCRYPTION at 17, 1 byte
          0xFF,                                            // terminator
          0x10, 0x00, 0x03, 0xE8, 0x00, 0x00, encryption};
}

class ReplayOwner : public TTDSConnectorOwner {
 public:
  std::optional<TTDSClientAlias> LookupAlias(const std::string&) override { return std::nullopt; }
};

// Logs in against `prelogin` followed by `input`; true when the login went
// through. Every failure must be one of the library's errors.
inline bool ReplayLogin(std::unique_ptr<TTDS7Connector>& connector, ReplayOwner& owner,
                        const std::vector<std::uint8_t>& prelogin,
                        std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> script = prelogin;
  script.insert(script.end(), input.begin(), input.end());
  owner.server = "db1";
  owner.port = 1433;
  owner.userName = "u";
  owner.password = "p";
  owner.trustServerCertificate = true;
  owner.maxValueBytes = 1 << 20;  // a fuzz input is small; so are its values
  owner.transportFactory = [script](const std::string&, int) {
    return std::make_unique<TReplayVio>(script);
  };
  connector = std::make_unique<TTDS7Connector>(owner);
  try {
    connector->PrepareLoginInfo();
    connector->Connect();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

class CountingSink : public tds::RowSink {
 public:
  void OnNull(std::size_t) override { ++nulls; }
  void OnValue(std::size_t, std::span<const std::uint8_t> raw) override {
    for (auto b : raw) sum += b;  // touches every byte handed over
  }
  std::size_t nulls = 0;
  std::size_t sum = 0;
};

// Sends a batch and reads its response to the end: results, rows, output
// values, messages. Every failure must be one of the library's errors.
inline void ReadOneResponse(TTDSProtocol& session) {
  TTDSRequestContext request(session);
  TTDSReporter reporter;
  CountingSink sink;
  try {
    request.SendBatch("SELECT 1");
    while (request.NextResult(reporter)) {
      while (request.FetchRow(sink, reporter)) {
      }
    }
  } catch (const Exception&) {
  }
}

}  // namespace vorn::fuzz
