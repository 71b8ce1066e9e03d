// The sandbox's notice server: a TCP server on loopback that speaks the client's notice channel.
//
// Packets (both directions) start with 32-bit big-endian fields: total length, command, sequence
// number, 0, and for packets with a payload its length; payloads are DES-hex JSON (notice key).
// The server answers heartbeats (4096 -> 20480), answers a greeting (4098) with its time (20482),
// records time echoes (4105), sends notices (4103) and counts their acknowledgements (20487).
// A length field under 16 or above 81919 closes the connection; other malformed packets are dropped
// and counted.
//
// Command-line options (parsed by services_options.h): --notice-port N (0 = any free port;
// default: the notice_port setting when free, else any).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct event_base;
struct event;
struct evconnlistener;
struct bufferevent;

namespace kav {

struct NoticeStats {
    int64_t connectionsAccepted = 0;
    int64_t connectionsOpen = 0;
    int64_t greetings = 0;
    int64_t heartbeats = 0;
    int64_t heartbeatAnswers = 0;
    int64_t serverTimesSent = 0;
    int64_t timeEchoes = 0;
    int64_t noticesSent = 0;
    int64_t noticesPending = 0;  // pushed while no client was connected
    int64_t acks = 0;            // acknowledgements of notices this server sent
    int64_t unknownAcks = 0;     // acknowledgements with a sequence number never sent
    int64_t ignoredCommands = 0;
    int64_t malformed = 0;       // packets dropped or connections closed for bad framing/payload
    int64_t lastEchoedTime = 0;  // "time" of the last 4105
    std::string lastGreeting;    // decrypted JSON of the last greeting
};

class NoticeServer {
public:
    NoticeServer();
    ~NoticeServer();
    NoticeServer(const NoticeServer&) = delete;
    NoticeServer& operator=(const NoticeServer&) = delete;

    // Listens on HOST:PORT and starts the event-loop thread. PORT 0: any free port; -1: the
    // client's notice_port setting when it is free, otherwise any free port (parallel test runs).
    bool Start(const std::string& host, int port, std::string* err = nullptr);
    int Port() const { return m_port.load(); }
    bool Running() const { return m_running.load(); }
    // Closes every connection and joins the event-loop thread. Safe to call more than once.
    void Stop();

    // Sends a notice to every open connection; with none open it waits for the next one.
    // Returns the sequence number the notice carries.
    uint32_t PushNotice(const std::string& title, const std::string& content, const std::string& url);
    // Sends a further server-time packet to every open connection.
    void PushServerTime(int64_t time);
    // Server time sent after a greeting; 0 = the clock.
    void SetServerTime(int64_t time);
    // false: heartbeats are counted but not answered (lets a client see missed heartbeats).
    void SetAnswerHeartbeats(bool answer);
    // Notices (title, content, address) sent to every client right after its greeting, each with a
    // sequence number of its own (the hostile kinds "notice-flood" and "notice-links").
    void SetGreetingNotices(std::vector<std::array<std::string, 3>> notices);
    // Sends raw bytes to every open connection (framing faults).
    void SendRaw(const std::string& bytes);
    // Closes every open connection from the server side.
    void DropConnections();

    NoticeStats Stats() const;
    // Sequence numbers of the acknowledged notices, in arrival order.
    std::vector<uint32_t> AckedSequences() const;
    std::string StatsJson() const;
    // Blocks until PRED holds for the counters or TIMEOUT passes; returns PRED's last value.
    bool WaitFor(const std::function<bool(const NoticeStats&)>& pred, std::chrono::milliseconds timeout) const;

private:
    struct Conn;
    bool Listen(const std::string& host, int port, std::string* err);
    friend struct NoticeServerCallbacks;

    void Post(std::function<void()> fn);
    void RunPosted();
    void OnAccept(int fd);
    void OnRead(Conn* c);
    void OnEvent(Conn* c, short what);
    void HandlePacket(Conn* c, const std::string& pkt);
    void CloseConn(Conn* c);
    void SendPacket(Conn* c, uint32_t cmd, uint32_t seq, const std::string* json);
    void SendNotice(Conn* c, uint32_t seq, const std::string& json);
    uint32_t NextSeq();
    int64_t ServerTime() const;
    template <class F>
    void Count(F f) {
        {
            std::lock_guard<std::mutex> g(m_statsLock);
            f(m_stats);
        }
        m_statsCv.notify_all();
    }

    event_base* m_base = nullptr;
    evconnlistener* m_listener = nullptr;
    event* m_wake = nullptr;
    std::thread m_thread;
    std::atomic<int> m_port{0};
    std::atomic<bool> m_running{false};
    std::string m_key;

    // Event-loop thread only.
    std::map<Conn*, std::unique_ptr<Conn>> m_conns;
    std::deque<std::pair<uint32_t, std::string>> m_pending;  // notices waiting for a client

    std::mutex m_postLock;
    std::deque<std::function<void()>> m_posted;

    std::atomic<uint32_t> m_seq{1};
    std::atomic<int64_t> m_fixedTime{0};
    std::atomic<bool> m_answerHeartbeats{true};

    mutable std::mutex m_statsLock;
    mutable std::condition_variable m_statsCv;
    NoticeStats m_stats;
    std::map<uint32_t, std::string> m_sent;  // sequence -> title of sent notices
    std::vector<std::array<std::string, 3>> m_greetingNotices;
    std::vector<uint32_t> m_acked;
};

}  // namespace kav
