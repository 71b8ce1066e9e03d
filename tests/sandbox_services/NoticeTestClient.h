// A plain socket client of the notice channel for tests: frames packets itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/DesCipher.h"

namespace kav::test::notice {

// One packet read from the socket, with each header word converted from network order to host
// order.
struct Packet {
    // total is the length of the whole packet, counting its own four bytes: 16 for a bare header,
    // or 20 plus the payload size when a payload-length field follows.
    uint32_t total = 0, cmd = 0, seq = 0, zero = 0;
    std::string payload;  // the bytes after the payload-length field
};

// Appends v as four big-endian bytes.
inline void Put(std::string* s, uint32_t v) {
    uint32_t n = htonl(v);
    s->append(reinterpret_cast<const char*>(&n), 4);
}

// Reads four big-endian bytes at off; the caller must make sure that off + 4 is within the string.
inline uint32_t Get(const std::string& s, size_t off) {
    uint32_t n;
    memcpy(&n, s.data() + off, 4);
    return ntohl(n);
}

// A bare 16-byte packet with total 16, the command, the sequence number and a zero word, and no
// payload-length field.
inline std::string Header(uint32_t cmd, uint32_t seq) {
    std::string s;
    Put(&s, 16);
    Put(&s, cmd);
    Put(&s, seq);
    Put(&s, 0);
    return s;
}

// Encrypts the JSON to hex text with the notice DES key and frames it. The total is 20 plus the
// hex length, and the last header word repeats the hex length; for example, 48 hex characters give
// a total of 68 and a length field of 48.
inline std::string WithPayload(uint32_t cmd, uint32_t seq, const std::string& json) {
    std::string enc = DesHexEncrypt(kav::DesKeyNotice(), json);
    std::string s;
    Put(&s, static_cast<uint32_t>(20 + enc.size()));
    Put(&s, cmd);
    Put(&s, seq);
    Put(&s, 0);
    Put(&s, static_cast<uint32_t>(enc.size()));
    return s + enc;
}

// A greeting is command 4098 carrying the app id and version as JSON.
inline std::string Greeting(uint32_t seq) { return WithPayload(4098, seq, R"({"appid":2,"version":"1.1.2.0"})"); }

class RawClient {
public:
    explicit RawClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
        // A 10-second receive timeout, so a read with no data returns failure instead of blocking
        // forever.
        timeval tv{10, 0};  // a broken server fails the test instead of hanging it
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    // Loops until every byte is written, because send may write only part of the buffer.
    // MSG_NOSIGNAL makes a closed peer give an error return instead of raising SIGPIPE.
    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads the 4-byte total first and rejects any total under 16 before reading more. It then
    // reads total - 4 further bytes. From a total of 20 up, the payload-length field must match
    // the bytes after it, or the packet is rejected.
    std::optional<Packet> Read() {
        std::string head;
        if (!ReadN(4, &head)) return std::nullopt;
        Packet p;
        p.total = Get(head, 0);
        if (p.total < 16) return std::nullopt;
        std::string rest;
        if (!ReadN(p.total - 4, &rest)) return std::nullopt;
        std::string all = head + rest;
        p.cmd = Get(all, 4);
        p.seq = Get(all, 8);
        p.zero = Get(all, 12);
        if (p.total >= 20) {
            uint32_t len = Get(all, 16);
            p.payload = all.substr(20);
            if (len != p.payload.size()) return std::nullopt;
        }
        return p;
    }

    // True when the server closed the connection (end of stream before any further byte).
    bool ClosedByPeer() {
        // recv returns 0 only at end of stream; a waiting byte or the receive timeout gives false,
        // and a waiting byte is consumed.
        char c;
        return ::recv(m_fd, &c, 1, 0) == 0;
    }

private:
    // Fills exactly n bytes, looping over partial recv calls. End of stream, an error or the
    // receive timeout returns false.
    bool ReadN(size_t n, std::string* out) {
        out->resize(n);
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::recv(m_fd, out->data() + done, n - done, 0);
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }
    int m_fd = -1;
    bool m_connected = false;
};

// Decrypts the payload's hex with the notice key and parses the text. On bad input the document
// holds a parse error, so callers check IsObject before reading members.
inline rapidjson::Document Decrypt(const Packet& p) {
    rapidjson::Document d;
    std::string text = DesHexDecrypt(kav::DesKeyNotice(), p.payload);
    d.Parse(text.c_str(), text.size());
    return d;
}

}  // namespace kav::test::notice
