// notices: keeps the notice channel open and prints the server's notices as they arrive.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <string>
#include <thread>

#include "cli/AccountCommand.h"
#include "common/Settings.h"
#include "records/NoticeClient.h"

namespace {

using kav::cli::Context;

// Prints one notice. JSON mode writes one compact object per line. Text mode prints the title and
// content, then a details line only when the notice is openable, or a note when a link exists but
// is not openable.
void PrintNotice(Context& ctx, const kav::notice::NoticeItem& n) {
    if (ctx.json()) {
        // One object per line, so a reader can follow the stream.
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        auto str = [&w](const char* k, const std::string& v) {
            w.Key(k);
            w.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
        };
        w.StartObject();
        str("title", n.title);
        str("content", n.content);
        str("url", n.url);
        w.Key("openable");
        w.Bool(n.showDetails);
        w.EndObject();
        // The stream is flushed after every notice, so a reader on a pipe sees each one as soon as
        // it is drained.
        ctx.out << b.GetString() << "\n" << std::flush;
        return;
    }
    ctx.out << "【" << n.title << "】" << n.content << "\n";
    if (n.showDetails)
        ctx.out << "  查看详情：" << n.url << "\n";
    else if (!n.url.empty())
        ctx.out << "  （链接不是http/https地址，不会打开）\n";
    ctx.out << std::flush;
}

// --listen is required, and --count and --seconds must be positive when given. A value of 0 inside
// the loop means that limit is not applied.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    const bool listen = args.Flag("--listen");
    auto countText = args.Option("--count");
    auto secondsText = args.Option("--seconds");
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    if (!listen) return ctx.Usage("需要 --listen");
    int64_t count = 0, seconds = 0;
    if (countText) {
        auto n = kav::cli::ParseInt(*countText);
        if (!n || *n < 1) return ctx.Usage("--count 必须是正整数：" + *countText);
        count = *n;
    }
    if (secondsText) {
        auto n = kav::cli::ParseInt(*secondsText);
        if (!n || *n < 1) return ctx.Usage("--seconds 必须是正整数：" + *secondsText);
        seconds = *n;
    }
    if (!ctx.Start()) return kav::cli::kExitFailure;

    XList<STRUCT_TCPNOTIFY> queue;
    // The client fills the queue, and this thread drains it on a timer.
    CNoticeClient client(queue);
    const CNoticeClient::Options opts = CNoticeClient::FromSettings();
    // Connection events are shown only in text mode. The handler takes a shared mutex, so its
    // lines to the error stream are written one at a time.
    if (!ctx.json()) {
        std::ostream* err = &ctx.err;
        auto lock = std::make_shared<std::mutex>();
        client.SetEventHandler([err, lock](const std::string& e) {
            std::lock_guard<std::mutex> g(*lock);
            // The reason is whatever follows the first space. For example, "disconnected timeout"
            // gives "timeout", and an event with no space gives an empty reason.
            const std::string why = e.substr(e.find(' ') == std::string::npos ? e.size() : e.find(' ') + 1);
            *err << (e == "connected" ? "已连接通知服务器" : "通知服务器连接断开（" + why + "），稍后重连") << "\n"
                 << std::flush;
        });
        ctx.err << "正在连接通知服务器 " << opts.host << ":" << opts.port << " ...\n";
    }
    std::string err;
    // A failed start ends the command with the client's error before the loop begins.
    if (!client.Start(opts, &err)) return ctx.Fail(err);

    kav::cli::InterruptFlag interrupt;
    // The drain period comes from settings but is at least 10 ms, so a setting of 0 gives 10 ms.
    const auto period =
        std::chrono::milliseconds(std::max<int64_t>(kav::Settings::Instance().Int("notice_queue_ms"), 10));
    const auto begin = std::chrono::steady_clock::now();
    auto nextDrain = begin + period;
    int64_t shown = 0;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The queue is drained only once a period has passed. Between checks the loop sleeps 20
        // ms, so drains can happen up to about 20 ms late.
        if (now >= nextDrain) {
            for (const auto& n : kav::notice::TakeNotices(queue)) {
                PrintNotice(ctx, n);
                ++shown;
            }
            nextDrain = now + period;
        }
        // The limits are checked after a drain, so a single drain can print more notices than
        // --count asked for.
        if (count > 0 && shown >= count) break;
        if (interrupt.raised()) break;
        // The time limit is measured from just after the client started, not from when the command
        // began.
        if (seconds > 0 && now - begin >= std::chrono::seconds(seconds)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The client is stopped before its statistics are read, so the dropped count is final.
    client.Stop();
    if (const int64_t dropped = client.GetStats().droppedNotices; dropped > 0)
        ctx.err << "另有 " << dropped << " 条通知因数量过多未显示\n";
    // If the run ended by interrupt or timeout before --count notices arrived, the command fails.
    if (count > 0 && shown < count)
        return ctx.Fail("只收到 " + std::to_string(shown) + " 条通知（要求 " + std::to_string(count) + " 条）");
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(notices, "notices", "listen to the notice server and print its notices as they arrive",
                "notices --listen [--count N] [--seconds S]", Run);
