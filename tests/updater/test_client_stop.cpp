// The updater asks running clients to quit over their socket before it installs: idle ones quit,
// busy ones name their account and tasks and are ended only when the user agrees or, without a
// window, after the grace period. Clients that take no requests get signals as before.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>

#include "update/UpdateTexts.h"
#include "updater/UpdaterFixture.h"

namespace fs = std::filesystem;
namespace up = kav::update;
using kav::updater::BusyChoice;
using kav::updater::BusyClient;

namespace {

class ClientStopTest : public kav::test::UpdaterFixture {
protected:
    void SetUp() override {
        UpdaterFixture::SetUp();
        fs::copy_file(kav::test::StandinProgram(), m_install + "kavbid");
        Install("version.txt", "1.1.2.0");
        StageSigned({{"version.txt", "1.1.3.0"}});
    }
    kav::updater::UpdaterOptions Fast() const {
        auto o = Options();
        o.pollMs = 50;
        o.quitGraceMs = 60000;
        return o;
    }
};

bool Has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

// An idle client quits when asked: no signal reaches it.
TEST_F(ClientStopTest, IdleClientQuitsWhenAsked) {
    const pid_t c = StartStandin("quit");
    ASSERT_GT(c, 0);
    auto r = kav::updater::CUpdaterCore(Fast()).Run();
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_TRUE(kav::test::WaitEnded(c, 5000));
    EXPECT_TRUE(Logged(c, "asked kav1 quit")) << ShownLog();
    EXPECT_TRUE(Logged(c, "quit on request")) << ShownLog();
    EXPECT_FALSE(Logged(c, "sigterm")) << ShownLog();
    EXPECT_TRUE(Has(r.quitOnRequest, c));
    EXPECT_TRUE(Has(r.stoppedPids, c));
    EXPECT_TRUE(r.busy.empty());
    EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
}

// Clients that take no requests (a build from before them) are ended with signals, as before; one
// that listens but does not answer is asked again until the grace period is over.
TEST_F(ClientStopTest, ClientsThatDoNotAnswerGetSignals) {
    for (const char* mode : {"none", "silent"}) {
        SCOPED_TRACE(mode);
        StageSigned({{"version.txt", "1.1.3.0"}});
        Install("version.txt", "1.1.2.0");
        const pid_t c = StartStandin(mode);
        ASSERT_GT(c, 0);
        auto o = Fast();
        o.quitGraceMs = 3000;
        const auto start = std::chrono::steady_clock::now();
        auto r = kav::updater::CUpdaterCore(o).Run();
        const auto took = std::chrono::steady_clock::now() - start;
        if (std::string(mode) == "silent") {
            EXPECT_GE(took, std::chrono::milliseconds(3000));
            EXPECT_GE(Logged(c, "asked kav1 quit"), 2) << ShownLog();
        } else {
            EXPECT_EQ(Logged(c, "asked kav1 quit"), 0);  // nothing listens: nobody is asked
        }
        ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
        EXPECT_TRUE(kav::test::WaitEnded(c, 5000));
        EXPECT_TRUE(Logged(c, "sigterm")) << ShownLog();
        EXPECT_TRUE(Has(r.stoppedPids, c));
        EXPECT_FALSE(Has(r.quitOnRequest, c));
        EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
    }
}

// Without a window: a busy client is named, asked again while the grace period runs, and only
// then ended with SIGTERM.
TEST_F(ClientStopTest, BusyClientIsEndedOnlyAfterTheGracePeriod) {
    const pid_t c = StartStandin("busy");
    ASSERT_GT(c, 0);
    auto o = Fast();
    o.quitGraceMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    auto r = kav::updater::CUpdaterCore(o).Run();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_TRUE(kav::test::WaitEnded(c, 5000));
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    ASSERT_EQ(r.busy.size(), 1u);
    EXPECT_EQ(r.busy[0].pid, c);
    EXPECT_EQ(r.busy[0].account, "测试账户");
    EXPECT_EQ(r.busy[0].tasks, (std::vector<std::string>{"智能调价", "监控"}));
    EXPECT_GE(Logged(c, "asked kav1 quit"), 2) << ShownLog();  // asked again during the grace period
    EXPECT_FALSE(Logged(c, "asked kav1 quit now")) << ShownLog();
    EXPECT_TRUE(Logged(c, "sigterm")) << ShownLog();
    EXPECT_FALSE(Has(r.quitOnRequest, c));
    EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
}

// A busy client whose runs end within the grace period quits on the next request, without signals.
TEST_F(ClientStopTest, BusyClientQuitsOnceItsRunsHaveEnded) {
    const std::string runsEnded = m_dir.path() + "/runs-ended";
    const pid_t c = StartStandin("busy-until", {"--until", runsEnded});
    ASSERT_GT(c, 0);
    auto o = Fast();
    std::atomic<int> asked{0};
    o.onBusy = [&](const std::vector<BusyClient>& busy, int waited) {
        EXPECT_EQ(busy.size(), 1u);
        if (++asked == 2) kav::test::WriteBytes(runsEnded, "");
        return kav::updater::HeadlessBusyChoice(waited, 60000);
    };
    auto r = kav::updater::CUpdaterCore(o).Run();
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_TRUE(kav::test::WaitEnded(c, 5000));
    EXPECT_GE(asked.load(), 2);
    EXPECT_TRUE(Logged(c, "quit on request")) << ShownLog();
    EXPECT_FALSE(Logged(c, "sigterm")) << ShownLog();
    EXPECT_TRUE(Has(r.quitOnRequest, c));
}

// The window's two answers: "cancel" leaves the client running and installs nothing; "end the
// tasks" asks it to stop its runs and quit (no signal within the grace period).
TEST_F(ClientStopTest, TheUsersAnswerDecides) {
    const pid_t c = StartStandin("busy");
    ASSERT_GT(c, 0);
    {
        auto o = Fast();
        o.onBusy = [](const std::vector<BusyClient>&, int waited) {
            return waited < 300 ? BusyChoice::Wait : BusyChoice::Cancel;
        };
        auto r = kav::updater::CUpdaterCore(o).Run();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.error, up::kTextUpdateCancelled);
        EXPECT_FALSE(kav::test::WaitEnded(c, 100));
        EXPECT_FALSE(Logged(c, "sigterm"));
        EXPECT_EQ(Installed("version.txt"), "1.1.2.0");
        EXPECT_FALSE(HasLeftovers());
        EXPECT_TRUE(fs::exists(HandOver()));  // the update can be tried again
    }
    {
        auto o = Fast();
        o.onBusy = [](const std::vector<BusyClient>&, int) { return BusyChoice::EndThem; };
        auto r = kav::updater::CUpdaterCore(o).Run();
        ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
        EXPECT_TRUE(kav::test::WaitEnded(c, 5000));
        EXPECT_TRUE(Logged(c, "asked kav1 quit now")) << ShownLog();
        EXPECT_TRUE(Logged(c, "quit on request")) << ShownLog();
        EXPECT_FALSE(Logged(c, "sigterm")) << ShownLog();
        EXPECT_TRUE(Has(r.quitOnRequest, c));
        EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
    }
}
