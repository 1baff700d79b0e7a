#pragma once
// Hand-built server bytes for tests of the client session: packets, the
// PRELOGIN reply and a login response (TDS 7.4, packet size 8000). Every
// field is commented where it is built.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testing {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// One server packet: type 4 unless given, EOM unless `last` is false.
inline Bytes Packet(const Bytes& data, bool last = true, std::uint8_t type = 0x04) {
  std::size_t length = data.size() + 8;
  Bytes p{type,
          static_cast<std::uint8_t>(last ? 1 : 0),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length),
          0x00,
          0x33 /* SPID 51 */,
          1,
          0};
  Append(p, data);
  return p;
}

inline Bytes Ucs2(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  return b;
}

inline Bytes EnvText(std::uint8_t type, const std::string& value) {
  Bytes body{type, static_cast<std::uint8_t>(value.size())};  // type, B_VARCHAR new value
  Append(body, Ucs2(value));
  body.push_back(0);  // old value: empty B_VARCHAR
  Bytes t{0xE3, static_cast<std::uint8_t>(body.size()), 0};
  Append(t, body);
  return t;
}

inline Bytes LoginResponse() {
  Bytes r = EnvText(1, "master");
  // ENVCHANGE collation: length 8, type 7, new value 5 bytes (LCID 0x0409 with flags 0xD), old
  // empty
  Append(r, {0xE3, 0x08, 0x00, 0x07, 0x05, 0x09, 0x04, 0xD0, 0x00, 0x34, 0x00});
  Append(r, EnvText(4, "8000"));
  // LOGINACK: length 0x16, interface 1, TDS 7.4 big-endian, "SQLSrv", version 16.0 build 1000
  Append(r, {0xAD, 0x16, 0x00, 0x01, 0x74, 0x00, 0x00, 0x04, 0x06});
  Append(r, Ucs2("SQLSrv"));
  Append(r, {0x10, 0x00, 0x03, 0xE8});
  // DONE: final, no count, 8-byte row count
  Append(r, {0xFD, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  return r;
}

// PRELOGIN reply: VERSION 16.0, ENCRYPTION NOT_SUP, terminator.
inline Bytes PreloginReply() {
  return Packet({0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01, 0xFF, 0x10, 0x00, 0x03,
                 0xE8, 0x00, 0x00, 0x02});
}

}  // namespace vorn::testing
