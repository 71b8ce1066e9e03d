// One-line requests over a local socket: the answer comes back only from the process asked.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/LocalRequest.h"

namespace {

// Listens on PATH in this process and answers one request with ANSWER (nothing when empty).
class OneShotServer {
public:
    OneShotServer(const std::string& path, std::string answer) : m_path(path) {
        ::unlink(path.c_str());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(m_fd, 4) == 0;
        if (!ok) return;
        m_thread = std::thread([this, answer] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            char buf[256];
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n > 0) request.assign(buf, static_cast<size_t>(n));
            if (!answer.empty() && ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                request += " (write failed)";
            ::close(c);
        });
    }
    ~OneShotServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool ok = false;
    std::string request;

private:
    std::string m_path;
    int m_fd = -1;
    std::thread m_thread;
};

std::string TestSocket() { return kav::platform::ProgramSocketPath("kavtest", static_cast<int>(::getpid())); }

}  // namespace

TEST(LocalRequest, SocketPathFollowsTheRuntimeFolder) {
    const std::string path = TestSocket();
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "kavtest-" + std::to_string(::getpid()) + ".sock");
    EXPECT_LT(path.size(), sizeof(sockaddr_un{}.sun_path));
    // A folder too long for a socket name is not used.
    const char* old = std::getenv("TMPDIR");
    const std::string keep = old ? old : "";
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const std::string longDir = "/tmp/" + std::string(120, 'x') + std::to_string(::getpid());
    std::filesystem::create_directory(longDir);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", longDir.c_str(), 1);
    EXPECT_EQ(kav::platform::ProgramSocketPath("kavtest", 7), "/tmp/kavtest-7.sock");
    ::setenv("TMPDIR", "/tmp/", 1);
    EXPECT_EQ(kav::platform::ProgramSocketPath("kavtest", 7), "/tmp/kavtest-7.sock");
    std::filesystem::remove(longDir);
    if (old)
        ::setenv("TMPDIR", keep.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TEST(LocalRequest, AnswerOfTheProcessAsked) {
    OneShotServer server(TestSocket(), "kav1 quitting\r\nmore\n");
    ASSERT_TRUE(server.ok);
    std::string answer;
    EXPECT_EQ(kav::platform::AskLocalSocket(TestSocket(), static_cast<int>(::getpid()), "kav1 quit\n", 5000, &answer),
              kav::platform::LocalAnswer::Answered);
    EXPECT_EQ(answer, "kav1 quitting");
}

// Whoever listens under another process's name gets no hearing: its answer is not read.
TEST(LocalRequest, AnotherListenerIsNotBelieved) {
    OneShotServer server(TestSocket(), "kav1 quitting\n");
    ASSERT_TRUE(server.ok);
    std::string answer;
    EXPECT_EQ(kav::platform::AskLocalSocket(TestSocket(), 1, "kav1 quit\n", 5000, &answer),
              kav::platform::LocalAnswer::WrongPeer);
    EXPECT_TRUE(answer.empty());
}

TEST(LocalRequest, NoServerAndNoAnswer) {
    std::string answer;
    ::unlink(TestSocket().c_str());
    EXPECT_EQ(kav::platform::AskLocalSocket(TestSocket(), 0, "kav1 quit\n", 1000, &answer),
              kav::platform::LocalAnswer::NoServer);
    {
        OneShotServer closes(TestSocket(), "");  // closes without a word
        ASSERT_TRUE(closes.ok);
        EXPECT_EQ(kav::platform::AskLocalSocket(TestSocket(), 0, "kav1 quit\n", 5000, &answer),
                  kav::platform::LocalAnswer::Closed);
    }
    // A listener that never accepts: the request waits in its queue and gets no answer in time.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, TestSocket().c_str(), TestSocket().size());
    ::unlink(TestSocket().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(kav::platform::AskLocalSocket(TestSocket(), 0, "kav1 quit\n", 200, &answer),
              kav::platform::LocalAnswer::NoAnswer);
    ::close(fd);
    ::unlink(TestSocket().c_str());
}
