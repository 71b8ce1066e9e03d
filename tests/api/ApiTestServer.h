// A scripted 360-API stand-in on 127.0.0.1 for the api tests: records every request as it
// arrives and answers from per-path reply queues (then a per-path default, then 200 "{}").
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kav::test {

struct SeenRequest {
    std::string path;
    std::string body;  // raw form body
    std::string apiKey;
    bool hasToken = false;
    std::string accessToken;
    std::string contentType;
    std::multimap<std::string, std::string> params;  // decoded by the server library's form parser
};

struct Reply {
    int status = 200;
    std::string body = "{}";
};

// Splits a raw form body in order and decodes %XX (independent of the client's encoder).
inline std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
    auto decode = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size()) {
                out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(s[i] == '+' ? ' ' : s[i]);
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string::npos) amp = body.size();
        std::string pair = body.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        if (eq == std::string::npos)
            out.emplace_back(decode(pair), "");
        else
            out.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
        pos = amp + 1;
    }
    return out;
}

class ApiTestServer {
public:
    ApiTestServer() {
        // The content-reader form takes the body itself: the library's own form parsing refuses
        // bodies above 8 KB, and id lists of 999 entries are larger.
        m_server.Post(
            ".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                std::string body;
                reader([&](const char* data, size_t n) {
                    body.append(data, n);
                    return true;
                });
                Handle(req, body, res);
            });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ApiTestServer() {
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    ApiTestServer(const ApiTestServer&) = delete;
    ApiTestServer& operator=(const ApiTestServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Next replies for PATH, used once each in order.
    void Queue(const std::string& path, int status, const std::string& body) {
        std::lock_guard<std::mutex> g(m_lock);
        m_queued[path].push_back(Reply{status, body});
    }
    // Reply for PATH once its queue is empty.
    void Default(const std::string& path, int status, const std::string& body) {
        std::lock_guard<std::mutex> g(m_lock);
        m_defaults[path] = Reply{status, body};
    }

    std::vector<SeenRequest> Requests() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_seen;
    }
    std::vector<SeenRequest> Requests(const std::string& path) const {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<SeenRequest> out;
        for (const auto& r : m_seen)
            if (r.path == path) out.push_back(r);
        return out;
    }
    size_t Count(const std::string& path) const { return Requests(path).size(); }
    // Forgets the recorded requests and the queued replies (defaults stay).
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_seen.clear();
        m_queued.clear();
    }
    // Waits until at least N requests for PATH arrived; false after LIMIT (a hang guard only).
    bool WaitForCount(const std::string& path, size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, limit, [&] {
            size_t c = 0;
            for (const auto& r : m_seen) c += r.path == path;
            return c >= n;
        });
    }

private:
    void Handle(const httplib::Request& req, const std::string& body, httplib::Response& res) {
        SeenRequest seen;
        seen.path = req.path;
        seen.body = body;
        seen.apiKey = req.get_header_value("apiKey");
        seen.hasToken = req.has_header("accessToken");
        seen.accessToken = req.get_header_value("accessToken");
        seen.contentType = req.get_header_value("Content-Type");
        httplib::Params params;
        httplib::detail::parse_query_text(body, params);  // the library's decoder, as a platform would
        for (const auto& [k, v] : params) seen.params.emplace(k, v);
        Reply reply;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_seen.push_back(seen);
            auto q = m_queued.find(req.path);
            if (q != m_queued.end() && !q->second.empty()) {
                reply = q->second.front();
                q->second.pop_front();
            } else if (auto d = m_defaults.find(req.path); d != m_defaults.end()) {
                reply = d->second;
            }
        }
        m_cv.notify_all();
        res.status = reply.status;
        res.set_content(reply.body, "application/json; charset=utf-8");
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<SeenRequest> m_seen;
    std::map<std::string, std::deque<Reply>> m_queued;
    std::map<std::string, Reply> m_defaults;
};

}  // namespace kav::test
