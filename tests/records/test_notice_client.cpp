// The notice channel: the packet reader and the rules on their own, then the client against
// kavsandbox's notice server (delivery, repeated notices, heartbeats, bad lengths, server time).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/DesCipher.h"
#include "common/Settings.h"
#include "kav_version.h"
#include "records/NoticeClient.h"
#include "test_support/Sandbox.h"

namespace {

using namespace kav::notice;

// Renders each byte as two lowercase hex digits, high nibble first, so byte 0x4a becomes "4a"; Raw
// sends packets to the sandbox this way, as JSON text.
std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Encodes v as four big-endian bytes; each cast keeps only the low 8 bits of the shifted value, so
// U32(16) is "\0\0\0\x10". Tests use it to hand-build headers that BuildPacket would never
// produce.
std::string U32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// ---- packet reader -------------------------------------------------------------------------

TEST(NoticePacketReader, CutsPacketsFedInAnyPieces) {
    const std::string payload = "ABCDEF0123";
    const std::string stream =
        BuildPacket(kCmdHeartbeatAnswer, 7) + BuildPacket(kCmdNotice, 8, &payload) + BuildPacket(kCmdServerTime, 9);
    // Sizes 1 and 3 split every header field, 16 and 17 land on and just past a header edge (a
    // packet without payload is 16 bytes), and stream.size() puts all three packets in one Append.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{16}, size_t{17}, stream.size()}) {
        PacketReader r;
        std::vector<Packet> got;
        // Each piece is appended and then Next is drained until it stops returning Ready. Packets
        // that end inside a piece and packets spread over several pieces are both collected;
        // std::min clips the last piece.
        for (size_t at = 0; at < stream.size(); at += piece) {
            r.Append(stream.data() + at, std::min(piece, stream.size() - at));
            Packet p;
            while (r.Next(&p) == PacketReader::Ready) got.push_back(p);
        }
        ASSERT_EQ(got.size(), 3u) << "piece " << piece;
        EXPECT_EQ(got[0].command, kCmdHeartbeatAnswer);
        EXPECT_EQ(got[0].sequence, 7u);
        EXPECT_EQ(got[1].command, kCmdNotice);
        EXPECT_EQ(got[1].payload, payload);
        EXPECT_EQ(got[2].sequence, 9u);
        // After the last packet no bytes may stay buffered, so the reader must consume whole
        // packets exactly.
        EXPECT_EQ(r.Buffered(), 0u);
    }
}

// Each case goes in through a single Append, and only the result of the first Next is checked.
TEST(NoticePacketReader, LengthFields) {
    struct Case {
        const char* name;
        std::string bytes;
        PacketReader::Result first;
    };
    // A payload packet's length field is 20 plus the payload size, so big gives 81919 (accepted)
    // and tooBig gives 81920 (Fatal); the limit lies between the two.
    const std::string big(81919 - 20, 'A');
    const std::string tooBig(81920 - 20, 'A');
    const std::string none;
    // Fatal comes from the length field alone: the 90000 case supplies only 8 bytes, so the reader
    // rejects it before waiting for the body. Dropped means the outer length is acceptable but the
    // contents are not. In one case 24 leaves 4 payload bytes while the inner field says 9. In the
    // other, 17 leaves too few bytes for the 4-byte payload length. Three bytes cannot hold the
    // length field at all, so the result is NeedMore.
    const Case cases[] = {
        {"largest allowed", BuildPacket(kCmdNotice, 1, &big), PacketReader::Ready},
        {"one byte over the limit", BuildPacket(kCmdNotice, 1, &tooBig), PacketReader::Fatal},
        {"length 90000 before its bytes arrive", U32(90000) + U32(kCmdNotice), PacketReader::Fatal},
        {"length under the header", U32(15) + std::string(11, '\0'), PacketReader::Fatal},
        {"length zero", U32(0) + U32(0), PacketReader::Fatal},
        {"payload length disagrees", U32(24) + U32(kCmdNotice) + U32(1) + U32(0) + U32(9) + "ABCD",
         PacketReader::Dropped},
        {"17 bytes: no room for a payload length", U32(17) + U32(kCmdNotice) + U32(1) + U32(0) + "X",
         PacketReader::Dropped},
        {"20-byte header with empty payload", BuildPacket(kCmdNoticeAck, 3, &none), PacketReader::Ready},
        {"three bytes only", std::string("\0\0\0", 3), PacketReader::NeedMore},
    };
    for (const Case& c : cases) {
        PacketReader r;
        r.Append(c.bytes.data(), c.bytes.size());
        Packet p;
        EXPECT_EQ(r.Next(&p), c.first) << c.name;
    }
    // A dropped packet keeps the stream in step: the next one is read.
    PacketReader r;
    // A 24-byte dropped packet comes first, then a heartbeat with sequence 5. The reader must skip
    // exactly the 24 declared bytes, or the heartbeat would be misread.
    const std::string s = U32(24) + U32(kCmdNotice) + U32(1) + U32(0) + U32(9) + "ABCD" + BuildPacket(kCmdHeartbeat, 5);
    r.Append(s.data(), s.size());
    Packet p;
    EXPECT_EQ(r.Next(&p), PacketReader::Dropped);
    ASSERT_EQ(r.Next(&p), PacketReader::Ready);
    EXPECT_EQ(p.sequence, 5u);
}

TEST(NoticePacketReader, BuildsHeartbeatsAndPayloadPackets) {
    const std::string hb = BuildPacket(kCmdHeartbeat, 0x01020304);
    // The header is four big-endian words: the total length (16), the command, the sequence and a
    // zero word.
    EXPECT_EQ(hb, U32(16) + U32(4096) + U32(0x01020304) + U32(0));
    const std::string pl = "ABC";
    // A payload packet adds a payload-length word: 16 + 4 + 3 = 23.
    EXPECT_EQ(BuildPacket(kCmdTimeEcho, 2, &pl), U32(23) + U32(4105) + U32(2) + U32(0) + U32(3) + "ABC");
}

// The sequence counter is shared state, so the test sets it explicitly first. At kSequenceLimit
// the limit itself is still returned, and the next call wraps to 1, not 0.
TEST(NoticeSequence, StartsAtOneAndWrapsAboveTheLimit) {
    SetNextSequenceForTests(1);
    EXPECT_EQ(NextSequence(), 1u);
    EXPECT_EQ(NextSequence(), 2u);
    SetNextSequenceForTests(kSequenceLimit);
    EXPECT_EQ(NextSequence(), kSequenceLimit);
    EXPECT_EQ(NextSequence(), 1u);  // 2147483632 is above the limit
    EXPECT_EQ(NextSequence(), 2u);
}

// The scheme match ignores case. Leading spaces, embedded spaces or newlines, an empty host, a
// missing "//" and a leading dash are all refused. OpenNoticeUrl must agree with IsOpenableUrl
// case by case.
TEST(NoticeUrls, OnlyWebAddressesAreOpened) {
    const std::pair<const char*, bool> cases[] = {
        {"https://www.kavelo.cn/news?id=1", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/", false},
        {" https://example.com", false},
        {"https://exa mple.com", false},
        {"https://example.com\n--help", false},
        {"https://", false},
        {"http:///path", false},
        {"http:example.com", false},
        {"", false},
        {"-https://x", false},
    };
    for (const auto& [url, ok] : cases) {
        EXPECT_EQ(IsOpenableUrl(url), ok) << url;
        std::vector<std::string> opened;
        // The launcher only records what it is given, so the test can check that it was called
        // once for an accepted address and never for a refused one.
        const bool r = OpenNoticeUrl(url, [&](const std::string& u) {
            opened.push_back(u);
            return true;
        });
        EXPECT_EQ(r, ok) << url;
        EXPECT_EQ(opened.size(), ok ? 1u : 0u) << url;
    }
}

// Only entries tagged 4103 whose JSON has string title, content and url survive. A missing url,
// non-JSON text, a numeric url or the tag 20482 drop the entry. An unopenable url is kept, but
// without showDetails.
TEST(NoticeQueue, KeepsWholeNoticesAndDropsTheRest) {
    XList<STRUCT_TCPNOTIFY> q;
    q.Add({4103, R"({"title":"T1","content":"C1","url":""})"});
    q.Add({4103, R"({"title":"T2","content":"C2"})"});  // no url
    q.Add({4103, "not json"});
    q.Add({4103, R"({"title":"T3","content":"C3","url":5})"});
    q.Add({20482, R"({"title":"T4","content":"C4","url":""})"});
    q.Add({4103, R"({"title":"T5","content":"C5","url":"file:///tmp/x"})"});
    q.Add({4103, R"({"title":"T6","content":"C6","url":"https://a.b/"})"});
    const auto items = TakeNotices(q);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "T1");
    EXPECT_FALSE(items[0].showDetails);  // empty address: no "查看详情"
    EXPECT_EQ(items[1].title, "T5");
    EXPECT_FALSE(items[1].showDetails);
    EXPECT_EQ(items[2].title, "T6");
    EXPECT_TRUE(items[2].showDetails);
    // TakeNotices drains the whole queue, including the entries it rejects.
    EXPECT_TRUE(q.Empty());
}

// ---- against kavsandbox's notice server ------------------------------------------------------

class NoticeRoundTrip : public ::testing::Test {
protected:
    // Settings are reset so that no earlier test leaks into FromSettings. The notice address is
    // read back as host:port, split at the last colon. The 100 ms heartbeat and 50 ms reconnect
    // keep the missed-heartbeat test within a second or so.
    void SetUp() override {
        kav::Settings::Instance().Reset();
        ASSERT_TRUE(sb.ok()) << sb.error();
        const std::string at = sb.info("notice");
        const size_t colon = at.rfind(':');
        ASSERT_NE(colon, std::string::npos) << at;
        opts = CNoticeClient::FromSettings();
        opts.host = at.substr(0, colon);
        opts.port = std::atoi(at.c_str() + colon + 1);
        opts.heartbeatMs = 100;
        opts.reconnectMs = 50;
    }
    void TearDown() override { kav::Settings::Instance().Reset(); }

    rapidjson::Document Stats() const {
        rapidjson::Document d;
        const auto r = sb.controlGet("/notice/stats");
        d.Parse(r.body.c_str());
        return d;
    }
    // Returns -1 when the counter is absent or the reply is not JSON, so predicates comparing
    // against real counts stay false instead of failing.
    int64_t Stat(const char* name) const {
        auto d = Stats();
        return d.IsObject() && d.HasMember(name) ? d[name].GetInt64() : -1;
    }
    // Polls every 10 ms until the deadline (10 s by default), then checks once more so that a
    // condition met right at the end still counts.
    static bool Eventually(const std::function<bool()>& pred, int ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    // Returns the sequence number the server assigned to the pushed notice, or 0 if the reply has
    // none. Title and url are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes.
    uint32_t Push(const std::string& title, const std::string& url) {
        auto r = sb.controlPost("/notice", R"({"title":")" + title + R"(","content":"正文","url":")" + url + "\"}");
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        return d.IsObject() && d.HasMember("seq") ? d["seq"].GetUint() : 0;
    }
    // Sends arbitrary bytes through the server's raw endpoint, which lets tests inject packets
    // that the push path would not build.
    void Raw(const std::string& bytes) {
        ASSERT_EQ(sb.controlPost("/notice/raw", R"({"hex":")" + Hex(bytes) + "\"}").status, 200);
    }

    // Port 0 for both servers leaves the choice of port to the sandbox; SetUp reads the notice
    // address back from sb.info.
    kav::test::SandboxProcess sb{
        {"--port", "0", "--notice-port", "0", "--plans", "1", "--groups", "1", "--keywords", "1"}};
    CNoticeClient::Options opts;
    XList<STRUCT_TCPNOTIFY> queue;
};

TEST_F(NoticeRoundTrip, DeliversAcknowledgesAndShowsRepeatedNoticesOnce) {
    CNoticeClient client(queue);
    ASSERT_TRUE(client.Start(opts));
    // The greeting must be counted before last_greeting can be read from the stats.
    ASSERT_TRUE(Eventually([&] { return Stat("greetings") == 1; }));
    // The greeting carries the application id and the version.
    auto st = Stats();
    rapidjson::Document g;
    g.Parse(st["last_greeting"].GetString());
    EXPECT_EQ(g["appid"].GetInt(), 2);
    EXPECT_STREQ(g["version"].GetString(), KAV_VERSION_TEXT);
    ASSERT_TRUE(Eventually([&] { return Stat("time_echoes") == 1; }));

    const uint32_t seq = Push("网页通知", "https://www.kavelo.cn/n/1");
    ASSERT_GT(seq, 0u);
    ASSERT_TRUE(Eventually([&] { return Stat("acks") == 1; }));
    // The same notice again with the same sequence number, as a server does that missed the ack.
    const std::string json = R"({"title":"网页通知","content":"正文","url":"https://www.kavelo.cn/n/1"})";
    // The payload is built as the other notice payloads here are: DesHexEncrypt with the notice
    // key. It is then sent raw, reusing the sequence number.
    const std::string payload = DesHexEncrypt(kav::DesKeyNotice(), json);
    Raw(BuildPacket(kCmdNotice, seq, &payload));
    // The resend is acknowledged again, so there are two acks, both for seq. It is still not
    // queued: for four notices delivered, the queue holds three items and duplicates is 1.
    ASSERT_TRUE(Eventually([&] { return Stat("acks") == 2; }));
    st = Stats();
    ASSERT_EQ(st["acked_sequences"].Size(), 2u);
    EXPECT_EQ(st["acked_sequences"][0].GetUint(), seq);
    EXPECT_EQ(st["acked_sequences"][1].GetUint(), seq);

    // Links that are no web address are shown without "查看详情" and never opened.
    Push("脚本", "javascript:alert(1)");
    Push("文件", "file:///etc/passwd");
    ASSERT_TRUE(Eventually([&] { return Stat("acks") == 4; }));
    ASSERT_TRUE(Eventually([&] { return client.GetStats().noticesQueued == 3; }));
    const auto items = TakeNotices(queue);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(client.GetStats().duplicates, 1);
    std::vector<std::string> opened;
    auto launcher = [&](const std::string& u) {
        opened.push_back(u);
        return true;
    };
    EXPECT_EQ(items[0].title, "网页通知");
    EXPECT_TRUE(items[0].showDetails);
    EXPECT_TRUE(OpenNoticeUrl(items[0].url, launcher));
    for (size_t i : {size_t{1}, size_t{2}}) {
        EXPECT_FALSE(items[i].showDetails) << items[i].url;
        EXPECT_FALSE(OpenNoticeUrl(items[i].url, launcher)) << items[i].url;
    }
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.kavelo.cn/n/1"});
    // The client never acknowledged a sequence number the server did not send.
    EXPECT_EQ(Stat("unknown_acks"), 0);
    client.Stop();
}

TEST_F(NoticeRoundTrip, ThreeMissedHeartbeatsReconnectWithANewGreeting) {
    CNoticeClient client(queue);
    ASSERT_TRUE(client.Start(opts));
    ASSERT_TRUE(Eventually([&] { return Stat("greetings") == 1 && Stat("heartbeat_answers") >= 2; }));
    EXPECT_EQ(client.GetStats().missedReconnects, 0);
    // Heartbeats the server let go unanswered, from one reading of its counts.
    auto unanswered = [&] {
        auto d = Stats();
        return d["heartbeats"].GetInt64() - d["heartbeat_answers"].GetInt64();
    };
    // The difference must start at zero, so that it counts only heartbeats left unanswered after
    // answers are switched off.
    ASSERT_TRUE(Eventually([&] { return unanswered() == 0; }));
    ASSERT_EQ(sb.controlPost("/notice/heartbeats", R"({"answer":false})").status, 200);
    ASSERT_TRUE(Eventually([&] { return client.GetStats().missedReconnects == 1; }));
    // Exactly three heartbeats went unanswered before the client gave up on the connection (a
    // heartbeat on the new connection may already be unanswered too).
    const int64_t missed = unanswered();
    // Four are allowed only once the reconnect has happened, since answers are still off and the
    // new connection's first heartbeat may also have gone unanswered.
    EXPECT_TRUE(missed == 3 || (missed == 4 && Stat("connections_accepted") == 2)) << missed;
    ASSERT_EQ(sb.controlPost("/notice/heartbeats", R"({"answer":true})").status, 200);
    ASSERT_TRUE(Eventually([&] { return Stat("greetings") == 2 && Stat("connections_accepted") == 2; }));
    EXPECT_EQ(client.GetStats().connects, 2);
    // With answers back the connection stays: more answered heartbeats than the three a dead
    // connection is given, and still the one reconnect.
    const int64_t answered = Stat("heartbeat_answers");
    // Waiting for five more answers, more than the three a silent connection is allowed, proves
    // that the connection is not dropped again.
    ASSERT_TRUE(Eventually([&] { return Stat("heartbeat_answers") >= answered + 5; }));
    EXPECT_EQ(client.GetStats().missedReconnects, 1);
    EXPECT_EQ(Stat("connections_accepted"), 2);
    client.Stop();
}

TEST_F(NoticeRoundTrip, OverlongPacketClosesAndTheClientComesBack) {
    CNoticeClient client(queue);
    ASSERT_TRUE(client.Start(opts));
    ASSERT_TRUE(Eventually([&] { return Stat("greetings") == 1; }));
    // The length field says 90000, which LengthFields shows is Fatal from the header alone. The
    // client must therefore close the connection on these 26 bytes without waiting for the rest,
    // and then reconnect with a second greeting.
    Raw(U32(90000) + U32(kCmdNotice) + U32(1) + U32(0) + U32(89980) + "ABCDEF");
    ASSERT_TRUE(Eventually([&] { return client.GetStats().fatalCloses == 1; }));
    ASSERT_TRUE(Eventually([&] { return Stat("greetings") == 2 && client.GetStats().connects == 2; }));
    // The new connection works: a notice arrives and is acknowledged.
    Push("重连后", "");
    ASSERT_TRUE(Eventually([&] { return Stat("acks") == 1; }));
    ASSERT_TRUE(Eventually([&] { return queue.Size() == 1; }));
    client.Stop();
}

// The first server time (1700000000) is stored. A later pushed time of 1800000000 and a payload
// without "time" are both echoed with the stored value.
TEST_F(NoticeRoundTrip, ServerTimeIsKeptFromTheFirstAnswer) {
    ASSERT_EQ(sb.controlPost("/notice/time", R"({"time":1700000000})").status, 200);
    CNoticeClient client(queue);
    ASSERT_TRUE(client.Start(opts));
    ASSERT_TRUE(Eventually([&] { return Stat("time_echoes") == 1; }));
    EXPECT_EQ(Stat("last_echoed_time"), 1700000000);
    ASSERT_EQ(sb.controlPost("/notice/time", R"({"time":1800000000,"push":true})").status, 200);
    ASSERT_TRUE(Eventually([&] { return Stat("time_echoes") == 2; }));
    EXPECT_EQ(Stat("last_echoed_time"), 1700000000);
    // A server time without "time" is echoed with the stored time too.
    const std::string payload = DesHexEncrypt(kav::DesKeyNotice(), R"({"other":1})");
    Raw(BuildPacket(kCmdServerTime, 99, &payload));
    ASSERT_TRUE(Eventually([&] { return Stat("time_echoes") == 3; }));
    EXPECT_EQ(Stat("last_echoed_time"), 1700000000);
    // An undecryptable payload is dropped, the connection stays.
    const std::string junk = "ZZZZ";
    // "ZZZZ" cannot be decrypted. The following push and ack show that the connection survives:
    // time_echoes stays 3 and connects stays 1.
    Raw(BuildPacket(kCmdServerTime, 100, &junk));
    Push("之后", "");
    ASSERT_TRUE(Eventually([&] { return Stat("acks") == 1; }));
    EXPECT_EQ(Stat("time_echoes"), 3);
    EXPECT_EQ(client.GetStats().connects, 1);
    client.Stop();
}

TEST_F(NoticeRoundTrip, KeepsTryingWhileNothingListens) {
    // A refused port: failures counted, no connection.
    opts.port = 1;
    CNoticeClient refused(queue);
    ASSERT_TRUE(refused.Start(opts));
    ASSERT_TRUE(Eventually([&] { return refused.GetStats().connectFailures >= 3; }));
    EXPECT_EQ(refused.GetStats().connects, 0);
    refused.Stop();
}

}  // namespace

namespace {

// Builds a notice titled "T" plus i, with content "C", an empty url and no details link.
NoticeItem Item(int i) { return NoticeItem{"T" + std::to_string(i), "C", "", false}; }

}  // namespace

// One notice at a time, at most N a minute, the waiting ones bounded (newest kept, the rest
// counted and told with the next notice shown).
TEST(NoticeGate, OneAtATimeRateLimitedAndBounded) {
    // From what this test asserts, 3 is how many notices may wait and 2 is how many may be shown
    // per minute.
    CNoticeGate gate(3, 2);
    std::vector<NoticeItem> five;
    for (int i = 1; i <= 5; ++i) five.push_back(Item(i));
    // Offering five into three slots keeps the newest three (T3 to T5) and counts the two oldest
    // as dropped.
    gate.Offer(five);
    EXPECT_EQ(gate.Waiting(), 3u);
    EXPECT_EQ(gate.DroppedTotal(), 2u);
    NoticeItem n;
    // A true second argument means a notice is already on screen, so nothing is handed out.
    EXPECT_FALSE(gate.Next(0, true, &n)) << "a notice is on screen";
    ASSERT_TRUE(gate.Next(0, false, &n));
    EXPECT_EQ(n.title, "T3");  // the oldest two were dropped
    // The first notice shown after a drop has the dropped count added to its content.
    EXPECT_NE(n.content.find("另有 2 条通知"), std::string::npos) << n.content;
    // Times are in milliseconds. T3 went out at 0 and T4 at 1000, so at 2000 both slots of the
    // minute are used.
    ASSERT_TRUE(gate.Next(1000, false, &n));
    EXPECT_EQ(n.title, "T4");
    EXPECT_EQ(n.content, "C");  // the drop is told once
    EXPECT_FALSE(gate.Next(2000, false, &n)) << "two in this minute already";
    // At 60001 the notice shown at 0 is more than a minute old, which frees a slot for T5.
    ASSERT_TRUE(gate.Next(60001, false, &n));
    EXPECT_EQ(n.title, "T5");
    EXPECT_FALSE(gate.Next(70000, false, &n)) << "nothing waits";
    // DroppedTotal is cumulative and is not reset once the drop has been told.
    EXPECT_EQ(gate.DroppedTotal(), 2u);
}
