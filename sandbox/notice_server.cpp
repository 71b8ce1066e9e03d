/*
 * Runs a libevent TCP server that pushes notices and server time over a length-prefixed binary
 * protocol. Every packet begins with four big-endian 32-bit words: total length, command, sequence
 * and zero. A packet with data adds a fifth word, the payload length, followed by
 * DES-hex-encrypted JSON. One thread runs the event loop and alone touches the connections and the
 * pending queue; other threads send work there as closures through Post, which wakes the loop via
 * a manual event. Counters, sent and acknowledged sequences and greeting notices live under
 * m_statsLock, where WaitFor lets callers block on them.
 */
#include "notice_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/DesCipher.h"
#include "common/Settings.h"

namespace kav {

namespace {

constexpr uint32_t kCmdHeartbeat = 4096;
constexpr uint32_t kCmdHeartbeatAnswer = 20480;
constexpr uint32_t kCmdGreeting = 4098;
constexpr uint32_t kCmdServerTime = 20482;
constexpr uint32_t kCmdTimeEcho = 4105;
constexpr uint32_t kCmdNotice = 4103;
constexpr uint32_t kCmdNoticeAck = 20487;
// kHeaderSize is a whole packet without payload. Totals outside kHeaderSize..kMaxPacket end the
// connection. Sequence numbers wrap back to 1 after kSeqLimit.
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kMaxPacket = 81919;
constexpr uint32_t kSeqLimit = 2147483631;

// Reads a big-endian word at off. Callers ensure off + 4 does not exceed the packet size.
uint32_t ReadU32(const std::string& s, size_t off) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + off, 4);
    return ntohl(v);
}

void PutU32(std::string* s, uint32_t v) {
    uint32_t n = htonl(v);
    s->append(reinterpret_cast<const char*>(&n), 4);
}

std::string JsonText(const rapidjson::Value& v) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    v.Accept(w);
    return std::string(buf.GetString(), buf.GetSize());
}

// Passing the allocator makes rapidjson copy each string into the document.
std::string NoticeJson(const std::string& title, const std::string& content, const std::string& url) {
    rapidjson::Document d(rapidjson::kObjectType);
    auto& a = d.GetAllocator();
    d.AddMember("title", rapidjson::Value(title.c_str(), static_cast<rapidjson::SizeType>(title.size()), a), a);
    d.AddMember("content", rapidjson::Value(content.c_str(), static_cast<rapidjson::SizeType>(content.size()), a), a);
    d.AddMember("url", rapidjson::Value(url.c_str(), static_cast<rapidjson::SizeType>(url.size()), a), a);
    return JsonText(d);
}

std::string TimeJson(int64_t t) {
    rapidjson::Document d(rapidjson::kObjectType);
    d.AddMember("time", rapidjson::Value(t), d.GetAllocator());
    return JsonText(d);
}

}  // namespace

// Heap-allocated so its address stays fixed. That address is both the libevent callback context
// and the key of m_conns, which owns it.
struct NoticeServer::Conn {
    NoticeServer* server = nullptr;
    bufferevent* bev = nullptr;
};

// C callbacks of libevent, forwarding to the members.
struct NoticeServerCallbacks {
    static void Accept(evconnlistener*, evutil_socket_t fd, sockaddr*, int, void* ctx) {
        static_cast<NoticeServer*>(ctx)->OnAccept(fd);
    }
    static void Read(bufferevent*, void* ctx) {
        auto* c = static_cast<NoticeServer::Conn*>(ctx);
        c->server->OnRead(c);
    }
    static void Event(bufferevent*, short what, void* ctx) {
        auto* c = static_cast<NoticeServer::Conn*>(ctx);
        c->server->OnEvent(c, what);
    }
    static void Wake(evutil_socket_t, short, void* ctx) { static_cast<NoticeServer*>(ctx)->RunPosted(); }
};

NoticeServer::NoticeServer() = default;

NoticeServer::~NoticeServer() { Stop(); }

bool NoticeServer::Start(const std::string& host, int port, std::string* err) {
    if (m_running) {
        if (err) *err = "notice server already running";
        return false;
    }
    // Turns on libevent's pthread locking once per process, before the base is created, because
    // Post calls event_active from threads other than the loop.
    static std::once_flag threadsOnce;
    std::call_once(threadsOnce, [] { evthread_use_pthreads(); });

    // A negative port first tries the configured notice_port without reporting an error, then
    // falls back to any free port. So a second run whose notice_port is taken still starts, on
    // another port.
    bool ok = port >= 0 ? Listen(host, port, err)
                        : Listen(host, static_cast<int>(Settings::Instance().Int("notice_port")), nullptr) ||
                              Listen(host, 0, err);
    if (!ok) return false;
    {
        std::lock_guard<std::mutex> g(m_postLock);
        // The wake event has no fd and no flags, so it fires only through event_active. It is
        // created under m_postLock because Post tests it under that lock.
        m_wake = event_new(m_base, -1, 0, &NoticeServerCallbacks::Wake, this);
    }
    {
        std::lock_guard<std::mutex> g(m_statsLock);
        // Each start begins with zero counters and no record of sent or acknowledged notices.
        m_stats = NoticeStats{};
        m_sent.clear();
        m_acked.clear();
    }
    m_running = true;
    // EVLOOP_NO_EXIT_ON_EMPTY keeps the loop alive until event_base_loopbreak, even at moments
    // when no event is pending.
    m_thread = std::thread([this] { event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY); });
    return true;
}

bool NoticeServer::Listen(const std::string& host, int port, std::string* err) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &sin.sin_addr) != 1) {
        if (err) *err = "bad notice server address: " + host + ":" + std::to_string(port);
        return false;
    }
    m_base = event_base_new();
    if (!m_base) {
        if (err) *err = "event_base_new failed";
        return false;
    }
    // Listens with a backlog of 16. LEV_OPT_CLOSE_ON_FREE closes the socket when the listener is
    // freed.
    m_listener = evconnlistener_new_bind(m_base, &NoticeServerCallbacks::Accept, this,
                                         LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_THREADSAFE, 16,
                                         reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    if (!m_listener) {
        if (err) *err = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        event_base_free(m_base);
        m_base = nullptr;
        return false;
    }
    m_key = DesKeyNotice();
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    // getsockname gives the port actually bound, which differs from the request when port 0 was
    // asked.
    getsockname(evconnlistener_get_fd(m_listener), reinterpret_cast<sockaddr*>(&bound), &len);
    m_port = ntohs(bound.sin_port);
    return true;
}

void NoticeServer::Stop() {
    if (!m_running) return;
    // Through the wake event: a break requested before the loop has begun would be lost.
    Post([this] { event_base_loopbreak(m_base); });
    if (m_thread.joinable()) m_thread.join();
    // The loop has ended: the rest runs on this thread alone.
    for (auto& [p, c] : m_conns) bufferevent_free(c->bev);
    m_conns.clear();
    m_pending.clear();
    {
        std::lock_guard<std::mutex> g(m_postLock);
        // Clearing m_wake under the lock makes any concurrent Post drop its work instead of
        // activating a freed event.
        m_running = false;
        m_posted.clear();
        event_free(m_wake);
        m_wake = nullptr;
    }
    evconnlistener_free(m_listener);
    m_listener = nullptr;
    event_base_free(m_base);
    m_base = nullptr;
    m_port = 0;
    // The bufferevents above were freed without CloseConn, so the open count is reset here
    // directly.
    Count([](NoticeStats& s) { s.connectionsOpen = 0; });
}

// Work posted while the server is stopped is dropped without notice.
void NoticeServer::Post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_postLock);
    if (!m_wake) return;
    m_posted.push_back(std::move(fn));
    event_active(m_wake, 0, 0);
}

// The queue is swapped out under the lock and run without it, so a closure may call Post itself;
// that work runs on the next wake.
void NoticeServer::RunPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> g(m_postLock);
        work.swap(m_posted);
    }
    for (auto& fn : work) fn();
}

// Returns the current value and stores the next one atomically, so the loop thread and pushing
// threads never get the same number twice. Example: when cur equals kSeqLimit, cur is returned and
// 1 is stored.
uint32_t NoticeServer::NextSeq() {
    uint32_t cur = m_seq.load();
    uint32_t next;
    do {
        next = cur >= kSeqLimit ? 1 : cur + 1;
    } while (!m_seq.compare_exchange_weak(cur, next));
    return cur;
}

// A positive value set by SetServerTime pins the time; 0 or less goes back to wall-clock seconds.
int64_t NoticeServer::ServerTime() const {
    int64_t t = m_fixedTime.load();
    return t > 0 ? t : static_cast<int64_t>(std::time(nullptr));
}

void NoticeServer::SetGreetingNotices(std::vector<std::array<std::string, 3>> notices) {
    std::lock_guard<std::mutex> g(m_statsLock);
    m_greetingNotices = std::move(notices);
}

// The sequence is recorded in m_sent on the calling thread before the send is posted, so its
// acknowledgement is recognised. With no connection open, the notice waits in m_pending for the
// next accepted connection. Otherwise every open connection gets it under the same sequence, which
// is returned.
uint32_t NoticeServer::PushNotice(const std::string& title, const std::string& content, const std::string& url) {
    uint32_t seq = NextSeq();
    std::string json = NoticeJson(title, content, url);
    {
        std::lock_guard<std::mutex> g(m_statsLock);
        m_sent[seq] = title;
    }
    Post([this, seq, json] {
        if (m_conns.empty()) {
            m_pending.emplace_back(seq, json);
            Count([](NoticeStats& s) { s.noticesPending++; });
            return;
        }
        for (auto& [p, c] : m_conns) SendNotice(c.get(), seq, json);
    });
    return seq;
}

// Each connection gets its own sequence number. With no connection open nothing is sent or queued.
void NoticeServer::PushServerTime(int64_t time) {
    Post([this, time] {
        std::string json = TimeJson(time);
        for (auto& [p, c] : m_conns) {
            SendPacket(c.get(), kCmdServerTime, NextSeq(), &json);
            Count([](NoticeStats& s) { s.serverTimesSent++; });
        }
    });
}

void NoticeServer::SetServerTime(int64_t time) { m_fixedTime = time; }

void NoticeServer::SetAnswerHeartbeats(bool answer) { m_answerHeartbeats = answer; }

// The bytes go out unframed and unencrypted to every open connection.
void NoticeServer::SendRaw(const std::string& bytes) {
    Post([this, bytes] {
        for (auto& [p, c] : m_conns) bufferevent_write(c->bev, bytes.data(), bytes.size());
    });
}

void NoticeServer::DropConnections() {
    Post([this] {
        while (!m_conns.empty()) CloseConn(m_conns.begin()->first);
    });
}

void NoticeServer::OnAccept(int fd) {
    auto conn = std::make_unique<Conn>();
    conn->server = this;
    // BEV_OPT_CLOSE_ON_FREE ties the socket to the bufferevent, so freeing it in CloseConn or Stop
    // also closes the fd.
    conn->bev = bufferevent_socket_new(m_base, fd, BEV_OPT_CLOSE_ON_FREE);
    if (!conn->bev) {
        evutil_closesocket(fd);
        return;
    }
    Conn* c = conn.get();
    bufferevent_setcb(c->bev, &NoticeServerCallbacks::Read, nullptr, &NoticeServerCallbacks::Event, c);
    bufferevent_enable(c->bev, EV_READ | EV_WRITE);
    m_conns.emplace(c, std::move(conn));
    Count([](NoticeStats& s) {
        s.connectionsAccepted++;
        s.connectionsOpen++;
    });
    // Queued notices go to the first connection that arrives, oldest first; later connections do
    // not receive them.
    while (!m_pending.empty()) {
        auto [seq, json] = m_pending.front();
        m_pending.pop_front();
        Count([](NoticeStats& s) { s.noticesPending--; });
        SendNotice(c, seq, json);
    }
}

void NoticeServer::OnRead(Conn* c) {
    evbuffer* in = bufferevent_get_input(c->bev);
    // Several packets may arrive in one read, so this loops. The length is peeked without removing
    // it, so an incomplete packet stays buffered until more bytes arrive. Example: a bare
    // heartbeat has total 16.
    for (;;) {
        size_t have = evbuffer_get_length(in);
        if (have < 4) return;
        unsigned char lenBytes[4];
        evbuffer_copyout(in, lenBytes, 4);
        uint32_t total = (uint32_t(lenBytes[0]) << 24) | (uint32_t(lenBytes[1]) << 16) | (uint32_t(lenBytes[2]) << 8) |
                         uint32_t(lenBytes[3]);
        if (total < kHeaderSize || total > kMaxPacket) {
            // The stream cannot be re-synchronised after a bad length.
            Count([](NoticeStats& s) { s.malformed++; });
            CloseConn(c);
            // Returns at once because c was freed by CloseConn.
            return;
        }
        if (have < total) return;
        std::string pkt(total, '\0');
        evbuffer_remove(in, pkt.data(), total);
        HandlePacket(c, pkt);
    }
}

void NoticeServer::OnEvent(Conn* c, short what) {
    if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) CloseConn(c);
}

// Unknown or already closed connections are ignored, so closing twice does no harm.
void NoticeServer::CloseConn(Conn* c) {
    auto it = m_conns.find(c);
    if (it == m_conns.end()) return;
    bufferevent_free(c->bev);
    m_conns.erase(it);
    Count([](NoticeStats& s) { s.connectionsOpen--; });
}

// Without JSON the packet is the 16-byte header alone. With JSON the total is 20 plus the payload.
// Example: 48 hex characters give a total of 68 and a fifth word of 48.
void NoticeServer::SendPacket(Conn* c, uint32_t cmd, uint32_t seq, const std::string* json) {
    std::string out;
    if (!json) {
        PutU32(&out, kHeaderSize);
        PutU32(&out, cmd);
        PutU32(&out, seq);
        PutU32(&out, 0);
    } else {
        std::string payload = DesHexEncrypt(m_key, *json);
        PutU32(&out, static_cast<uint32_t>(20 + payload.size()));
        PutU32(&out, cmd);
        PutU32(&out, seq);
        PutU32(&out, 0);
        PutU32(&out, static_cast<uint32_t>(payload.size()));
        out += payload;
    }
    bufferevent_write(c->bev, out.data(), out.size());
}

void NoticeServer::SendNotice(Conn* c, uint32_t seq, const std::string& json) {
    SendPacket(c, kCmdNotice, seq, &json);
    Count([](NoticeStats& s) { s.noticesSent++; });
}

void NoticeServer::HandlePacket(Conn* c, const std::string& pkt) {
    const uint32_t cmd = ReadU32(pkt, 4);
    const uint32_t seq = ReadU32(pkt, 8);
    std::string payload;
    // A payload exists only past 16 bytes. The packet must then hold the fifth word, and that word
    // must equal the bytes after it; an 18-byte packet is counted as malformed and dropped without
    // closing.
    if (pkt.size() > kHeaderSize) {
        if (pkt.size() < 20 || ReadU32(pkt, 16) != pkt.size() - 20) {
            Count([](NoticeStats& s) { s.malformed++; });
            return;
        }
        payload = pkt.substr(20);
    }
    // Decrypts and parses the payload. An empty result means failure, with malformed already
    // counted, so callers only test for empty.
    auto parse = [&](rapidjson::Document* d) {
        std::string text = DesHexDecrypt(m_key, payload);
        d->Parse(text.c_str(), text.size());
        if (d->HasParseError() || !d->IsObject()) {
            Count([](NoticeStats& s) { s.malformed++; });
            return std::string();
        }
        return text;
    };

    switch (cmd) {
        case kCmdHeartbeat: {
            // Every heartbeat is counted. The answer reuses the client's sequence, carries no
            // payload, and is sent only when heartbeat answers are on.
            bool answer = m_answerHeartbeats;
            Count([](NoticeStats& s) { s.heartbeats++; });
            if (answer) {
                SendPacket(c, kCmdHeartbeatAnswer, seq, nullptr);
                Count([](NoticeStats& s) { s.heartbeatAnswers++; });
            }
            break;
        }
        case kCmdGreeting: {
            rapidjson::Document d;
            std::string text = parse(&d);
            if (text.empty()) break;
            // A greeting needs an integer appid and a string version; otherwise it is counted as
            // malformed and gets no reply.
            if (!d.HasMember("appid") || !d["appid"].IsInt() || !d.HasMember("version") || !d["version"].IsString()) {
                Count([](NoticeStats& s) { s.malformed++; });
                break;
            }
            Count([&](NoticeStats& s) {
                s.greetings++;
                s.lastGreeting = text;
            });
            std::string json = TimeJson(ServerTime());
            SendPacket(c, kCmdServerTime, NextSeq(), &json);
            Count([](NoticeStats& s) { s.serverTimesSent++; });
            // The greeting notices are copied under the lock and sent after it is released. They
            // get fresh sequences but are not entered in m_sent, so their acknowledgements count
            // as unknown.
            std::vector<std::array<std::string, 3>> extra;
            {
                std::lock_guard<std::mutex> g(m_statsLock);
                extra = m_greetingNotices;
            }
            for (const auto& n : extra) SendNotice(c, NextSeq(), NoticeJson(n[0], n[1], n[2]));
            break;
        }
        case kCmdTimeEcho: {
            rapidjson::Document d;
            if (parse(&d).empty()) break;
            if (!d.HasMember("time") || !d["time"].IsInt64()) {
                Count([](NoticeStats& s) { s.malformed++; });
                break;
            }
            int64_t t = d["time"].GetInt64();
            Count([t](NoticeStats& s) {
                s.timeEchoes++;
                s.lastEchoedTime = t;
            });
            break;
        }
        case kCmdNoticeAck: {
            {
                std::lock_guard<std::mutex> g(m_statsLock);
                // Acknowledgements are matched by sequence against m_sent. A repeated
                // acknowledgement is counted again and appended again.
                if (m_sent.count(seq)) {
                    m_stats.acks++;
                    m_acked.push_back(seq);
                } else {
                    m_stats.unknownAcks++;
                }
            }
            // Wakes WaitFor callers so their predicates see the new acknowledgement.
            m_statsCv.notify_all();
            break;
        }
        default:
            Count([](NoticeStats& s) { s.ignoredCommands++; });
            break;
    }
}

NoticeStats NoticeServer::Stats() const {
    std::lock_guard<std::mutex> g(m_statsLock);
    return m_stats;
}

std::vector<uint32_t> NoticeServer::AckedSequences() const {
    std::lock_guard<std::mutex> g(m_statsLock);
    return m_acked;
}

std::string NoticeServer::StatsJson() const {
    NoticeStats s = Stats();
    std::vector<uint32_t> acked = AckedSequences();
    rapidjson::Document d(rapidjson::kObjectType);
    auto& a = d.GetAllocator();
    d.AddMember("port", Port(), a);
    d.AddMember("running", Running(), a);
    d.AddMember("connections_accepted", s.connectionsAccepted, a);
    d.AddMember("connections_open", s.connectionsOpen, a);
    d.AddMember("greetings", s.greetings, a);
    d.AddMember("heartbeats", s.heartbeats, a);
    d.AddMember("heartbeat_answers", s.heartbeatAnswers, a);
    d.AddMember("server_times_sent", s.serverTimesSent, a);
    d.AddMember("time_echoes", s.timeEchoes, a);
    d.AddMember("last_echoed_time", s.lastEchoedTime, a);
    d.AddMember("notices_sent", s.noticesSent, a);
    d.AddMember("notices_pending", s.noticesPending, a);
    d.AddMember("acks", s.acks, a);
    d.AddMember("unknown_acks", s.unknownAcks, a);
    d.AddMember("ignored_commands", s.ignoredCommands, a);
    d.AddMember("malformed", s.malformed, a);
    d.AddMember("last_greeting",
                rapidjson::Value(s.lastGreeting.c_str(), static_cast<rapidjson::SizeType>(s.lastGreeting.size()), a),
                a);
    rapidjson::Value arr(rapidjson::kArrayType);
    for (uint32_t q : acked) arr.PushBack(q, a);
    d.AddMember("acked_sequences", arr, a);
    return JsonText(d);
}

// The predicate is checked against m_stats under m_statsLock. Returns false if it still fails when
// the timeout ends.
bool NoticeServer::WaitFor(const std::function<bool(const NoticeStats&)>& pred,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(m_statsLock);
    return m_statsCv.wait_for(g, timeout, [&] { return pred(m_stats); });
}

}  // namespace kav
