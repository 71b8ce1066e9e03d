// The notice channel: one TCP connection to the maker's notice server, kept alive with heartbeats
// and re-established whenever it drops. The server pushes notices (title, text, optional web
// address); they reach the application through a queue that its thread drains every few seconds.
//
// Packets, both directions: 32-bit big-endian total length (itself included), command, sequence
// number, 0, and for packets with a payload its length, then the payload (DES-hex JSON, notice key).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/XList.h"

// One received notice on its way to the application: the command and the decrypted JSON text.
struct STRUCT_TCPNOTIFY {
    int command = 0;
    std::string text;
};

namespace kav::notice {

inline constexpr uint32_t kCmdHeartbeat = 4096;
inline constexpr uint32_t kCmdHeartbeatAnswer = 20480;
inline constexpr uint32_t kCmdGreeting = 4098;
inline constexpr uint32_t kCmdServerTime = 20482;
inline constexpr uint32_t kCmdTimeEcho = 4105;
inline constexpr uint32_t kCmdNotice = 4103;
inline constexpr uint32_t kCmdNoticeAck = 20487;
inline constexpr uint32_t kHeaderSize = 16;
inline constexpr uint32_t kPayloadHeaderSize = 20;
inline constexpr uint32_t kMaxPacket = 81919;
inline constexpr uint32_t kSequenceLimit = 2147483631;
inline constexpr int kMaxMissedHeartbeats = 3;

struct Packet {
    uint32_t command = 0;
    uint32_t sequence = 0;
    std::string payload;  // empty for header-only packets
};

// Cuts a byte stream into packets.
class PacketReader {
public:
    enum Result {
        NeedMore,  // no whole packet yet
        Ready,     // *packet holds the next packet
        Dropped,   // a whole packet was skipped (its payload length disagrees with its total length)
        Fatal,     // a total length under 16 or over 81919: the stream cannot be followed, close it
    };
    void Append(const char* data, size_t size);
    Result Next(Packet* packet);
    size_t Buffered() const { return m_buf.size() - m_off; }
    void Clear();

private:
    std::string m_buf;
    size_t m_off = 0;
};

// A packet: header-only when PAYLOAD is null, else with the payload and its length field.
std::string BuildPacket(uint32_t command, uint32_t sequence, const std::string* payload = nullptr);

// The process-wide counter of packets the client starts: begins at 1; a value above 2147483631 is
// replaced by 1 before use.
uint32_t NextSequence();
// Tests: the value the next NextSequence() considers.
void SetNextSequenceForTests(uint32_t next);

// True for an address the client may open: "http://" or "https://" (any case) with a host, and no
// blank or control character anywhere.
bool IsOpenableUrl(const std::string& url);
// Opens URL in the browser (setting browser_path, else shell_open_command) when IsOpenableUrl;
// LAUNCHER replaces the program start (tests, windows). False when refused or not started.
bool OpenNoticeUrl(const std::string& url, const std::function<bool(const std::string&)>& launcher = {});

// A notice ready for the notice window.
struct NoticeItem {
    std::string title;
    std::string content;
    std::string url;
    bool showDetails = false;  // "查看详情": only for an address that may be opened
};
// Drains QUEUE in order: notices whose JSON has "title", "content" and "url" (all texts) become
// items; other entries are dropped.
std::vector<NoticeItem> TakeNotices(XList<STRUCT_TCPNOTIFY>& queue);

// Which notice the desktop shows and when, whatever a server sends: one notice at a time, at most
// MAX_PER_MINUTE in any minute, at most MAX_WAITING waiting (the newest kept, the others counted).
class CNoticeGate {
public:
    CNoticeGate(size_t maxWaiting, int maxPerMinute);
    // notice_queue_max and notice_max_per_minute.
    static CNoticeGate FromSettings();
    void Offer(std::vector<NoticeItem> items);
    // Notices dropped before they reached the gate (the channel's own bound).
    void NoteDropped(size_t count) { m_dropped += count; }
    // The notice to show at NOW_MS, when no notice is on screen and the rate allows it. Its
    // content ends with a line that counts the notices dropped since the last one shown.
    bool Next(int64_t nowMs, bool showing, NoticeItem* item);
    size_t Waiting() const { return m_waiting.size(); }
    size_t DroppedTotal() const { return m_droppedTotal + m_dropped; }

private:
    size_t m_maxWaiting;
    int m_maxPerMinute;
    std::vector<NoticeItem> m_waiting;  // oldest first
    std::vector<int64_t> m_shownAt;     // within the last minute
    size_t m_dropped = 0;               // since the last notice shown
    size_t m_droppedTotal = 0;
};

}  // namespace kav::notice

class CNoticeClient {
public:
    struct Options {
        std::string host;  // a name or an IPv4/IPv6 address
        int port = 18000;
        int heartbeatMs = 15000;
        int reconnectMs = 2000;
        int ioTimeoutS = 60;
        std::string key;  // DES key of the payloads
        std::string version;
        size_t queueMax = 20;    // notices waiting in the queue; the oldest beyond it are dropped
        size_t seenMax = 10000;  // sequence numbers and texts remembered to recognise repeats
    };
    // notice_host, notice_port, notice_heartbeat_ms, notice_reconnect_ms, notice_io_timeout_s, the
    // notice key and the program version.
    static Options FromSettings();

    struct Stats {
        int64_t connects = 0;  // connections established
        int64_t connectFailures = 0;
        int64_t greetings = 0;
        int64_t heartbeatsSent = 0;
        int64_t heartbeatAnswers = 0;
        int64_t missedReconnects = 0;  // connections closed for unanswered heartbeats
        int64_t fatalCloses = 0;       // connections closed for a bad length field
        int64_t droppedPackets = 0;    // bad length, undecryptable or unparsable payload
        int64_t noticesQueued = 0;
        int64_t duplicates = 0;      // notices received again (a sequence or a text seen this session)
        int64_t droppedNotices = 0;  // notices dropped from a full queue
        int64_t acksSent = 0;
        int64_t timeEchoes = 0;
        int64_t serverTime = 0;
        bool connected = false;
    };

    explicit CNoticeClient(XList<STRUCT_TCPNOTIFY>& queue);
    ~CNoticeClient();
    CNoticeClient(const CNoticeClient&) = delete;
    CNoticeClient& operator=(const CNoticeClient&) = delete;

    // Starts the connection thread; connects at once and keeps connecting until Stop().
    bool Start(const Options& options, std::string* err = nullptr);
    void Stop();
    bool Running() const { return m_running.load(); }

    Stats GetStats() const;
    // Set before Start(). Called on the connection thread with short texts: "connected", "disconnected: ...".
    void SetEventHandler(std::function<void(const std::string&)> handler);

    struct Impl;

private:
    XList<STRUCT_TCPNOTIFY>& m_queue;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_lock;  // stats, handler
    Stats m_stats;
    std::function<void(const std::string&)> m_handler;
    Impl* m_impl = nullptr;
    std::thread m_thread;
};
