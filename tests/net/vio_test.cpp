// TKxVio's own logic against a scripted transport: the buffered read, the
// write retry rule, close-once, and the option objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "net/socket_error.h"
#include "net/vio.h"
#include "net/vio_options.h"

namespace vorn {
namespace {

// Each ReadNoWait answers from the next scripted chunk (the rest of a chunk
// stays for the next call); each WriteNoWait takes the next scripted result.
class ScriptedVio : public TKxVio {
 public:
  static constexpr int kFail = -1;

  ScriptedVio() { TryConnect(); }
  ~ScriptedVio() override { CloseAndJoin(); }

  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override {
    ClearLastError();
    readRequests.push_back(buffer.size());
    if (reads.empty()) return 0;
    if (reads.front() == "!") {
      reads.pop_front();
      SetLastError("read failed", 104);
      return 0;
    }
    std::string& chunk = reads.front();
    std::size_t n = std::min(chunk.size(), buffer.size());
    std::memcpy(buffer.data(), chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) reads.pop_front();
    return n;
  }
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override {
    ClearLastError();
    ++writeCalls;
    if (writeResults.empty()) return Accept(buffer, buffer.size());
    int result = writeResults.front();
    writeResults.pop_front();
    if (result == kFail) {
      SetLastError("write failed", 32);
      return 0;
    }
    return Accept(buffer, std::min<std::size_t>(result, buffer.size()));
  }
  bool WaitForData(int) override { return ReadAheadCount() > 0 || !reads.empty(); }

  std::deque<std::string> reads;
  std::vector<std::size_t> readRequests;
  std::deque<int> writeResults;
  int writeCalls = 0;
  std::string written;
  int closeHandleCalls = 0;

 protected:
  void CloseHandle() override { ++closeHandleCalls; }

 private:
  std::size_t Accept(std::span<const std::uint8_t> buffer, std::size_t n) {
    written.append(reinterpret_cast<const char*>(buffer.data()), n);
    return n;
  }
};

std::string ReadText(TKxVio& vio, std::size_t count) {
  std::string out(count, '\0');
  out.resize(vio.Read(std::span(reinterpret_cast<std::uint8_t*>(out.data()), count)));
  return out;
}

TEST(VioRead, SmallReadCopiesBufferedBytesThenRefills) {
  ScriptedVio vio;
  vio.reads = {std::string(50, 'a')};
  EXPECT_EQ(ReadText(vio, 10), std::string(10, 'a'));
  EXPECT_EQ(vio.ReadAheadCount(), 40u);

  vio.reads = {std::string(200, 'b')};
  EXPECT_EQ(ReadText(vio, 100), std::string(40, 'a') + std::string(60, 'b'));
  // The rest (60 bytes) was below the threshold, so it went through a refill.
  EXPECT_EQ(vio.readRequests.back(), TKxVio::kReadAheadSize);
  EXPECT_EQ(vio.ReadAheadCount(), 140u);
  EXPECT_TRUE(vio.WaitForData(0));

  // A layer on top takes what is read ahead before asking the transport.
  std::size_t requests = vio.readRequests.size();
  std::uint8_t buffer[1000];
  EXPECT_EQ(vio.ReadAvailable(buffer), 140u);
  EXPECT_EQ(vio.readRequests.size(), requests);
  EXPECT_EQ(buffer[0], 'b');
}

TEST(VioRead, LargeReadGoesStraightIntoTheCallersBuffer) {
  ScriptedVio vio;
  vio.reads = {std::string(3000, 'x'), std::string(3000, 'y')};
  EXPECT_EQ(ReadText(vio, 5000), std::string(3000, 'x') + std::string(2000, 'y'));
  EXPECT_EQ(vio.readRequests, (std::vector<std::size_t>{5000, 2000}));
  EXPECT_EQ(vio.ReadAheadCount(), 0u);
}

TEST(VioRead, ShortAtEndOfStreamOrError) {
  ScriptedVio vio;
  vio.reads = {"abc"};
  EXPECT_EQ(ReadText(vio, 10), "abc");
  EXPECT_EQ(vio.LastErrorCode(), 0);

  vio.reads = {"!"};
  EXPECT_EQ(ReadText(vio, 10), "");
  EXPECT_EQ(vio.LastError(), "read failed");
  // The next successful call clears it.
  vio.reads = {"z"};
  EXPECT_EQ(ReadText(vio, 1), "z");
  EXPECT_EQ(vio.LastErrorCode(), 0);
}

struct WriteCase {
  const char* name;
  std::deque<int> results;
  int calls;
  std::size_t written;
};

TEST(VioWrite, RetryRule) {
  const WriteCase cases[] = {
      // Three zero sends without an error: two pauses, then it gives up.
      {"three zero sends", {0, 0, 0, 5}, 3, 0},
      {"two zero sends then success", {0, 0, 5}, 3, 5},
      // A positive send restores the allowance.
      {"allowance resets", {2, 0, 0, 3}, 4, 5},
      {"error ends at once", {ScriptedVio::kFail, 5}, 1, 0},
      {"partial sends", {1, 1, 1, 1, 1}, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVio vio;
    vio.writeResults = c.results;
    std::string data = "hello";
    EXPECT_EQ(vio.Write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())), c.written);
    EXPECT_EQ(vio.writeCalls, c.calls);
    EXPECT_EQ(vio.written, data.substr(0, c.written));
  }
}

TEST(VioWrite, StaleReadErrorDoesNotEndAHealthyWrite) {
  ScriptedVio vio;
  vio.reads = {"!"};
  ReadText(vio, 1);
  ASSERT_NE(vio.LastErrorCode(), 0);
  vio.writeResults = {0, 5};
  std::string data = "hello";
  EXPECT_EQ(vio.Write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())), 5u);
}

TEST(VioClose, SecondCloseDoesNothingAndTheHandlerFiresOnce) {
  ScriptedVio vio;
  int fired = 0;
  vio.SetOnClose([&](TKxVio& sender) {
    EXPECT_EQ(&sender, &vio);
    ++fired;
    throw std::runtime_error("handler errors are swallowed");
  });
  vio.Close();
  vio.Close();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(vio.closeHandleCalls, 1);
  EXPECT_FALSE(vio.GetConnected());

  // A new connection closes again; the handler was taken by the first close.
  vio.TryConnect();
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(vio.closeHandleCalls, 2);
}

TEST(SocketErrorText, CodesPrintAsDecimalAndUnsigned32BitHex) {
  EXPECT_EQ(SocketErrorCodeText(111), "Socket Error Code: 111($6F)");
  EXPECT_EQ(SocketErrorCodeText(-2), "Socket Error Code: -2($FFFFFFFE)");
  EXPECT_EQ(SocketErrorMessage("Cannot connect to server on host 'h':", 111, "Connection refused"),
            "Cannot connect to server on host 'h':\r\nConnection refused.\r\nSocket Error Code: 111($6F)");
}

// Every field of every option class takes part in Assign and equality.
template <class Options>
void CheckEveryField(const std::vector<std::function<void(Options&)>>& mutators) {
  for (std::size_t i = 0; i < mutators.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    Options original;
    Options changed;
    mutators[i](changed);
    EXPECT_FALSE(changed == original);
    Options copy;
    copy.Assign(changed);
    EXPECT_TRUE(copy == changed);
  }
}

TEST(VioOptions, AssignAndEqualityCoverEveryField) {
  CheckEveryField<TProxyOptions>({
      [](auto& o) { o.Hostname = "p"; }, [](auto& o) { o.Port = 3128; }, [](auto& o) { o.Username = "u"; },
      [](auto& o) { o.Password = "pw"; }, [](auto& o) { o.SocksVersion = TKxSocksVersion::svSocks5; },
      [](auto& o) { o.ResolveDNS = false; }, [](auto& o) { o.Disabled = true; },
  });
  CheckEveryField<TSSLOptions>({
      [](auto& o) { o.Enabled = true; }, [](auto& o) { o.CA = "ca.pem"; }, [](auto& o) { o.Cert = "c.pem"; },
      [](auto& o) { o.Key = "k.pem"; }, [](auto& o) { o.Cipher = "HIGH"; },
      [](auto& o) { o.IgnoreServerCertificateValidity = true; },
      [](auto& o) { o.IgnoreServerCertificateConstraints = true; },
      [](auto& o) { o.IgnoreServerCertificateInsecurity = true; },
      [](auto& o) { o.TrustServerCertificate = true; }, [](auto& o) { o.TrustSelfSignedCertificate = true; },
      [](auto& o) { o.ForceUseTrustServerCertificate = true; }, [](auto& o) { o.ServerCertDN = "CN=x"; },
      [](auto& o) { o.IdentityDNSName = "x"; },
  });
  CheckEveryField<TSSHOptions>({
      [](auto& o) { o.Enabled = true; }, [](auto& o) { o.Hostname = "h"; }, [](auto& o) { o.Port = 22; },
      [](auto& o) { o.Username = "u"; }, [](auto& o) { o.Password = "p"; }, [](auto& o) { o.ClientKey = "k"; },
      [](auto& o) { o.ClientKeyPassword = "kp"; }, [](auto& o) { o.ServerKey = "s"; },
      [](auto& o) { o.Path = "/x"; },
  });
  static TProxyOptions proxyA, proxyB;
  proxyB.Port = 8080;
  CheckEveryField<THttpOptions>({
      [](auto& o) { o.Url = "http://x/"; }, [](auto& o) { o.Username = "u"; }, [](auto& o) { o.Password = "p"; },
      [](auto& o) { o.TrustServerCertificate = true; }, [](auto& o) { o.Enabled = true; },
      [](auto& o) { o.ProxyOptions = &proxyA; },
  });
  // The referenced proxy options compare by value.
  THttpOptions a, b;
  TProxyOptions sameAsA = proxyA;
  a.ProxyOptions = &proxyA;
  b.ProxyOptions = &sameAsA;
  EXPECT_TRUE(a == b);
  b.ProxyOptions = &proxyB;
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace vorn
