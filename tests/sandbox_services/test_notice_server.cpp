// The notice server driven by a plain socket client that frames packets itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/DesCipher.h"
#include "common/Settings.h"
#include "notice_server.h"
#include "sandbox_services/NoticeTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace kav::test::notice;

// The longest time WaitFor may take for a stats condition to hold.
constexpr auto kWait = 10s;

// Each test gets a fresh server on port 0, so the system picks a free port, which Port() then
// reports.
class NoticeServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start("127.0.0.1", 0, &err)) << err; }
    kav::NoticeServer server;
    std::string err;
};

TEST_F(NoticeServerTest, GreetingHeartbeatAndTimeEcho) {
    // SetServerTime sets the time that the greeting's answer carries.
    server.SetServerTime(1700000123);
    RawClient c(server.Port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send(Greeting(1)));
    auto t = c.Read();
    ASSERT_TRUE(t);
    // A greeting is answered with command 20482, whose encrypted payload holds the server time.
    EXPECT_EQ(t->cmd, 20482u);
    EXPECT_EQ(t->zero, 0u);
    auto doc = Decrypt(*t);
    ASSERT_TRUE(doc.IsObject());
    ASSERT_TRUE(doc.HasMember("time") && doc["time"].IsInt64());
    EXPECT_EQ(doc["time"].GetInt64(), 1700000123);

    // A heartbeat is a bare header with command 4096. Its answer, 20480, is also header-only and
    // echoes the sequence number 77.
    ASSERT_TRUE(c.Send(Header(4096, 77)));
    auto hb = c.Read();
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->cmd, 20480u);
    EXPECT_EQ(hb->total, 16u);
    EXPECT_EQ(hb->seq, 77u);

    // Command 4105 echoes a time back and gets no reply, so the test waits on the timeEchoes
    // counter instead of reading.
    ASSERT_TRUE(c.Send(WithPayload(4105, 2, R"({"time":1700000123})")));
    ASSERT_TRUE(server.WaitFor([](const kav::NoticeStats& s) { return s.timeEchoes == 1; }, kWait));
    auto s = server.Stats();
    EXPECT_EQ(s.lastEchoedTime, 1700000123);
    EXPECT_EQ(s.greetings, 1);
    EXPECT_EQ(s.heartbeats, 1);
    EXPECT_NE(s.lastGreeting.find("\"appid\":2"), std::string::npos);
}

TEST_F(NoticeServerTest, PushedNoticeArrivesAndItsAckIsCounted) {
    RawClient c(server.Port());
    ASSERT_TRUE(c.Send(Greeting(1)));
    ASSERT_TRUE(c.Read());  // server time
    // The title and content mix Chinese text, quotes, an emoji and percent signs, to check that
    // they survive JSON encoding, encryption and decryption unchanged.
    const std::string title = "系统通知 \"测试\"";
    const std::string content = "账户余额不足，请及时充值 😀, 100% _done_";
    // PushNotice returns the sequence number it put on the 4103 packet, and the acknowledgement
    // must carry that same number.
    uint32_t seq = server.PushNotice(title, content, "https://www.kavelo.cn/n?id=1&x=2");
    auto n = c.Read();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->cmd, 4103u);
    EXPECT_EQ(n->seq, seq);
    auto doc = Decrypt(*n);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(std::string(doc["title"].GetString()), title);
    EXPECT_EQ(std::string(doc["content"].GetString()), content);
    EXPECT_EQ(std::string(doc["url"].GetString()), "https://www.kavelo.cn/n?id=1&x=2");

    // The client's acknowledgement: a 20-byte header with payload length 0.
    std::string ack = Header(20487, seq);
    // Header() writes a total of 16. Overwriting it with 0x14 (20) and appending a zero payload
    // length gives a 20-byte packet.
    ack.replace(0, 4, std::string("\0\0\0\x14", 4));
    Put(&ack, 0);
    ASSERT_TRUE(c.Send(ack));
    // An acknowledgement of a notice never sent is not counted as one.
    std::string stray = Header(20487, seq + 1000);
    // This 16-byte header's sequence number matches no notice that was pushed.
    ASSERT_TRUE(c.Send(stray));
    // Waiting for the sum of both counters to reach 2 ensures that both packets were handled
    // before the exact split is checked.
    ASSERT_TRUE(server.WaitFor([](const kav::NoticeStats& s) { return s.acks + s.unknownAcks == 2; }, kWait));
    EXPECT_EQ(server.Stats().acks, 1);
    EXPECT_EQ(server.Stats().unknownAcks, 1);
    EXPECT_EQ(server.AckedSequences(), std::vector<uint32_t>{seq});
}

TEST_F(NoticeServerTest, NoticePushedWithoutClientWaitsForTheNextConnection) {
    // Pushed while no client is connected, so the stats report it as pending.
    uint32_t seq = server.PushNotice("t", "c", "");
    ASSERT_TRUE(server.WaitFor([](const kav::NoticeStats& s) { return s.noticesPending == 1; }, kWait));
    // The new connection receives the pending notice without sending a greeting first.
    RawClient c(server.Port());
    auto n = c.Read();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->cmd, 4103u);
    EXPECT_EQ(n->seq, seq);
    auto doc = Decrypt(*n);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(std::string(doc["url"].GetString()), "");
}

TEST_F(NoticeServerTest, UnansweredHeartbeatsWhenSwitchedOff) {
    server.SetAnswerHeartbeats(false);
    RawClient c(server.Port());
    // The heartbeat and the greeting go in one write. With heartbeat answers off, the first packet
    // back is the greeting's answer.
    ASSERT_TRUE(c.Send(Header(4096, 5) + Greeting(6)));
    auto p = c.Read();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cmd, 20482u);  // the heartbeat got no answer before it
    EXPECT_EQ(server.Stats().heartbeats, 1);
    EXPECT_EQ(server.Stats().heartbeatAnswers, 0);
}

TEST_F(NoticeServerTest, SecondServerTimeAndDroppedConnections) {
    RawClient c(server.Port());
    ASSERT_TRUE(c.Send(Greeting(1)));
    ASSERT_TRUE(c.Read());
    // PushServerTime sends another 20482 packet with the given time, without being asked.
    server.PushServerTime(42);
    auto p = c.Read();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cmd, 20482u);
    EXPECT_EQ(Decrypt(*p)["time"].GetInt64(), 42);
    // The client's next recv sees end of stream once the server has closed its side.
    server.DropConnections();
    EXPECT_TRUE(c.ClosedByPeer());
}

// Bad framing closes the connection; a bad packet inside good framing is dropped. Either way the
// server keeps serving the same and new connections.
TEST_F(NoticeServerTest, MalformedPacketsDoNotStopTheServer) {
    // A 16-byte packet whose total field is the given value and whose other three words are zero.
    auto lengthOnly = [](uint32_t total) {
        std::string s;
        Put(&s, total);
        return s + std::string(12, '\0');
    };
    std::string mismatch = WithPayload(4098, 1, R"({"appid":2,"version":"1.1.2.0"})");
    // Bytes 16 to 19 hold the payload length, and byte 19 is its low byte, so adding one makes the
    // field one more than the real payload size.
    mismatch[19] = static_cast<char>(mismatch[19] + 1);  // payload length off by one
    // A total of 18 covers the 12 header bytes after the total plus "AB", so the packet ends
    // halfway through the payload-length field.
    std::string shortPayload;
    Put(&shortPayload, 18);
    shortPayload += Header(4098, 1).substr(4) + "AB";
    // closes says whether the bytes should make the server end the connection; otherwise the same
    // connection must keep working.
    struct Case {
        const char* name;
        std::string bytes;
        bool closes;
    } cases[] = {
        {"length 90000", lengthOnly(90000), true},
        {"length 81920", lengthOnly(81920), true},
        {"length 8", lengthOnly(8), true},
        {"length 0", lengthOnly(0), true},
        {"payload length mismatch", mismatch, false},
        {"header cut inside the payload length field", shortPayload, false},
        {"greeting payload not hex",
         Header(4098, 1).replace(0, 4, std::string("\0\0\0\x1c", 4)) + std::string("\0\0\0\x08", 4) + "zz!!zz!!",
         false},
        {"greeting payload not JSON", WithPayload(4098, 1, "appid=2"), false},
        {"greeting without appid", WithPayload(4098, 1, R"({"version":"1.1.2.0"})"), false},
        {"time echo with text time", WithPayload(4105, 1, R"({"time":"soon"})"), false},
        {"unknown command", Header(9999, 1), false},
    };
    // Each case uses a new connection, and each must raise the sum of the malformed and
    // ignored-command counters by exactly one.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        int64_t before = server.Stats().malformed + server.Stats().ignoredCommands;
        RawClient c(server.Port());
        ASSERT_TRUE(c.Send(tc.bytes));
        if (tc.closes) {
            EXPECT_TRUE(c.ClosedByPeer());
        } else {
            // The same connection still gets answers, and the bad packet got none.
            ASSERT_TRUE(c.Send(Header(4096, 3)));
            auto p = c.Read();
            ASSERT_TRUE(p);
            EXPECT_EQ(p->cmd, 20480u);
            EXPECT_EQ(p->seq, 3u);
        }
        EXPECT_EQ(server.Stats().malformed + server.Stats().ignoredCommands, before + 1);
    }
    // A new connection made after all the cases still gets its greeting answered.
    RawClient after(server.Port());
    ASSERT_TRUE(after.Send(Greeting(1)));
    auto p = after.Read();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cmd, 20482u);
}

TEST_F(NoticeServerTest, PacketsSplitIntoSingleBytesAreReassembled) {
    RawClient c(server.Port());
    std::string bytes = Greeting(1) + Header(4096, 9);
    // Each byte goes in its own send, so the server has to collect partial packets; both answers
    // must still come back in order.
    for (char b : bytes) ASSERT_TRUE(c.Send(std::string(1, b)));
    auto t = c.Read();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->cmd, 20482u);
    auto hb = c.Read();
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->cmd, 20480u);
    EXPECT_EQ(hb->seq, 9u);
}

TEST(NoticeServerLifecycle, StopsWithOpenConnectionsAndStartsAgain) {
    kav::NoticeServer server;
    std::string err;
    // Port 0 lets the system choose a free port.
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &err)) << err;
    int port = server.Port();
    EXPECT_GT(port, 0);
    {
        kav::NoticeServer other;
        // A second server cannot bind the port that is already taken, and it fills err.
        EXPECT_FALSE(other.Start("127.0.0.1", port, &err));
        EXPECT_FALSE(err.empty());
        EXPECT_FALSE(other.Start("not-an-address", 0, &err));
    }
    {
        // The default port is the client's notice_port setting; taken, it falls back to a free one.
        kav::Settings::Instance().SetInt("notice_port", port);
        kav::NoticeServer fallback;
        // Port -1 selects the notice_port setting, set here to the busy port. Reset runs before
        // the asserts, so a failed start does not leave the setting changed for later tests.
        bool started = fallback.Start("127.0.0.1", -1, &err);
        kav::Settings::Instance().Reset();
        ASSERT_TRUE(started) << err;
        EXPECT_GT(fallback.Port(), 0);
        EXPECT_NE(fallback.Port(), port);
    }
    RawClient c(port);
    ASSERT_TRUE(c.Send(Greeting(1)));
    ASSERT_TRUE(c.Read());
    // Stop also closes connections that are still open, so the client sees end of stream.
    server.Stop();
    EXPECT_TRUE(c.ClosedByPeer());
    server.Stop();  // a second Stop is harmless

    // The same object starts again after Stop and serves a heartbeat.
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &err)) << err;
    RawClient again(server.Port());
    ASSERT_TRUE(again.Send(Header(4096, 1)));
    auto p = again.Read();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cmd, 20480u);
}

}  // namespace
