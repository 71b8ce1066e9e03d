/*
 * Tests CXLibCurl's file download against a LoopbackServer whose routes serve one fixed random
 * body in several ways: whole, longer than announced, ignoring Range, chunked with no length, or
 * streamed in 16 KiB chunks that can be slowed and held at an offset behind a Gate. A pre-routing
 * hook records the Range header of every GET, which is how the tests tell whether a resume was
 * asked for. LeavePart cancels a held /stream download so that a .part file is left for the next
 * call to resume or discard. Downloads run under std::async, so the test thread can cancel, pause
 * or open the gate while they run. TearDown opens the gate before stopping the server so that no
 * handler stays blocked, and it resets the download state and settings that outlive a single test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <vector>

#include "common/Settings.h"
#include "net/LoopbackServer.h"
#include "net/XLibCurl.h"
#include "test_support/TempDir.h"

using kav::test::LoopbackServer;
using XNet::CXLibCurl;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file reads as an empty string, so a comparison with the content then fails instead of
// throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// The fields follow the callback's arguments in order; at is stamped on arrival so tests can check
// the spacing between reports.
struct Report {
    double total, done, speed, secondsLeft, percent;
    std::chrono::steady_clock::time_point at;
};

// Collects progress reports; the hook runs on the downloading thread after each one.
struct Progress {
    std::mutex lock;
    std::vector<Report> reports;
    std::function<void(const Report&)> hook;

    // The callback captures nothing and finds the Progress through the user pointer, so the
    // Progress must outlive the download. The hook runs outside the lock, so it can set a promise
    // or call into CXLibCurl without holding it.
    XNet::DownloadProgressFn Fn() {
        return [](void* user, double total, double done, double speed, double left, double percent) {
            auto* self = static_cast<Progress*>(user);
            Report r{total, done, speed, left, percent, std::chrono::steady_clock::now()};
            {
                std::lock_guard<std::mutex> g(self->lock);
                self->reports.push_back(r);
            }
            if (self->hook) self->hook(r);
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return reports.size();
    }
};

class DownloadTest : public ::testing::Test {
protected:
    // 320 KiB is exactly 20 chunks of 16 KiB, so a hold at 64 KiB falls on a chunk boundary.
    static constexpr size_t kSize = 320 * 1024;
    static constexpr size_t kChunk = 16 * 1024;

    void SetUp() override {
        // The fixed seed gives the same bytes in every run, and random bytes make a resume spliced
        // at the wrong offset show up as a mismatch.
        std::mt19937 rng(7);
        content.resize(kSize);
        for (auto& c : content) c = static_cast<char>(rng());
        dest = dir.path() + "/package.zip";
        part = dest + ".part";

        auto& s = server.srv();
        // A server that ignores Range: the parsed ranges are dropped before routing.
        s.set_pre_routing_handler([this](const httplib::Request& rq, httplib::Response&) {
            {
                std::lock_guard<std::mutex> g(seenLock);
                // Only GETs are logged, so the HEAD from QueryContentLength does not appear; an
                // empty string means the request carried no Range header.
                if (rq.method == "GET") rangesSeen.push_back(rq.get_header_value("Range"));
            }
            if (rq.path == "/norange") const_cast<httplib::Request&>(rq).ranges.clear();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        auto whole = [this](const httplib::Request&, httplib::Response& rs) {
            rs.set_content(content, "application/octet-stream");
        };
        s.Get("/file", whole);
        // Announces the length of the file but sends more.
        s.Get("/lying", [this](const httplib::Request& rq, httplib::Response& rs) {
            // HEAD gets the true length, but GET sends 1000 more bytes, for example 328,680 bytes
            // where 327,680 were announced.
            rs.set_content(rq.method == "HEAD" ? content : content + std::string(1000, 'L'),
                           "application/octet-stream");
        });
        s.Get("/norange", whole);
        s.Get("/chunked", [this](const httplib::Request&, httplib::Response& rs) {
            // A chunked reply carries no Content-Length, so the client cannot know the size in
            // advance.
            rs.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                sink.write(content.data(), content.size());
                sink.done();
                return true;
            });
        });
        // Streams in chunks, optionally slowly, and holds at gateAt until the gate opens.
        s.Get("/stream", [this](const httplib::Request&, httplib::Response& rs) {
            // The ETag is sent only when a test sets one, which gives the client a validator to
            // compare when it resumes.
            if (!etag.empty()) rs.set_header("ETag", etag);
            rs.set_content_provider(content.size(), "application/octet-stream",
                                    [this](size_t off, size_t len, httplib::DataSink& sink) {
                                        size_t end = off + len;
                                        while (off < end) {
                                            // Every chunk checks the gate. With gateAt 65,536,
                                            // chunks at offsets 0 to 49,152 go out and the chunk
                                            // at 65,536 waits until Open, or until the gate's 20 s
                                            // default runs out.
                                            if (off >= gateAt) gate.Wait();
                                            size_t n = std::min(kChunk, end - off);
                                            // A failed write means the client has gone, and
                                            // returning false ends the response.
                                            if (!sink.write(content.data() + off, n)) return false;
                                            off += n;
                                            if (chunkDelay.count()) std::this_thread::sleep_for(chunkDelay);
                                        }
                                        return true;
                                    });
        });
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        // Opening the gate first releases any handler thread held on it, so that Stop can join;
        // the Settings reset undoes stall limits a test has set.
        gate.Open();
        CXLibCurl::ResetDownloadState();
        server.Stop();
        kav::Settings::Instance().Reset();
    }

    // Leaves a part of at least AT_LEAST bytes of /stream, as an interrupted download does;
    // returns its size. The gate is open again afterwards.
    size_t LeavePart(size_t atLeast) {
        // The gate is closed before the download starts, so the stream stops at atLeast and the
        // hook's threshold is reached without the file completing.
        gate.Close();
        gateAt = atLeast;
        Progress progress;
        std::promise<void> gotData;
        std::atomic<bool> signalled{false};
        progress.hook = [&](const Report& r) {
            // The exchange makes set_value run only once; a second set_value on the same promise
            // would throw.
            if (r.done >= atLeast && !signalled.exchange(true)) gotData.set_value();
        };
        auto result = StartDownload(&progress, "/stream");
        EXPECT_EQ(gotData.get_future().wait_for(20s), std::future_status::ready);
        CXLibCurl::CancelDownload();
        EXPECT_EQ(result.wait_for(20s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        // The cancel is cleared here, before the gate opens and before any later download starts.
        CXLibCurl::ResetDownloadState();
        gate.Open();
        // SIZE_MAX means the stream is never held.
        gateAt = SIZE_MAX;
        return fs::exists(part) ? fs::file_size(part) : 0;
    }

    std::vector<std::string> Ranges() {
        std::lock_guard<std::mutex> g(seenLock);
        return rangesSeen;
    }

    // progress is dereferenced on the worker thread, so it must be non-null here, unlike direct
    // DownloadFile calls, which take nullptr and an empty function.
    std::future<bool> StartDownload(Progress* progress, const std::string& path) {
        std::string url = server.Url(path);
        return std::async(std::launch::async, [this, progress, url] {
            // Each download gets a fresh CXLibCurl; cancel and pause are static calls, which is
            // how another thread reaches it.
            return CXLibCurl().DownloadFile(progress, progress->Fn(), url, dest);
        });
    }

    kav::test::TempDir dir;
    LoopbackServer server;
    std::string content, dest, part;
    std::mutex seenLock;
    std::vector<std::string> rangesSeen;
    kav::test::Gate gate;
    size_t gateAt = SIZE_MAX;
    std::string etag;
    std::chrono::milliseconds chunkDelay{0};
};

// The old file at dest checks that a whole download replaces it; the last GET carries no Range,
// and the first report already knows the 327,680-byte total.
TEST_F(DownloadTest, FreshDownloadReplacesTheDestination) {
    WriteFile(dest, "old package");
    CXLibCurl http;
    EXPECT_EQ(http.QueryContentLength(server.Url("/file")), static_cast<double>(kSize));
    Progress progress;
    ASSERT_TRUE(http.DownloadFile(&progress, progress.Fn(), server.Url("/file"), dest));
    EXPECT_EQ(ReadFile(dest), content);
    EXPECT_FALSE(fs::exists(part));
    ASSERT_FALSE(Ranges().empty());
    EXPECT_EQ(Ranges().back(), "");
    ASSERT_GT(progress.Count(), 0u);
    EXPECT_EQ(progress.reports.front().total, static_cast<double>(kSize));
}

TEST_F(DownloadTest, EmptyProgressFunctionIsAllowed) {
    ASSERT_TRUE(CXLibCurl().DownloadFile(nullptr, {}, server.Url("/file"), dest));
    EXPECT_EQ(ReadFile(dest), content);
}

TEST_F(DownloadTest, ResumeAsksForTheRestAndCountsThePartInProgress) {
    const size_t have = LeavePart(64 * 1024);
    ASSERT_GE(have, 64 * 1024u);
    ASSERT_LT(have, kSize);
    // About 16 chunks remain at 60 ms each.
    chunkDelay = 60ms;  // about a second of transfer, so several reports arrive
    Progress progress;
    ASSERT_TRUE(StartDownload(&progress, "/stream").get());
    EXPECT_EQ(ReadFile(dest), content);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(Ranges().back(), "bytes=" + std::to_string(have) + "-");

    std::lock_guard<std::mutex> g(progress.lock);
    ASSERT_GE(progress.reports.size(), 2u);
    bool sawPercent = false;
    for (size_t i = 0; i < progress.reports.size(); ++i) {
        const Report& r = progress.reports[i];
        EXPECT_EQ(r.total, static_cast<double>(kSize));
        // done counts the part already on disk, so it starts at have rather than 0 while total
        // stays the full size.
        EXPECT_GE(r.done, static_cast<double>(have));
        EXPECT_LE(r.done, static_cast<double>(kSize));
        if (r.percent > 0) {
            sawPercent = true;
            // For example, done 163,840 gives 50 percent.
            EXPECT_NEAR(r.percent, r.done / kSize * 100.0, 1e-9);
            EXPECT_GT(r.speed, 0);
        }
        // At most one report per 200 ms (margin for the time between the check and the call).
        if (i > 0) {
            EXPECT_GE(r.at - progress.reports[i - 1].at, 150ms) << i;
        }
    }
    EXPECT_TRUE(sawPercent);
}

// The server answers bytes=have- with the whole file, which must be written from zero rather than
// appended. The log then holds LeavePart's GET, the ranged request and a final request with no
// Range.
TEST_F(DownloadTest, ServerIgnoringTheRangeRestartsTheFile) {
    const size_t have = LeavePart(64 * 1024);
    ASSERT_TRUE(CXLibCurl().DownloadFile(nullptr, {}, server.Url("/norange"), dest));
    EXPECT_EQ(ReadFile(dest).size(), kSize);
    EXPECT_EQ(ReadFile(dest), content);
    EXPECT_FALSE(fs::exists(part));
    const auto ranges = Ranges();
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges[ranges.size() - 2], "bytes=" + std::to_string(have) + "-");
    EXPECT_EQ(ranges.back(), "");
}

// A part begun for another file (other length, other validator, or of unknown origin) is never
// resumed: the new file is fetched whole, with no range asked for.
TEST_F(DownloadTest, StalePartIsNotSplicedOntoAChangedFile) {
    // Each case leaves a part of the v1 file, then changes what /stream serves; the next download
    // must make exactly one request, and that request must carry no Range.
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"longer file", [this] { content += std::string(50000, 'n'); }},
        {"shorter file", [this] { content.resize(kSize / 2 + 7); }},
        {"same length, new validator",
         [this] {
             std::reverse(content.begin(), content.end());
             etag = "\"v2\"";
         }},
        {"part of unknown origin",
         [this] {
             // Without the .info file, the part has no record of where it came from.
             fs::remove(part + ".info");
             std::reverse(content.begin(), content.end());
         }},
    };
    const std::string original = content;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is restored on each pass because the previous case changed it.
        content = original;
        etag = "\"v1\"";
        const size_t have = LeavePart(64 * 1024);
        ASSERT_GT(have, 0u);
        c.change();
        const size_t requestsBefore = Ranges().size();
        ASSERT_TRUE(CXLibCurl().DownloadFile(nullptr, {}, server.Url("/stream"), dest));
        EXPECT_TRUE(ReadFile(dest) == content);  // binary: not printed
        const auto ranges = Ranges();
        ASSERT_EQ(ranges.size(), requestsBefore + 1);
        EXPECT_EQ(ranges.back(), "");
        EXPECT_FALSE(fs::exists(part));
        EXPECT_FALSE(fs::exists(part + ".info"));
        // dest is removed so the next case starts with no file.
        fs::remove(dest);
    }
}

TEST_F(DownloadTest, LengthOtherThanAnnouncedFailsAndKeepsNothing) {
    // A resumable part of the announced length: resumed, found too long, started again from zero,
    // found too long again.
    const size_t have = LeavePart(64 * 1024);
    EXPECT_FALSE(CXLibCurl().DownloadFile(nullptr, {}, server.Url("/lying"), dest));
    auto ranges = Ranges();
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges[ranges.size() - 2], "bytes=" + std::to_string(have) + "-");
    EXPECT_EQ(ranges.back(), "");
    for (const std::string& p : {dest, part, part + ".info"}) EXPECT_FALSE(fs::exists(p)) << p;

    // From nothing: one whole transfer, refused.
    EXPECT_FALSE(CXLibCurl().DownloadFile(nullptr, {}, server.Url("/lying"), dest));
    EXPECT_EQ(Ranges().back(), "");
    for (const std::string& p : {dest, part, part + ".info"}) EXPECT_FALSE(fs::exists(p)) << p;
}

// /chunked has no length, so QueryContentLength gives -1 and the download is refused. /missing has
// no route, and port 1 refuses connections.
TEST_F(DownloadTest, UnknownLengthOrHttpErrorFails) {
    CXLibCurl http;
    EXPECT_EQ(http.QueryContentLength(server.Url("/chunked")), -1.0);
    EXPECT_FALSE(http.DownloadFile(nullptr, {}, server.Url("/chunked"), dest));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(dest));

    EXPECT_FALSE(http.DownloadFile(nullptr, {}, server.Url("/missing"), dest));
    EXPECT_FALSE(fs::exists(dest));

    const std::string closed = "http://127.0.0.1:1/file";
    EXPECT_EQ(http.QueryContentLength(closed), -1.0);
    EXPECT_FALSE(http.DownloadFile(nullptr, {}, closed, dest));
}

TEST_F(DownloadTest, CancelKeepsThePartAndALaterCallResumesIt) {
    // A fresh fixture's gate starts closed, so the stream holds at 64 KiB until the gate is opened
    // below.
    gateAt = 64 * 1024;
    Progress progress;
    std::promise<void> gotData;
    std::atomic<bool> signalled{false};
    progress.hook = [&](const Report& r) {
        if (r.done >= 64 * 1024 && !signalled.exchange(true)) gotData.set_value();
    };
    auto result = StartDownload(&progress, "/stream");
    ASSERT_EQ(gotData.get_future().wait_for(20s), std::future_status::ready);
    CXLibCurl::CancelDownload();  // from another thread than the download's
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(fs::exists(dest));
    ASSERT_TRUE(fs::exists(part));
    const size_t have = fs::file_size(part);
    EXPECT_GE(have, 64 * 1024u);
    EXPECT_LT(have, kSize);
    // The part holds exactly the first have bytes of the body, so a resume can append to it.
    EXPECT_EQ(ReadFile(part), content.substr(0, have));

    CXLibCurl::ResetDownloadState();
    gate.Open();
    Progress second;
    ASSERT_TRUE(StartDownload(&second, "/stream").get());
    EXPECT_EQ(ReadFile(dest), content);
    EXPECT_EQ(Ranges().back(), "bytes=" + std::to_string(have) + "-");
}

TEST_F(DownloadTest, PauseHoldsTheTransferUntilResumed) {
    // With no download running, pausing reports false.
    EXPECT_FALSE(CXLibCurl::PauseDownload(true));  // nothing running
    gateAt = 64 * 1024;
    Progress progress;
    std::promise<void> paused;
    std::atomic<bool> once{false};
    progress.hook = [&](const Report& r) {
        if (r.done >= 64 * 1024 && !once.exchange(true)) {
            // The pause is requested from inside the progress callback, on the download thread.
            EXPECT_TRUE(CXLibCurl::PauseDownload(true));
            paused.set_value();
        }
    };
    auto result = StartDownload(&progress, "/stream");
    ASSERT_EQ(paused.get_future().wait_for(20s), std::future_status::ready);
    const size_t reportsAtPause = progress.Count();
    gate.Open();  // the server sends the rest; the paused client does not take it

    // Although the server now sends the rest, the paused transfer neither ends within 500 ms nor
    // reports further progress.
    EXPECT_EQ(result.wait_for(500ms), std::future_status::timeout);
    EXPECT_EQ(progress.Count(), reportsAtPause);

    EXPECT_TRUE(CXLibCurl::PauseDownload(false));  // from the test thread
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(ReadFile(dest), content);
    EXPECT_GT(progress.Count(), reportsAtPause);
}

}  // namespace

// A server that stops sending (or drips) ends the download after the stall limit instead of
// holding it, and the update command behind it, for ever.
TEST_F(DownloadTest, StalledTransferFailsAfterTheStallLimit) {
    // The stall limit is one second below 1000 bytes per second.
    kav::Settings::Instance().SetInt("download_stall_s", 1);
    kav::Settings::Instance().SetInt("download_stall_bytes_per_s", 1000);
    gate.Close();
    // The stream holds after 48 KiB and then sends nothing.
    gateAt = 3 * kChunk;
    Progress progress;
    const auto started = std::chrono::steady_clock::now();
    auto result = StartDownload(&progress, "/stream");
    const bool ended = result.wait_for(20s) == std::future_status::ready;
    // The gate is opened only after the wait. The 15 s bound is well under the gate's 20 s
    // release, so the failure must come from the client's stall limit.
    gate.Open();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(result.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_FALSE(fs::exists(dest));
}
