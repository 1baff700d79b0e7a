#pragma once
// A deliberately small TDS client for the wire tests, written from the
// published layouts and independent of the server's encoder: raw packets,
// a hand-built PRELOGIN and LOGIN7 (no TLS), and a token scanner that knows
// the few column types the scripted engine's small results use.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vornsrv::testing {

using Buf = std::vector<std::uint8_t>;

inline void Put16(Buf& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Buf& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Put64(Buf& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline Buf Ucs2(const std::string& ascii) {
  Buf b;
  for (char c : ascii) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  return b;
}
inline std::uint16_t Get16(const Buf& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline std::uint32_t Get32(const Buf& b, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(b, at) | (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16));
}
inline std::uint64_t Get64(const Buf& b, std::size_t at) {
  return Get32(b, at) | (static_cast<std::uint64_t>(Get32(b, at + 4)) << 32);
}

// What the scanner found in one response.
struct Token {
  std::uint8_t type = 0;
  std::uint16_t status = 0;      // DONE*
  std::uint16_t curCmd = 0;      // DONE*
  std::uint64_t rowCount = 0;    // DONE*
  std::int32_t number = 0;       // ERROR/INFO
  std::uint8_t severity = 0;     // ERROR/INFO
  std::uint8_t envType = 0;      // ENVCHANGE
  Buf body;                      // ENVCHANGE, LOGINACK, ORDER, TABNAME, COLINFO: the bytes after the length
};

class TdsTestClient {
 public:
  explicit TdsTestClient(int port, bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<std::uint16_t>(port));
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) throw std::runtime_error("connect failed");
  }
  ~TdsTestClient() { ::close(fd_); }

  std::uint32_t version = 0x74000004;  // negotiated after Login
  std::size_t packetSize = 4096;
  std::vector<std::size_t> lastPacketSizes;  // sizes of the packets of the last response

  int Fd() const { return fd_; }
  void SendRaw(const Buf& b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }

  void SendMessage(std::uint8_t type, const Buf& payload, std::uint8_t firstStatus = 0) {
    std::size_t chunk = packetSize - 8, pos = 0;
    std::uint8_t id = 1;
    do {
      std::size_t n = std::min(chunk, payload.size() - pos);
      bool last = pos + n == payload.size();
      std::size_t len = n + 8;
      Buf p = {type, static_cast<std::uint8_t>((last ? 1 : 0) | (pos == 0 ? firstStatus : 0)),
               static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), 0, 0, id++, 0};
      p.insert(p.end(), payload.begin() + static_cast<std::ptrdiff_t>(pos),
               payload.begin() + static_cast<std::ptrdiff_t>(pos + n));
      SendRaw(p);
      pos += n;
    } while (pos < payload.size());
  }

  // Reads one message (up to EOM); nullopt when the server closed the
  // connection or nothing arrived within `timeout`.
  std::optional<Buf> ReadMessage(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Buf payload;
    lastPacketSizes.clear();
    for (;;) {
      Buf header;
      if (!ReadExactly(8, header, timeout)) return std::nullopt;
      std::size_t len = (header[2] << 8) | header[3];
      if (len < 8) throw std::runtime_error("bad packet length from server");
      lastPacketSizes.push_back(len);
      Buf body;
      if (!ReadExactly(len - 8, body, timeout)) return std::nullopt;
      payload.insert(payload.end(), body.begin(), body.end());
      if (header[1] & 1) return payload;
    }
  }

  // One packet: its status byte and payload.
  std::optional<std::pair<std::uint8_t, Buf>> ReadPacket(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Buf header, body;
    if (!ReadExactly(8, header, timeout)) return std::nullopt;
    std::size_t len = (header[2] << 8) | header[3];
    if (len < 8 || !ReadExactly(len - 8, body, timeout)) return std::nullopt;
    return std::make_pair(header[1], body);
  }

  // True when the server closed the connection (reads end of stream).
  bool ClosedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Buf b;
    while (ReadExactly(1, b, timeout)) b.clear();
    return eof_;
  }

  Buf Prelogin(std::uint8_t encryption = 2 /* NOT_SUP */) {
    Buf p;
    // VERSION at 16 (6 bytes), ENCRYPTION at 22 (1), TERMINATOR: table = 2*5+1 = 11 bytes... padded to 16
    Buf table = {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF};
    p = table;
    Buf data = {1, 0, 0, 0, 0, 0, encryption};
    p.insert(p.end(), data.begin(), data.end());
    SendMessage(0x12, p);
    auto r = ReadMessage();
    if (!r) throw std::runtime_error("no PRELOGIN response");
    return *r;
  }

  static Buf BuildLogin7(const std::string& user, const std::string& password, const std::string& database,
                         std::uint32_t tdsVersion, std::uint32_t packetSize = 4096) {
    Buf fixed;
    Put32(fixed, 0);  // length, patched below
    Put32(fixed, tdsVersion);
    Put32(fixed, packetSize);
    Put32(fixed, 7);  // ClientProgVer
    Put32(fixed, 1234);
    Put32(fixed, 0);
    fixed.push_back(0xE0);  // OptionFlags1
    fixed.push_back(0x03);  // OptionFlags2
    fixed.push_back(0);
    fixed.push_back(0);
    Put32(fixed, 0);
    Put32(fixed, 0x0409);
    // Variable part after the 94-byte offset table.
    Buf pw = Ucs2(password);
    for (auto& b : pw) b = static_cast<std::uint8_t>((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5);
    std::vector<std::pair<Buf, std::uint16_t>> fields = {
        {Ucs2("testhost"), 8}, {Ucs2(user), static_cast<std::uint16_t>(user.size())},
        {pw, static_cast<std::uint16_t>(password.size())}, {Ucs2("wiretest"), 8}, {Ucs2("srv"), 3}, {{}, 0},
        {Ucs2("tester-lib"), 10}, {{}, 0}, {Ucs2(database), static_cast<std::uint16_t>(database.size())}};
    Buf table, data;
    std::uint16_t offset = 94;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      Put16(table, offset);
      Put16(table, fields[i].second);
      data.insert(data.end(), fields[i].first.begin(), fields[i].first.end());
      offset = static_cast<std::uint16_t>(offset + fields[i].first.size());
    }
    for (int i = 0; i < 6; ++i) table.push_back(0);  // ClientID
    for (int i = 0; i < 3; ++i) {                     // SSPI, AtchDBFile, ChangePassword: empty
      Put16(table, offset);
      Put16(table, 0);
    }
    Put32(table, 0);  // cbSSPILong
    Buf rec = fixed;
    rec.insert(rec.end(), table.begin(), table.end());
    rec.insert(rec.end(), data.begin(), data.end());
    std::uint32_t len = static_cast<std::uint32_t>(rec.size());
    for (int i = 0; i < 4; ++i) rec[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
    return rec;
  }

  // PRELOGIN without TLS, then LOGIN7. Returns the login response's tokens.
  std::vector<Token> Login(const std::string& user, const std::string& password, const std::string& database = "",
                           std::uint32_t tdsVersion = 0x74000004) {
    Prelogin();
    version = tdsVersion;
    SendMessage(0x10, BuildLogin7(user, password, database, tdsVersion));
    auto r = ReadMessage();
    if (!r) throw std::runtime_error("no login response");
    auto tokens = Scan(*r);
    for (const auto& t : tokens) {
      if (t.type == 0xAD) version = (t.body[1] << 24) | (t.body[2] << 16) | (t.body[3] << 8) | t.body[4];
      if (t.type == 0xE3 && t.envType == 4) {
        std::string s;
        for (std::size_t i = 2; i < 2 + t.body[1] * 2u; i += 2) s += static_cast<char>(t.body[i]);
        packetSize = std::stoul(s);
      }
    }
    return tokens;
  }

  Buf AllHeaders(std::uint64_t descriptor) const {
    Buf h;
    Put32(h, 22);
    Put32(h, 18);
    Put16(h, 2);
    Put64(h, descriptor);
    Put32(h, 1);
    return h;
  }

  void SendBatch(const std::string& sql, std::uint64_t descriptor = 0, std::uint8_t status = 0) {
    Buf p;
    if (version >= 0x72000000) p = AllHeaders(descriptor);
    Buf t = Ucs2(sql);
    p.insert(p.end(), t.begin(), t.end());
    SendMessage(0x01, p, status);
  }

  std::vector<Token> Batch(const std::string& sql, std::uint64_t descriptor = 0) {
    SendBatch(sql, descriptor);
    auto r = ReadMessage();
    if (!r) throw std::runtime_error("no response to batch");
    return Scan(*r);
  }

  void SendAttention() { SendRaw({0x06, 0x01, 0x00, 0x08, 0, 0, 1, 0}); }

  // Splits a response into tokens. Knows INTN/INT4, NVARCHAR, VARBINARY, TEXT, NTEXT and
  // IMAGE columns only.
  std::vector<Token> Scan(const Buf& b) {
    std::vector<Token> out;
    std::size_t at = 0;
    bool eight = version >= 0x72000000;
    while (at < b.size()) {
      Token t;
      t.type = b.at(at++);
      switch (t.type) {
        case 0xFD:
        case 0xFE:
        case 0xFF:
          t.status = Get16(b, at);
          t.curCmd = Get16(b, at + 2);
          t.rowCount = eight ? Get64(b, at + 4) : Get32(b, at + 4);
          at += eight ? 12 : 8;
          break;
        case 0xAA:
        case 0xAB:
          t.number = static_cast<std::int32_t>(Get32(b, at + 2));
          t.severity = b.at(at + 7);
          t.body.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        b.begin() + static_cast<std::ptrdiff_t>(at + 2 + Get16(b, at)));
          at += 2 + Get16(b, at);
          break;
        case 0xE3:
          t.envType = b.at(at + 2);
          [[fallthrough]];
        case 0xAD:
        case 0xA9:
        case 0xA4:
        case 0xA5:
          t.body.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        b.begin() + static_cast<std::ptrdiff_t>(at + 2 + Get16(b, at)));
          at += 2 + Get16(b, at);
          break;
        case 0x81: {
          std::uint16_t n = Get16(b, at);
          at += 2;
          if (n == 0xFFFF) break;  // no metadata: the previous columns stay
          columns_.clear();
          for (std::uint16_t i = 0; i < n; ++i) {
            at += eight ? 4 : 2;  // UserType
            at += 2;              // flags
            std::uint8_t type = b.at(at++);
            columns_.push_back(type);
            if (type == 0x26) at += 1;
            else if (type == 0xE7) at += 2 + 5;
            else if (type == 0xA5) at += 2;
            else if (type == 0x23 || type == 0x63 || type == 0x22) {
              at += 4 + (type == 0x22 ? 0 : 5);  // LONGLEN, collation
              std::uint8_t parts = eight ? b.at(at++) : 1;  // TableName
              for (std::uint8_t k = 0; k < parts; ++k) at += 2 + Get16(b, at) * 2u;
            } else if (type != 0x38) throw std::runtime_error("scanner: unsupported column type");
            at += 1 + b.at(at) * 2u;  // name
          }
          break;
        }
        case 0xD1:
        case 0xD2: {
          std::vector<bool> nulls(columns_.size(), false);
          if (t.type == 0xD2) {
            for (std::size_t i = 0; i < columns_.size(); ++i) nulls[i] = (b.at(at + i / 8) >> (i % 8)) & 1;
            at += (columns_.size() + 7) / 8;
          }
          std::vector<Buf> row(columns_.size());
          auto take = [&](std::size_t i, std::size_t from, std::size_t n) {
            row[i].assign(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
          };
          for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (nulls[i]) continue;
            std::uint8_t type = columns_[i];
            if (type == 0x38) {
              take(i, at, 4);
              at += 4;
            } else if (type == 0x26) {
              take(i, at + 1, b.at(at));
              at += 1 + b.at(at);
            } else if (type == 0x23 || type == 0x63 || type == 0x22) {
              std::uint8_t ptr = b.at(at++);  // 0: NULL
              if (ptr == 0) continue;
              take(i, at, ptr);
              at += ptr + 8u;  // pointer, timestamp
              at += 4 + Get32(b, at);
            } else {
              std::uint16_t len = Get16(b, at);
              if (len != 0xFFFF) take(i, at + 2, len);
              at += 2 + (len == 0xFFFF ? 0 : len);
            }
          }
          cells.push_back(std::move(row));
          ++rows;
          break;
        }
        case 0x79:  // RETURNSTATUS
          t.number = static_cast<std::int32_t>(Get32(b, at));
          at += 4;
          break;
        case 0xAC: {  // RETURNVALUE of an INTN parameter: its value in `number`
          t.curCmd = Get16(b, at);  // ordinal
          at += 2;
          at += 1 + b.at(at) * 2u;  // name
          at += 1 + (eight ? 4 : 2) + 2;  // status, UserType, flags
          if (b.at(at) != 0x26) throw std::runtime_error("scanner: unsupported RETURNVALUE type");
          at += 2;
          std::uint8_t len = b.at(at++);
          std::uint64_t v = 0;
          for (std::uint8_t i = len; i-- > 0;) v = (v << 8) | b.at(at + i);
          t.number = static_cast<std::int32_t>(v);
          at += len;
          break;
        }
        default:
          throw std::runtime_error("scanner: unknown token " + std::to_string(t.type));
      }
      if (t.type != 0xD1 && t.type != 0xD2) out.push_back(t);
    }
    return out;
  }

  std::size_t rows = 0;
  // The values of the rows scanned, one Buf per cell (empty for NULL); of a text, ntext or
  // image cell its text pointer.
  std::vector<std::vector<Buf>> cells;

 private:
  bool ReadExactly(std::size_t n, Buf& out, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      std::uint8_t buf[65536];
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) {
        eof_ = true;
        return false;
      }
      out.insert(out.end(), buf, buf + r);
    }
    return true;
  }

  int fd_;
  bool eof_ = false;
  std::vector<std::uint8_t> columns_;
};

inline const Token* Find(const std::vector<Token>& ts, std::uint8_t type) {
  for (const auto& t : ts)
    if (t.type == type) return &t;
  return nullptr;
}

}  // namespace vornsrv::testing
