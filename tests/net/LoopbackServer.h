// Test servers on 127.0.0.1 (plain and TLS) plus a CA and certificates made with the openssl
// command, and a gate that holds a streaming reply until the test lets it go.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/XLibCurl.h"

namespace kav::test {

class LoopbackServer {
public:
    // Plain HTTP when certFile is empty.
    explicit LoopbackServer(const std::string& certFile = {}, const std::string& keyFile = {}) {
        if (certFile.empty())
            m_server = std::make_unique<httplib::Server>();
        else
            m_server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        m_tls = !certFile.empty();
    }
    ~LoopbackServer() { Stop(); }

    httplib::Server& srv() { return *m_server; }

    bool Start() {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0) return false;
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_server->is_running();
    }
    void Stop() {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }
    std::string Url(const std::string& path) const {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_tls = false;
};

class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = false;
    }
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, limit, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

// A test CA, a server certificate for 127.0.0.1 and one for another host name, both signed by it.
struct TestCertificates {
    std::string caCert, serverCert, serverKey, otherNameCert, otherNameKey;

    bool Make(const std::string& dir) {
        caCert = dir + "/ca.pem";
        serverCert = dir + "/server.pem";
        serverKey = dir + "/server.key";
        otherNameCert = dir + "/other.pem";
        otherNameKey = dir + "/other.key";
        const std::string q = "'" + dir + "'";
        std::string script =
            "(cd " + q +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
            " -subj '/CN=kav test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > server.ext"
            " && printf 'subjectAltName=DNS:other.invalid\\n' > other.ext"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
            " -days 2 -extfile server.ext"
            " && openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj '/CN=other.invalid'"
            " && openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem"
            " -days 2 -extfile other.ext) >/dev/null 2>&1";
        return std::system(script.c_str()) == 0;
    }
};

// libcurl's process-wide set-up around the whole test program.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(XNet::CXLibCurl::GlobalInit()); }
    void TearDown() override { XNet::CXLibCurl::GlobalCleanup(); }
};

}  // namespace kav::test
