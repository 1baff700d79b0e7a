// The server in-process on the scripted engine, driven by the small test
// client: login, errors, attention, packet sizes, transactions and hostile
// bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/app/connection.h"
#include "server/app/server.h"
#include "server/wire/fake_engine.h"
#include "server/wire/tds_test_client.h"

namespace vornsrv::testing {
namespace {

using namespace std::chrono_literals;

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions o = {}) {
    o.port = 0;
    o.encryption = EncryptionSetting::NotSup;  // the test client speaks plain TDS
    server_ = std::make_unique<Server>(o, engine_, UserStore(std::map<std::string, std::string>{{"tester", "pw"}}));
    server_->Start();
  }
  void SetUp() override { StartServer(); }
  void TearDown() override { server_.reset(); }

  TdsTestClient LoggedIn(std::uint32_t version = 0x74000004) {
    TdsTestClient c(server_->Port());
    auto tokens = c.Login("tester", "pw", "", version);
    EXPECT_NE(Find(tokens, 0xAD), nullptr);
    return c;
  }

  FakeEngine engine_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, LoginResponseCarriesEnvChangesInfosAckAndDone) {
  TdsTestClient c(server_->Port());
  auto t = c.Login("TESTER", "pw");  // login names are case-insensitive
  std::vector<std::uint8_t> types;
  for (const auto& x : t) types.push_back(x.type == 0xE3 ? static_cast<std::uint8_t>(x.envType) : x.type);
  // ENVCHANGE db, INFO 5701, ENVCHANGE collation, ENVCHANGE language, INFO 5703, LOGINACK, ENVCHANGE packet size, DONE
  EXPECT_EQ(types, (std::vector<std::uint8_t>{1, 0xAB, 7, 2, 0xAB, 0xAD, 4, 0xFD}));
  EXPECT_EQ(t[1].number, 5701);
  EXPECT_EQ(t[4].number, 5703);
  // Collation ENVCHANGE: type 7, new value of 5 bytes, empty old value.
  EXPECT_EQ(t[2].body, (Buf{7, 5, 0x09, 0x04, 0xD0, 0x00, 0x34, 0}));
  // LOGINACK: interface 1, version 74 00 00 04 as it appears on the wire.
  EXPECT_EQ(Buf(t[5].body.begin(), t[5].body.begin() + 5), (Buf{1, 0x74, 0x00, 0x00, 0x04}));
  EXPECT_EQ(t.back().status, 0);
  EXPECT_EQ(engine_.LastLogin().appName, "wiretest");
}

TEST_F(ServerTest, LoginFailuresSendTheirErrorsThenClose) {
  struct Case {
    const char* user;
    const char* password;
    const char* database;
    std::vector<std::int32_t> numbers;
  };
  for (const Case& k : {Case{"tester", "wrong", "", {18456}}, Case{"nobody", "pw", "", {18456}},
                        Case{"tester", "pw", "nodb", {4060, 18456}}}) {
    SCOPED_TRACE(std::string(k.user) + "/" + k.password + "/" + k.database);
    TdsTestClient c(server_->Port());
    auto t = c.Login(k.user, k.password, k.database);
    std::vector<std::int32_t> numbers;
    for (const auto& x : t)
      if (x.type == 0xAA) numbers.push_back(x.number);
    EXPECT_EQ(numbers, k.numbers);
    EXPECT_EQ(Find(t, 0xAA)->severity, k.numbers.size() == 1 ? 14 : 11);
    ASSERT_EQ(t.back().type, 0xFD);
    EXPECT_EQ(t.back().status & 0x02, 0x02);  // DONE_ERROR
    EXPECT_EQ(Find(t, 0xAD), nullptr);
    EXPECT_TRUE(c.ClosedByServer());
  }
}

TEST_F(ServerTest, UnsupportedTdsVersionIsRefused) {
  TdsTestClient c(server_->Port());
  auto t = c.Login("tester", "pw", "", 0x70000000);
  ASSERT_NE(Find(t, 0xAA), nullptr);
  EXPECT_EQ(Find(t, 0xAD), nullptr);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ServerTest, DoneRowCountWidthFollowsTheNegotiatedVersion) {
  for (std::uint32_t v : {0x71000001u, 0x72090002u, 0x74000004u}) {
    SCOPED_TRACE(v);
    auto c = LoggedIn(v);
    EXPECT_EQ(c.version, v);
    c.SendBatch("stream 3");
    auto r = c.ReadMessage();
    ASSERT_TRUE(r);
    // The scanner reads DONE with the width of the negotiated version; a wrong
    // width would leave bytes over or run past the end.
    auto t = c.Scan(*r);
    ASSERT_EQ(t.back().type, 0xFD);
    EXPECT_EQ(t.back().status, 0x10);
    EXPECT_EQ(t.back().curCmd, 0xC1);
    EXPECT_EQ(t.back().rowCount, 3u);
    EXPECT_EQ(c.rows, 3u);
  }
}

TEST_F(ServerTest, ForcedSmallPacketsSplitTheStreamAndAreAnnounced) {
  server_.reset();
  ServerOptions o;
  o.forcedPacketSize = 512;
  StartServer(o);
  auto c = LoggedIn();
  EXPECT_EQ(c.packetSize, 512u);
  c.SendBatch("stream 200");
  auto r = c.ReadMessage();
  ASSERT_TRUE(r);
  ASSERT_GT(c.lastPacketSizes.size(), 10u);
  for (std::size_t i = 0; i + 1 < c.lastPacketSizes.size(); ++i) EXPECT_EQ(c.lastPacketSizes[i], 512u);
  c.Scan(*r);
  EXPECT_EQ(c.rows, 200u);
  // A request larger than one packet is reassembled.
  auto t = c.Batch("stream 2" + std::string(3000, ' '));
  EXPECT_EQ(t.back().rowCount, 2u);
}

// A result of many row batches in small packets: every packet but the last
// is full and nothing is lost or reordered between gathered writes.
TEST_F(ServerTest, LongStreamInSmallPacketsArrivesWhole) {
  server_.reset();
  ServerOptions o;
  o.forcedPacketSize = 512;
  StartServer(o);
  auto c = LoggedIn();
  c.SendBatch("stream 30000");  // about 1 MB: several row batches
  auto r = c.ReadMessage();
  ASSERT_TRUE(r);
  ASSERT_GT(c.lastPacketSizes.size(), 1000u);
  for (std::size_t i = 0; i + 1 < c.lastPacketSizes.size(); ++i) ASSERT_EQ(c.lastPacketSizes[i], 512u) << i;
  auto t = c.Scan(*r);
  EXPECT_EQ(c.rows, 30000u);
  EXPECT_EQ(t.back().rowCount, 30000u);
}

// Gathered writes resume exactly where a short write stopped, also across
// more pieces than one write takes, and report a failed write.
TEST(GatheredWrites, ShortWritesResumeWhereTheyStopped) {
  Bytes payload(300000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 251);
  std::uint8_t id = 1;
  Bytes framed;
  FramePackets(framed, PacketType::TabularResult, payload, 512, true, id);
  id = 1;
  std::vector<PacketSlice> slices;
  SlicePackets(slices, PacketType::TabularResult, payload, 512, true, id);
  for (long limit : {1L, 7L, 8L, 600L, 1L << 30}) {
    SCOPED_TRACE(limit);
    Bytes out;
    int calls = 0;
    bool ok = WritePackets(slices, [&](const iovec* iov, int count) -> long {
      ++calls;
      long taken = 0;
      for (int k = 0; k < count && taken < limit; ++k) {
        auto n = std::min<long>(static_cast<long>(iov[k].iov_len), limit - taken);
        const auto* b = static_cast<const std::uint8_t*>(iov[k].iov_base);
        out.insert(out.end(), b, b + n);
        taken += n;
      }
      return taken;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, framed);
    if (limit == 1L << 30) {
      EXPECT_GT(calls, 1);  // more pieces than one write takes
    }
  }
  int calls = 0;
  EXPECT_FALSE(WritePackets(slices, [&](const iovec*, int) -> long { return ++calls == 1 ? 100 : -1; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(ServerTest, AttentionDuringWaitStopsItWithDoneAttn) {
  auto c = LoggedIn();
  auto started = std::chrono::steady_clock::now();
  c.SendBatch("waitfor");
  ASSERT_TRUE(engine_.waitStarted.try_acquire_for(10s));  // the batch is running
  c.SendAttention();
  auto r = c.ReadMessage(5s);  // the batch's response, ended early
  ASSERT_TRUE(r);
  auto t = c.Scan(*r);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().status & 0x20, 0);
  r = c.ReadMessage(5s);  // the acknowledgement
  ASSERT_TRUE(r);
  t = c.Scan(*r);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.back().status, 0x20);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The session is usable afterwards.
  EXPECT_EQ(c.Batch("stream 1").back().rowCount, 1u);
}

TEST_F(ServerTest, AttentionDuringRowStreamingEndsWithDoneAttnAndNothingAfter) {
  auto c = LoggedIn();
  constexpr long long kRows = 100000000;
  c.SendBatch("stream " + std::to_string(kRows));
  Buf payload;
  auto p = c.ReadPacket();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->first & 1, 0);  // rows are still coming
  c.SendAttention();
  for (;;) {
    payload.insert(payload.end(), p->second.begin(), p->second.end());
    if (p->first & 1) break;
    p = c.ReadPacket();
    ASSERT_TRUE(p);
  }
  // The response stopped early and ended; the acknowledgement follows as a
  // message of its own holding only DONE with DONE_ATTN (7.4: 8-byte count).
  EXPECT_LT(payload.size(), static_cast<std::size_t>(kRows));
  auto ack = c.ReadMessage();
  ASSERT_TRUE(ack);
  EXPECT_EQ(*ack, (Buf{0xFD, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c.Batch("stream 2").back().rowCount, 2u);
}

TEST_F(ServerTest, AttentionWhileIdleGetsALoneDoneAttn) {
  auto c = LoggedIn();
  c.SendAttention();
  auto r = c.ReadMessage();
  ASSERT_TRUE(r);
  auto t = c.Scan(*r);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].status, 0x20);
}

TEST_F(ServerTest, TransactionEnvChangesAndDescriptorCheck) {
  auto c = LoggedIn();
  auto t = c.Batch("begin");
  ASSERT_NE(Find(t, 0xE3), nullptr);
  const Token beginToken = *Find(t, 0xE3);
  const Token* begin = &beginToken;
  ASSERT_EQ(begin->envType, 8);
  ASSERT_EQ(begin->body.size(), 1u + 1 + 8 + 1);  // type, new length 8, descriptor, empty old value
  EXPECT_EQ(begin->body[1], 8);
  std::uint64_t d = 0;
  for (int i = 0; i < 8; ++i) d |= static_cast<std::uint64_t>(begin->body[2 + static_cast<std::size_t>(i)]) << (8 * i);
  EXPECT_NE(d, 0u);
  EXPECT_EQ(t.back().status & 0x04, 0x04);  // DONE_INXACT

  // A request that carries a stale descriptor is refused.
  t = c.Batch("stream 1", 0);
  ASSERT_NE(Find(t, 0xAA), nullptr);
  EXPECT_EQ(Find(t, 0xAA)->number, 3989);

  t = c.Batch("commit", d);
  const Token* commit = Find(t, 0xE3);
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->envType, 9);
  EXPECT_EQ(commit->body, (Buf{9, 0, 8, begin->body[2], begin->body[3], begin->body[4], begin->body[5], begin->body[6],
                               begin->body[7], begin->body[8], begin->body[9]}));
}

TEST_F(ServerTest, TransactionManagerRequests) {
  auto c = LoggedIn();
  auto tm = [&](Buf body, std::uint64_t desc) {
    Buf p = c.AllHeaders(desc);
    p.insert(p.end(), body.begin(), body.end());
    c.SendMessage(0x0E, p);
    auto r = c.ReadMessage();
    EXPECT_TRUE(r);
    return r ? c.Scan(*r) : std::vector<Token>{};
  };
  auto t = tm({5, 0, 2 /* read committed */, 0 /* no name */}, 0);
  ASSERT_NE(Find(t, 0xE3), nullptr);
  EXPECT_EQ(Find(t, 0xE3)->envType, 8);
  std::uint64_t d = Get64(Find(t, 0xE3)->body, 2);
  t = tm({8, 0, 0 /* name */, 0 /* no new transaction */}, d);
  ASSERT_NE(Find(t, 0xE3), nullptr);
  EXPECT_EQ(Find(t, 0xE3)->envType, 10);
  t = tm({7, 0, 0, 0}, 0);  // commit without a transaction
  ASSERT_NE(Find(t, 0xAA), nullptr);
  EXPECT_EQ(Find(t, 0xAA)->number, 3902);
  EXPECT_EQ(t.back().status & 0x02, 0x02);
  t = tm({0x42, 0}, 0);  // unknown request type
  ASSERT_NE(Find(t, 0xAA), nullptr);
}

TEST_F(ServerTest, ResponsesToErrorsOrderAndBrowse) {
  auto c = LoggedIn();
  auto t = c.Batch("error");
  ASSERT_NE(Find(t, 0xAA), nullptr);
  EXPECT_EQ(Find(t, 0xAA)->number, 208);
  EXPECT_EQ(t.back().status, 0x02);

  t = c.Batch("order");
  ASSERT_NE(Find(t, 0xA9), nullptr);
  EXPECT_EQ(Find(t, 0xA9)->body, (Buf{1, 0}));

  t = c.Batch("two");
  ASSERT_EQ(t.size(), 2u + 2u);  // COLMETADATA, DONE(MORE), COLMETADATA, DONE
  EXPECT_EQ(t[1].status, 0x11);
  EXPECT_EQ(t[3].status, 0x10);

  // Browse information: one table (NumParts 2: "dbo", "t"), three columns.
  t = c.Batch("use browsedb");
  EXPECT_EQ(Find(t, 0xE3)->envType, 1);
  SCOPED_TRACE("browse");
  // Outside browse mode the same result carries no browse tokens.
  EXPECT_EQ(Find(c.Batch("order"), 0xA4), nullptr);
  c.SendBatch("set no_browsetable on browse");
  auto r = c.ReadMessage();
  ASSERT_TRUE(r);
  // COLMETADATA is not scanned here (it holds an int NOT NULL and a hidden key); find TABNAME by its bytes.
  Buf tabname = {0xA4, 13, 0, 2, 3, 0, 'd', 0, 'b', 0, 'o', 0, 1, 0, 't', 0};
  EXPECT_NE(std::search(r->begin(), r->end(), tabname.begin(), tabname.end()), r->end());
  // COLINFO: col 1 table 1 DIFFERENT_NAME + "full_name"; col 2 expression; col 3 table 1 KEY|HIDDEN.
  Buf colinfo = {0xA5, 28, 0, 1, 1, 0x20, 9};
  for (char ch : std::string("full_name")) {
    colinfo.push_back(static_cast<std::uint8_t>(ch));
    colinfo.push_back(0);
  }
  for (std::uint8_t b : {2, 0, 0x04, 3, 1, 0x18}) colinfo.push_back(b);
  EXPECT_NE(std::search(r->begin(), r->end(), colinfo.begin(), colinfo.end()), r->end());
  // Browse mode is what the engine reports for each result set, not a word in
  // the batch, and it does not carry over to the next one.
  c.SendBatch("browse");
  r = c.ReadMessage();
  ASSERT_TRUE(r);
  EXPECT_EQ(std::search(r->begin(), r->end(), tabname.begin(), tabname.end()), r->end());
}

TEST_F(ServerTest, EngineFailuresBecomeErrorsAndFatalOnesClose) {
  auto c = LoggedIn();
  auto t = c.Batch("throw");
  ASSERT_NE(Find(t, 0xAA), nullptr);
  EXPECT_EQ(t.back().status & 0x02, 0x02);
  EXPECT_EQ(c.Batch("stream 1").back().rowCount, 1u);

  t = c.Batch("fatal");
  ASSERT_NE(Find(t, 0xAA), nullptr);
  EXPECT_EQ(Find(t, 0xAA)->severity, 20);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ServerTest, RpcCallsEndWithReturnStatusOutputValuesAndDoneProc) {
  auto c = LoggedIn();
  auto call = [](Buf& p, const std::string& name, bool withParams) {
    Put16(p, static_cast<std::uint16_t>(name.size()));
    Buf n = Ucs2(name);
    p.insert(p.end(), n.begin(), n.end());
    Put16(p, 0);  // option flags
    if (!withParams) return;
    Buf in = {0, 0, 0x26, 4, 4, 21, 0, 0, 0};  // positional INTN(4) 21
    p.insert(p.end(), in.begin(), in.end());
    p.push_back(4);  // "@out", by reference, INTN(4) NULL
    Buf out = Ucs2("@out");
    p.insert(p.end(), out.begin(), out.end());
    Buf rest = {0x01, 0x26, 4, 0};
    p.insert(p.end(), rest.begin(), rest.end());
  };
  // Two calls in one request (0xFF between them), the second unknown.
  Buf p = c.AllHeaders(0);
  call(p, "twice", true);
  p.push_back(0xFF);
  call(p, "nosuch", false);
  c.SendMessage(0x03, p);
  auto r = c.ReadMessage();
  ASSERT_TRUE(r);
  auto t = c.Scan(*r);
  std::vector<std::uint8_t> types;
  for (const auto& k : t) types.push_back(k.type);
  EXPECT_EQ(types, (std::vector<std::uint8_t>{0xFF, 0x79, 0xAC, 0xFE, 0xAA, 0xFF, 0x79, 0xFE}));
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[1].number, 7);   // return status
  EXPECT_EQ(t[2].curCmd, 1);   // ordinal of @out
  EXPECT_EQ(t[2].number, 42);  // its value
  EXPECT_EQ(t[3].status & 0x01, 0x01);  // DONE_MORE: another call follows
  EXPECT_EQ(t[4].number, 2812);
  EXPECT_EQ(t[7].status & 0x01, 0);
  EXPECT_EQ(t[7].status & 0x02, 0x02);  // DONE_ERROR on the failed call's DONEPROC

  // A malformed call is refused as a protocol error and the connection stays usable.
  Buf bad = c.AllHeaders(0);
  Buf junk = {0xFF, 0xFF, 10, 0, 0, 0, 0, 0, 0x99};  // unknown parameter type 0x99
  bad.insert(bad.end(), junk.begin(), junk.end());
  c.SendMessage(0x03, bad);
  r = c.ReadMessage();
  ASSERT_TRUE(r);
  t = c.Scan(*r);
  ASSERT_NE(Find(t, 0xAA), nullptr);
  EXPECT_EQ(Find(t, 0xAA)->number, 4002);
  EXPECT_EQ(c.Batch("stream 1").back().rowCount, 1u);
}

// With fNoMetaData the result's COLMETADATA is the bare "no metadata" count
// and the rows follow in the layout the client already knows.
TEST_F(ServerTest, RpcNoMetadataOptionSendsNoColumnDescriptions) {
  auto c = LoggedIn();
  auto call = [&](std::uint16_t options) {
    Buf p = c.AllHeaders(0);
    Put16(p, 6);
    Buf n = Ucs2("rowset");
    p.insert(p.end(), n.begin(), n.end());
    Put16(p, options);
    c.SendMessage(0x03, p);
    auto r = c.ReadMessage();
    if (!r) throw std::runtime_error("no response");
    return *r;
  };
  Buf full = call(0);
  c.rows = 0;
  c.Scan(full);
  EXPECT_EQ(c.rows, 1u);
  Buf bare = call(0x02);
  ASSERT_GE(bare.size(), 3u);
  EXPECT_EQ(bare[0], 0x81);
  EXPECT_EQ(Get16(bare, 1), 0xFFFF);
  c.rows = 0;
  c.Scan(bare);
  EXPECT_EQ(c.rows, 1u);
}

TEST_F(ServerTest, ResetConnectionReopensTheSession) {
  auto c = LoggedIn();
  c.Batch("use other");
  c.SendBatch("stream 1", 0, 0x08);
  auto r = c.ReadMessage();
  ASSERT_TRUE(r);
  auto t = c.Scan(*r);
  ASSERT_EQ(t.front().type, 0xE3);
  EXPECT_EQ(t.front().envType, 18);
  EXPECT_EQ(t.back().rowCount, 1u);
}

// Hostile bytes: each gets an error token or a closed connection, and the
// server keeps serving others.
TEST_F(ServerTest, MalformedInputNeverTakesTheServerDown) {
  struct Case {
    const char* name;
    Buf bytes;
    bool afterLogin;
  };
  std::vector<Case> cases = {
      {"length below header", {0x12, 1, 0, 4, 0, 0, 1, 0}, false},
      {"prelogin option outside message", {0x12, 1, 0, 14, 0, 0, 1, 0, 0x00, 0x7F, 0x00, 0x00, 0x06, 0xFF}, false},
      {"login before prelogin garbage", {0x10, 1, 0, 12, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F}, false},
      {"prelogin with no options", {0x12, 1, 0, 9, 0, 0, 1, 0, 0xFF}, false},
      {"batch without ALL_HEADERS", {0x01, 1, 0, 12, 0, 0, 1, 0, 'x', 0, 'y', 0}, true},
      {"ALL_HEADERS total too large", {0x01, 1, 0, 16, 0, 0, 1, 0, 0xFF, 0, 0, 0, 6, 0, 0, 0}, true},
      {"type change inside message", {0x01, 0, 0, 10, 0, 0, 1, 0, 'x', 0, 0x0E, 1, 0, 8, 0, 0, 2, 0}, true},
      {"packet id out of order", {0x01, 0, 0, 10, 0, 0, 1, 0, 'x', 0, 0x01, 1, 0, 8, 0, 0, 9, 0}, true},
      {"unknown packet type", {0x55, 1, 0, 8, 0, 0, 1, 0}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TdsTestClient c(server_->Port());
    if (k.afterLogin) c.Login("tester", "pw");
    c.SendRaw(k.bytes);
    auto r = c.ReadMessage(5s);
    if (r && k.afterLogin) {
      EXPECT_NE(Find(c.Scan(*r), 0xAA), nullptr);
    }
    // Either way the server still serves a new client.
    auto ok = LoggedIn();
    EXPECT_EQ(ok.Batch("stream 1").back().rowCount, 1u);
  }
  // A login record that claims more than was sent.
  TdsTestClient c(server_->Port());
  c.Prelogin();
  Buf login = TdsTestClient::BuildLogin7("tester", "pw", "", 0x74000004);
  login[0] = 0xFF;
  c.SendMessage(0x10, login);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ServerTest, FiftySessionsAtOnce) {
  constexpr int kClients = 50;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      try {
        TdsTestClient c(server_->Port());
        c.Login("tester", "pw");
        auto t = c.Batch("stream " + std::to_string(100 + i));
        if (t.back().rowCount == static_cast<std::uint64_t>(100 + i) && c.rows == static_cast<std::size_t>(100 + i))
          ++ok;
      } catch (const std::exception&) {
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kClients);
}

TEST(ServerIpv6, ListensOnLoopbackV6) {
  FakeEngine engine;
  ServerOptions o;
  o.port = 0;
  o.bindAddress = "::1";
  o.encryption = EncryptionSetting::NotSup;
  Server s(o, engine, UserStore(std::map<std::string, std::string>{{"u", "p"}}));
  try {
    s.Start();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  EXPECT_EQ(s.ListenAddress(), "[::1]:" + std::to_string(s.Port()));
  TdsTestClient c(s.Port(), true);
  EXPECT_NE(Find(c.Login("u", "p"), 0xAD), nullptr);
}

}  // namespace
}  // namespace vornsrv::testing
