// The notice channel's reader of server bytes: packet cutting (fed in pieces), payload decryption,
// the notice queue's JSON rules and the link rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/DesCipher.h"
#include "records/NoticeClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kav::notice;
    if (size == 0) return 0;
    // The first byte chooses how the stream is cut into reads.
    const size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    PacketReader reader;
    XList<STRUCT_TCPNOTIFY> queue;
    for (size_t at = 0; at < n; at += piece) {
        reader.Append(bytes + at, std::min(piece, n - at));
        Packet p;
        for (;;) {
            const PacketReader::Result r = reader.Next(&p);
            if (r == PacketReader::NeedMore) break;
            if (r == PacketReader::Fatal) {
                reader.Clear();
                break;
            }
            if (r == PacketReader::Dropped) continue;
            if (p.payload.size() > kMaxPacket - kPayloadHeaderSize) std::abort();
            const std::string text = DesHexDecrypt("Ue2@gM7t", p.payload);
            queue.Add(STRUCT_TCPNOTIFY{static_cast<int>(p.command), text});
            // What the client sends back must read as one whole packet again.
            const std::string echo = BuildPacket(p.command, p.sequence, p.payload.empty() ? nullptr : &p.payload);
            PacketReader again;
            again.Append(echo.data(), echo.size());
            Packet q;
            if (again.Next(&q) != PacketReader::Ready || q.payload != p.payload || q.sequence != p.sequence)
                std::abort();
        }
    }
    for (const NoticeItem& item : TakeNotices(queue))
        if (item.showDetails != IsOpenableUrl(item.url)) std::abort();
    // The raw input as one address as well.
    IsOpenableUrl(std::string(bytes, n));
    return 0;
}
