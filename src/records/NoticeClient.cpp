/*
 * Keeps a TCP connection to a notice server on a libevent loop thread and passes the notices it
 * receives to the UI. Packets are length-framed, big-endian words built by BuildPacket and cut
 * from the byte stream by PacketReader, with payloads run through DesHexEncrypt and DesHexDecrypt
 * using the configured key. After connecting, the client sends a greeting, sends heartbeats on a
 * timer and reconnects when they go unanswered, echoes the server time, and acknowledges each
 * notice before queueing it once in the shared XList. On the UI side, TakeNotices parses the
 * queued texts and CNoticeGate limits how many are shown per minute. Start creates the loop and
 * its thread, Stop wakes and joins it before freeing anything, and statistics and the event
 * handler are shared with other threads through m_lock.
 */
#include "records/NoticeClient.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <netdb.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_set>

#include "app/AppConfig.h"
#include "common/DesCipher.h"
#include "common/Settings.h"
#include "platform/Platform.h"

namespace kav::notice {

namespace {

// Reads four bytes from off as a big-endian value; the caller must make sure four bytes exist
// there.
uint32_t GetU32(const std::string& s, size_t off) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + off);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Appends v as four big-endian bytes, highest first.
void PutU32(std::string* s, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    s->append(b, 4);
}

// Shared by every client in the process; starts at 1 because NextSequence never hands out 0.
std::atomic<uint32_t> g_sequence{1};

}  // namespace

// When the consumed part reaches half of the buffer it is erased first: 100 bytes with 60 consumed
// leave 40 bytes at offset 0, so the buffer does not grow with every packet read.
void PacketReader::Append(const char* data, size_t size) {
    if (m_off > 0 && m_off >= m_buf.size() / 2) {
        m_buf.erase(0, m_off);
        m_off = 0;
    }
    m_buf.append(data, size);
}

// Used on every connect and close so a half-received packet is never joined to bytes from another
// connection.
void PacketReader::Clear() {
    m_buf.clear();
    m_off = 0;
}

// Needs the four-byte length first; a length below the header or above kMaxPacket cannot be
// skipped reliably, so the caller must drop the connection.
PacketReader::Result PacketReader::Next(Packet* packet) {
    const size_t have = m_buf.size() - m_off;
    if (have < 4) return NeedMore;
    const uint32_t total = GetU32(m_buf, m_off);
    if (total < kHeaderSize || total > kMaxPacket) return Fatal;
    if (have < total) return NeedMore;
    const size_t at = m_off;
    // The offset moves past the whole packet before the payload length is checked, so a Dropped
    // packet is skipped and the next call starts at the following one.
    m_off += total;
    // A payload packet must say how long its payload is, and say it consistently; the total
    // length alone keeps the stream in step, so only this packet is lost.
    if (total > kHeaderSize && (total < kPayloadHeaderSize || GetU32(m_buf, at + 16) != total - kPayloadHeaderSize))
        return Dropped;
    packet->command = GetU32(m_buf, at + 4);
    packet->sequence = GetU32(m_buf, at + 8);
    if (total > kHeaderSize)
        packet->payload.assign(m_buf, at + kPayloadHeaderSize, total - kPayloadHeaderSize);
    else
        packet->payload.clear();
    return Ready;
}

// Writes the total length, command, sequence and a zero word; only payload packets add a payload
// length word and the payload itself.
std::string BuildPacket(uint32_t command, uint32_t sequence, const std::string* payload) {
    std::string out;
    const uint32_t total = payload ? kPayloadHeaderSize + static_cast<uint32_t>(payload->size()) : kHeaderSize;
    out.reserve(total);
    PutU32(&out, total);
    PutU32(&out, command);
    PutU32(&out, sequence);
    PutU32(&out, 0);
    if (payload) {
        PutU32(&out, static_cast<uint32_t>(payload->size()));
        out += *payload;
    }
    return out;
}

// The compare-exchange loop gives concurrent callers distinct values; once past kSequenceLimit the
// counter restarts, so a stored value of kSequenceLimit+1 hands out 1 and stores 2, and 0 is never
// used.
uint32_t NextSequence() {
    uint32_t cur = g_sequence.load();
    uint32_t use, next;
    do {
        use = (cur == 0 || cur > kSequenceLimit) ? 1 : cur;
        next = use + 1;
    } while (!g_sequence.compare_exchange_weak(cur, next));
    return use;
}

void SetNextSequenceForTests(uint32_t next) { g_sequence = next; }

// Any space, control character or DEL rejects the whole URL before the scheme is looked at.
bool IsOpenableUrl(const std::string& url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    auto startsWith = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    size_t hostAt = startsWith("http://") ? 7 : startsWith("https://") ? 8 : 0;
    if (hostAt == 0) return false;
    // A host must follow: "http:///x" or "https://?" name none.
    const char first = url[hostAt];
    return first != '/' && first != '?' && first != '#' && first != '\\';
}

// A URL that fails the check is never handed to the launcher or the spawned program.
bool OpenNoticeUrl(const std::string& url, const std::function<bool(const std::string&)>& launcher) {
    if (!IsOpenableUrl(url)) return false;
    if (launcher) return launcher(url);
    // The browser path is tried first and the generic open command second; the URL is passed as
    // its own argument after the program.
    std::string program = Settings::Instance().Str("browser_path");
    if (program.empty()) program = Settings::Instance().Str("shell_open_command");
    if (program.empty()) return false;
    return platform::SpawnDetached({program, url});
}

// Drains the whole queue; entries of other commands, non-object JSON, or notices missing a string
// title, content or url are discarded, not put back.
std::vector<NoticeItem> TakeNotices(XList<STRUCT_TCPNOTIFY>& queue) {
    std::vector<NoticeItem> items;
    for (const STRUCT_TCPNOTIFY& e : queue.TakeAll()) {
        if (e.command != static_cast<int>(kCmdNotice)) continue;
        rapidjson::Document d;
        d.Parse(e.text.c_str(), e.text.size());
        if (d.HasParseError() || !d.IsObject()) continue;
        auto text = [&d](const char* name, std::string* out) {
            auto it = d.FindMember(name);
            if (it == d.MemberEnd() || !it->value.IsString()) return false;
            out->assign(it->value.GetString(), it->value.GetStringLength());
            return true;
        };
        NoticeItem n;
        if (!text("title", &n.title) || !text("content", &n.content) || !text("url", &n.url)) continue;
        n.showDetails = IsOpenableUrl(n.url);
        items.push_back(std::move(n));
    }
    return items;
}

// A limit of 0 or less is raised to 1, so the gate always lets at least one notice wait and one
// show per minute.
CNoticeGate::CNoticeGate(size_t maxWaiting, int maxPerMinute)
    : m_maxWaiting(std::max<size_t>(maxWaiting, 1)), m_maxPerMinute(std::max(maxPerMinute, 1)) {}

CNoticeGate CNoticeGate::FromSettings() {
    auto& s = kav::Settings::Instance();
    return CNoticeGate(static_cast<size_t>(std::clamp<int64_t>(s.Int("notice_queue_max"), 1, 100000)),
                       static_cast<int>(std::clamp<int64_t>(s.Int("notice_max_per_minute"), 1, 10000)));
}

// Only the newest maxWaiting notices are kept: with room for 3, two waiting and four offered, the
// three oldest are dropped and counted.
void CNoticeGate::Offer(std::vector<NoticeItem> items) {
    for (auto& n : items) m_waiting.push_back(std::move(n));
    if (m_waiting.size() > m_maxWaiting) {
        const size_t extra = m_waiting.size() - m_maxWaiting;
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(extra));
        m_dropped += extra;
    }
}

// Nothing is handed out while one notice is on screen; the per-minute limit counts notices shown
// in the last 60000 ms.
bool CNoticeGate::Next(int64_t nowMs, bool showing, NoticeItem* item) {
    if (showing || m_waiting.empty()) return false;
    std::erase_if(m_shownAt, [nowMs](int64_t t) { return nowMs - t >= 60000; });
    if (static_cast<int>(m_shownAt.size()) >= m_maxPerMinute) return false;
    *item = std::move(m_waiting.front());
    m_waiting.erase(m_waiting.begin());
    m_shownAt.push_back(nowMs);
    // The number dropped since the last notice shown is appended to the next one and then moved to
    // the running total.
    if (m_dropped) {
        item->content += "\n（另有 " + std::to_string(m_dropped) + " 条通知因数量过多未显示）";
        m_droppedTotal += m_dropped;
        m_dropped = 0;
    }
    return true;
}

}  // namespace kav::notice

// ---- the client --------------------------------------------------------------------------------

using namespace kav::notice;

// All members except stopping are used only on the loop thread once Start has launched it; stats
// and the handler go through the owner's lock.
struct CNoticeClient::Impl {
    CNoticeClient* owner = nullptr;
    XList<STRUCT_TCPNOTIFY>* queue = nullptr;
    Options opts;
    event_base* base = nullptr;
    evdns_base* dns = nullptr;
    event* wake = nullptr;
    event* heartbeat = nullptr;
    event* reconnect = nullptr;
    bufferevent* bev = nullptr;  // loop thread only
    bool connected = false;
    std::atomic<bool> stopping{false};
    // Heartbeats sent since the last answer or connect.
    int missed = 0;
    PacketReader reader;
    // Set once from the first positive server time and kept until Stop, across reconnects.
    int64_t serverTime = 0;
    // Sequences and texts seen this session (bounded), so a notice sent again is acknowledged but
    // shown once.
    std::unordered_set<uint32_t> seenSeq;
    std::deque<uint32_t> seenSeqOrder;
    std::unordered_set<size_t> seenText;
    std::deque<size_t> seenTextOrder;
    // Keeps at most seenMax values: when one more is added, the oldest is erased from both the
    // order and the set.
    template <class T>
    void Remember(std::unordered_set<T>& set, std::deque<T>& order, T value) {
        set.insert(value);
        order.push_back(value);
        while (order.size() > std::max<size_t>(opts.seenMax, 1)) {
            set.erase(order.front());
            order.pop_front();
        }
    }

    // Runs f on the shared statistics under the owner's lock, so GetStats never sees a
    // half-updated copy.
    template <class F>
    void Count(F f) {
        std::lock_guard<std::mutex> g(owner->m_lock);
        f(owner->m_stats);
    }
    // The handler is copied under the lock and called after it is released, so the handler may
    // call SetEventHandler or GetStats without deadlocking.
    void Event(const std::string& text) {
        std::function<void(const std::string&)> h;
        {
            std::lock_guard<std::mutex> g(owner->m_lock);
            h = owner->m_handler;
        }
        if (h) h(text);
    }

    // Activated from Stop on another thread; the connection is closed without scheduling a retry,
    // and the loop is ended.
    static void OnWake(evutil_socket_t, short, void* ctx) {
        auto* self = static_cast<Impl*>(ctx);
        self->Close("stopped", false);
        event_base_loopbreak(self->base);
    }
    static void OnReconnect(evutil_socket_t, short, void* ctx) { static_cast<Impl*>(ctx)->Connect(); }
    static void OnHeartbeat(evutil_socket_t, short, void* ctx) { static_cast<Impl*>(ctx)->Heartbeat(); }
    static void OnRead(bufferevent*, void* ctx) { static_cast<Impl*>(ctx)->Read(); }
    static void OnEvent(bufferevent*, short what, void* ctx) { static_cast<Impl*>(ctx)->SocketEvent(what); }

    // A delay of 1500 ms becomes 1 s and 500000 µs; once stopping is set no new attempt is
    // scheduled.
    void ScheduleReconnect(int ms) {
        if (stopping) return;
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        evtimer_add(reconnect, &tv);
    }

    // Returns if a connection object already exists, so a stray reconnect timer cannot open a
    // second socket.
    void Connect() {
        if (stopping || bev) return;
        bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
        bufferevent_setcb(bev, &Impl::OnRead, nullptr, &Impl::OnEvent, this);
        timeval io{opts.ioTimeoutS, 0};
        bufferevent_set_timeouts(bev, &io, &io);
        bufferevent_enable(bev, EV_READ | EV_WRITE);
        // The name is looked up inside the event loop (asynchronous DNS), so Stop() never waits on a
        // resolver; a failed look-up arrives as an error event.
        const int rc = bufferevent_socket_connect_hostname(bev, dns, AF_UNSPEC, opts.host.c_str(), opts.port);
        // Only an immediate failure is handled here; later failures come through SocketEvent.
        if (rc != 0) {
            bufferevent_free(bev);
            bev = nullptr;
            Count([](Stats& s) { s.connectFailures++; });
            ScheduleReconnect(opts.reconnectMs);
        }
    }

    // Does nothing without a connection, so the second call from Stop is harmless; the disconnect
    // event is only reported for a connection that was established and will be retried.
    void Close(const std::string& why, bool retry) {
        if (!bev) return;
        const bool was = connected;
        bufferevent_free(bev);
        bev = nullptr;
        connected = false;
        reader.Clear();
        Count([](Stats& s) { s.connected = false; });
        if (was && retry) Event("disconnected: " + why);
        if (retry) ScheduleReconnect(opts.reconnectMs);
    }

    // A successful connect resets the heartbeat count and the reader before the greeting is sent.
    void SocketEvent(short what) {
        if (what & BEV_EVENT_CONNECTED) {
            connected = true;
            missed = 0;
            reader.Clear();
            Count([](Stats& s) {
                s.connects++;
                s.connected = true;
            });
            Event("connected");
            rapidjson::StringBuffer b;
            rapidjson::Writer<rapidjson::StringBuffer> w(b);
            w.StartObject();
            w.Key("appid");
            w.Int(2);
            w.Key("version");
            w.String(opts.version.c_str(), static_cast<rapidjson::SizeType>(opts.version.size()));
            w.EndObject();
            Send(kCmdGreeting, NextSequence(), b.GetString());
            Count([](Stats& s) { s.greetings++; });
            return;
        }
        // An error before the connection was established counts as a failed connect; every end of
        // the socket closes it and schedules a reconnect.
        if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) {
            if (!connected) Count([](Stats& s) { s.connectFailures++; });
            Close((what & BEV_EVENT_TIMEOUT) ? "timeout" : (what & BEV_EVENT_EOF) ? "closed by server" : "error", true);
        }
    }

    // Nothing is sent or kept while disconnected; a JSON payload is encrypted with the session key
    // before framing.
    void Send(uint32_t cmd, uint32_t seq, const char* json) {
        if (!bev || !connected) return;  // nothing is kept for the next connection
        std::string out;
        if (json) {
            const std::string payload = DesHexEncrypt(opts.key, json);
            out = BuildPacket(cmd, seq, &payload);
        } else {
            out = BuildPacket(cmd, seq);
        }
        bufferevent_write(bev, out.data(), out.size());
    }

    // The persistent timer fires even while disconnected and then does nothing; after
    // kMaxMissedHeartbeats sends with no answer the connection is closed and retried.
    void Heartbeat() {
        if (!connected) return;
        if (missed < kMaxMissedHeartbeats) {
            ++missed;
            Send(kCmdHeartbeat, NextSequence(), nullptr);
            Count([](Stats& s) { s.heartbeatsSent++; });
            return;
        }
        Count([](Stats& s) { s.missedReconnects++; });
        Close("heartbeats unanswered", true);
    }

    // All waiting input is moved into the reader first, then every complete packet in it is
    // handled.
    void Read() {
        evbuffer* in = bufferevent_get_input(bev);
        char buf[16384];
        for (;;) {
            const int n = evbuffer_remove(in, buf, sizeof buf);
            if (n <= 0) break;
            reader.Append(buf, static_cast<size_t>(n));
        }
        Packet p;
        for (;;) {
            switch (reader.Next(&p)) {
                case PacketReader::NeedMore:
                    return;
                case PacketReader::Dropped:
                    Count([](Stats& s) { s.droppedPackets++; });
                    continue;
                case PacketReader::Fatal:
                    Count([](Stats& s) { s.fatalCloses++; });
                    Close("bad packet length", true);
                    return;
                case PacketReader::Ready:
                    Handle(p);
                    // Stops if handling the packet left no connection.
                    if (!bev) return;
                    continue;
            }
        }
    }

    // A payload that does not decrypt and parse to a JSON object counts as a dropped packet.
    bool Decode(const Packet& p, rapidjson::Document* d, std::string* text) {
        *text = DesHexDecrypt(opts.key, p.payload);
        d->Parse(text->c_str(), text->size());
        if (!d->HasParseError() && d->IsObject()) return true;
        Count([](Stats& s) { s.droppedPackets++; });
        return false;
    }

    void Handle(const Packet& p) {
        switch (p.command) {
            case kCmdHeartbeatAnswer:
                missed = 0;
                Count([](Stats& s) { s.heartbeatAnswers++; });
                break;
            case kCmdServerTime: {
                rapidjson::Document d;
                std::string text;
                if (!Decode(p, &d, &text)) break;
                auto t = d.FindMember("time");
                // A later time from the server never replaces the first one; the stored time, 0 if
                // none yet, is echoed back.
                if (t != d.MemberEnd() && t->value.IsInt64() && serverTime <= 0) serverTime = t->value.GetInt64();
                rapidjson::StringBuffer b;
                rapidjson::Writer<rapidjson::StringBuffer> w(b);
                w.StartObject();
                w.Key("time");
                w.Int64(serverTime);
                w.EndObject();
                Send(kCmdTimeEcho, NextSequence(), b.GetString());
                Count([this](Stats& s) {
                    s.timeEchoes++;
                    s.serverTime = serverTime;
                });
                break;
            }
            case kCmdNotice: {
                const std::string text = DesHexDecrypt(opts.key, p.payload);
                // The acknowledgement goes out before the duplicate check, so a resent notice is
                // acknowledged again but queued only once.
                Send(kCmdNoticeAck, p.sequence, nullptr);
                Count([](Stats& s) { s.acksSent++; });
                // A notice counts as seen when either its sequence or the hash of its decrypted
                // text has been seen this session.
                const size_t textKey = std::hash<std::string>{}(text);
                if (seenSeq.count(p.sequence) || seenText.count(textKey)) {
                    Count([](Stats& s) { s.duplicates++; });
                    break;
                }
                Remember(seenSeq, seenSeqOrder, p.sequence);
                Remember(seenText, seenTextOrder, textKey);
                // A server that floods new notices fills no memory: the newest are kept.
                int64_t dropped = 0;
                STRUCT_TCPNOTIFY old;
                while (queue->Size() >= std::max<size_t>(opts.queueMax, 1) && queue->Take(&old)) ++dropped;
                queue->Add(STRUCT_TCPNOTIFY{static_cast<int>(kCmdNotice), text});
                Count([dropped](Stats& s) {
                    s.noticesQueued++;
                    s.droppedNotices += dropped;
                });
                break;
            }
            default:
                break;
        }
    }
};

// Timing settings get floors of 10 ms, 10 ms and 1 s, and the queue and seen limits are clamped to
// their ranges; host and port are checked only in Start.
CNoticeClient::Options CNoticeClient::FromSettings() {
    auto& s = kav::Settings::Instance();
    Options o;
    o.host = s.Str("notice_host");
    o.port = static_cast<int>(s.Int("notice_port"));
    o.heartbeatMs = static_cast<int>(std::max<int64_t>(s.Int("notice_heartbeat_ms"), 10));
    o.reconnectMs = static_cast<int>(std::max<int64_t>(s.Int("notice_reconnect_ms"), 10));
    o.ioTimeoutS = static_cast<int>(std::max<int64_t>(s.Int("notice_io_timeout_s"), 1));
    o.key = kav::DesKeyNotice();
    o.version = kav::kVersionText;
    o.queueMax = static_cast<size_t>(std::clamp<int64_t>(s.Int("notice_queue_max"), 1, 100000));
    o.seenMax = static_cast<size_t>(std::clamp<int64_t>(s.Int("notice_seen_max"), 1, 10000000));
    return o;
}

CNoticeClient::CNoticeClient(XList<STRUCT_TCPNOTIFY>& queue) : m_queue(queue) {}

CNoticeClient::~CNoticeClient() { Stop(); }

// A second Start while running succeeds without applying the new options.
bool CNoticeClient::Start(const Options& options, std::string* err) {
    if (m_running) return true;
    if (options.host.empty() || options.port <= 0 || options.port > 65535) {
        if (err) *err = "通知服务器地址不正确";
        return false;
    }
    static std::once_flag threadsOnce;
    // Turns on libevent's pthread locking once per process before any base is made, which Stop's
    // event_active from another thread relies on.
    std::call_once(threadsOnce, [] { evthread_use_pthreads(); });
    auto* impl = new Impl;
    impl->owner = this;
    impl->queue = &m_queue;
    impl->opts = options;
    impl->base = event_base_new();
    if (!impl->base) {
        delete impl;
        if (err) *err = "event_base_new failed";
        return false;
    }
    // Without a DNS base the client still starts; the five-second timeout and two attempts apply
    // only when it exists.
    impl->dns = evdns_base_new(impl->base, EVDNS_BASE_INITIALIZE_NAMESERVERS | EVDNS_BASE_DISABLE_WHEN_INACTIVE);
    if (impl->dns) {
        evdns_base_set_option(impl->dns, "timeout:", "5");
        evdns_base_set_option(impl->dns, "attempts:", "2");
    }
    impl->wake = event_new(impl->base, -1, 0, &Impl::OnWake, impl);
    impl->reconnect = evtimer_new(impl->base, &Impl::OnReconnect, impl);
    impl->heartbeat = event_new(impl->base, -1, EV_PERSIST, &Impl::OnHeartbeat, impl);
    timeval hb{options.heartbeatMs / 1000, (options.heartbeatMs % 1000) * 1000};
    event_add(impl->heartbeat, &hb);
    // A zero delay makes the first connect happen on the loop thread as soon as the loop runs.
    impl->ScheduleReconnect(0);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stats = Stats{};
    }
    m_impl = impl;
    m_running = true;
    m_thread = std::thread([impl] {
        kav::LowerWorkerThreadPriority();
        // The loop keeps running with no pending events and only returns when OnWake breaks it.
        event_base_loop(impl->base, EVLOOP_NO_EXIT_ON_EMPTY);
    });
    return true;
}

// stopping is set before the wake so no timer can schedule a reconnect, and the thread is joined
// before any event or base is freed.
void CNoticeClient::Stop() {
    if (!m_running) return;
    m_impl->stopping = true;
    event_active(m_impl->wake, 0, 0);
    if (m_thread.joinable()) m_thread.join();
    m_impl->Close("stopped", false);
    if (m_impl->dns) evdns_base_free(m_impl->dns, 0);
    event_free(m_impl->wake);
    event_free(m_impl->reconnect);
    event_free(m_impl->heartbeat);
    event_base_free(m_impl->base);
    delete m_impl;
    m_impl = nullptr;
    m_running = false;
}

// Returns a copy, so the caller can read it without holding the lock.
CNoticeClient::Stats CNoticeClient::GetStats() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_stats;
}

void CNoticeClient::SetEventHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> g(m_lock);
    m_handler = std::move(handler);
}
