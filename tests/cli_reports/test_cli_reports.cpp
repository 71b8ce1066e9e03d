// kavbid-cli report, export and notices, run as real programs against kavsandbox.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TextCodec.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Binary mode keeps the bytes of the exported GBK and UTF-8 files exactly as written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets a fresh sandbox server, a scratch folder that serves as the working directory for
// exports, and a data folder. SetUp signs in once, so report and export commands have an account
// to use.
class CliReports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        const std::string at = sb.info("notice");
        // sb.info("notice") gives an address that ends in :port, and the digits after the last
        // colon are parsed; for example, host:41234 gives 41234. The port has to be passed on
        // because --notice-port 0 lets the sandbox choose it.
        noticePort = std::atoi(at.c_str() + at.rfind(':') + 1);
        // settings.json is written before login, so every CLI run, including login, reads the
        // notice port, the 100 ms notice queue and the 10 ms retry sleep.
        std::ofstream(data.path() + "/settings.json")
            << "{\"notice_port\": " << noticePort << ", \"notice_queue_ms\": 100, \"api_retry_sleep_ms\": 10}\n";
        // The password reaches the CLI on stdin, followed by a newline, like a typed answer.
        CliRun login = Cli({"login", sb.user()}, sb.password() + "\n");
        ASSERT_EQ(login.exitCode, 0) << login.err;
    }

    // Runs kavbid-cli against the sandbox with STDIN, in the scratch folder.
    CliRun Cli(const std::vector<std::string>& args, const std::string& stdinText = "", const std::string& tag = "") {
        // TAG is appended to the three file names, so a run on another thread, as in the notices
        // test, does not overwrite this run's files.
        const std::string in = scratch.path() + "/stdin" + tag, out = scratch.path() + "/stdout" + tag,
                          err = scratch.path() + "/stderr" + tag;
        std::ofstream(in) << stdinText;
        // Changing into scratch first makes relative --out paths and default export file names
        // land in scratch. --data-dir and --sandbox always come before the test's own arguments.
        std::string cmd = "cd " + Quoted(scratch.path()) + " && " + Quoted(KAV_BINARY_DIR "/src/cli/kavbid-cli") +
                          " --data-dir " + Quoted(data.path()) + " --sandbox " + Quoted(sb.url());
        for (const auto& a : args) cmd += " " + Quoted(a);
        cmd += " <" + Quoted(in) + " >" + Quoted(out) + " 2>" + Quoted(err);
        const int status = std::system(cmd.c_str());
        CliRun r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    // Port 0 for both servers lets the sandbox choose free ports. SetUp reads the notice port
    // back.
    kav::test::SandboxProcess sb{{"--port", "0", "--notice-port", "0", "--demo"}};
    kav::test::TempDir scratch, data;
    int noticePort = 0;
};

TEST_F(CliReports, ReportsCarryNumbersAsNumbers) {
    // The range includes both of its end days, so seven days give seven rows. Counts are JSON
    // integers, and cost may be any JSON number.
    CliRun r = Cli({"--json", "report", "trend", "--from", "2026-01-01", "--to", "2026-01-07", "--device", "mobile"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_TRUE(d.IsObject()) << r.out;
    EXPECT_STREQ(d["device"].GetString(), "mobile");
    ASSERT_EQ(d["rows"].Size(), 7u);
    EXPECT_TRUE(d["rows"][0]["views"].IsInt64());
    EXPECT_TRUE(d["rows"][0]["cost"].IsNumber());
    EXPECT_TRUE(d["totals"]["clicks"].IsInt64());

    r = Cli({"--json", "report", "keywords", "--limit", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    d.Parse(r.out.c_str());
    ASSERT_TRUE(d.IsObject()) << r.out;
    ASSERT_EQ(d["rows"].Size(), 3u);
    // count is the full total, above 500, while rows is cut to --limit 3. Rows are numbered from
    // 1, and the first row's cost is no lower than the second's.
    EXPECT_GT(d["count"].GetInt64(), 500) << "more than one page";
    EXPECT_EQ(d["rows"][0]["number"].GetInt64(), 1);
    EXPECT_GE(d["rows"][0]["cost"].GetDouble(), d["rows"][1]["cost"].GetDouble());
    EXPECT_TRUE(d["rows"][0]["clickRate"].IsNumber());

    r = Cli({"--json", "report", "today"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    d.Parse(r.out.c_str());
    ASSERT_TRUE(d.IsObject()) << r.out;
    EXPECT_TRUE(d["today"]["clicks"].IsInt64());

    // The plain-text invalid report prints one line per day, each starting with the date and a
    // tab.
    r = Cli({"report", "invalid", "--from", "2026-01-01", "--to", "2026-01-02"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("2026-01-02\t"), std::string::npos) << r.out;
}

// Each bad input exits 2 with a plain message on stderr. A day that does not exist in its month
// counts as a date-format error.
TEST_F(CliReports, BadReportInputIsRefusedInPlainWords) {
    const struct {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"report"}, 2, "需要一个子命令"},
        {{"report", "weekly"}, 2, "未知的子命令"},
        {{"report", "trend", "--from", "2026-02-30", "--to", "2026-03-01"}, 2, "日期格式不正确"},
        {{"report", "trend", "--from", "2026-03-02", "--to", "2026-03-01"}, 2, "开始日期不能晚于结束日期"},
        {{"report", "trend", "--from", "2026-03-01"}, 2, "必须同时给出"},
        {{"report", "trend", "--days", "0"}, 2, "天数必须是"},
        {{"report", "trend", "--device", "tv"}, 2, "设备必须是"},
        {{"report", "today", "--days", "3"}, 2, "--days"},
        {{"report", "keywords", "--limit", "x"}, 2, "--limit"},
    };
    for (const auto& c : cases) {
        CliRun r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(CliReports, ExportsWriteTheFilesTheFlowNames) {
    // sync first fills the local data. Without a selection or any records in the list, export
    // keywords and export history each exit 1 with their own message.
    CliRun r = Cli({"sync"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Cli({"export", "keywords"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("请先选择要导出的关键词！"), std::string::npos) << r.err;
    r = Cli({"export", "history"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("当前列表中没有调价记录！"), std::string::npos) << r.err;

    // --all exports every keyword. Without --encoding the file is GBK: it must decode with no bad
    // bytes and start with the header.
    r = Cli({"--json", "export", "keywords", "--all", "--out", "all.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_TRUE(d.IsObject()) << r.out;
    EXPECT_EQ(d["rows"].GetInt64(), 2880);
    EXPECT_EQ(d["kind"].GetInt(), 1);
    const std::string gbk = ReadFile(scratch.path() + "/all.csv");
    size_t bad = 0;
    std::string text;
    ASSERT_TRUE(kav::GbkToUtf8(gbk, &text, &bad));
    EXPECT_EQ(bad, 0u) << "the file decodes as GBK";
    EXPECT_EQ(text.rfind("关键词名称,PC原价,", 0), 0u) << text.substr(0, 80);

    r = Cli({"export", "report", "--encoding", "utf8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("导出关键词数据成功："), std::string::npos) << r.out;
    // The success line puts the file name between the full-width colon and the full-width opening
    // parenthesis. The name is cut out from there and read from scratch.
    const size_t from = r.out.find("：") + std::string("：").size();
    const std::string name = r.out.substr(from, r.out.find("（", from) - from);
    EXPECT_NE(name.find("关键词TOP-"), std::string::npos) << name;
    const std::string utf8 = ReadFile(scratch.path() + "/" + name);
    // The UTF-8 export starts with a byte-order mark, then the header line.
    EXPECT_EQ(utf8.rfind("\xEF\xBB\xBF关键词,推广计划,推广组,展示,点击,点击率,总消费,平均价格\n", 0), 0u);
    r = Cli({"export", "report", "--encoding", "latin1"});
    // An encoding outside the accepted ones is a usage error.
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(CliReports, NoticesArePrintedAsTheyArrive) {
    CliRun listen;
    // The listener runs on its own thread and stops after two notices or 60 seconds. Tag n keeps
    // its files apart from those of other runs.
    std::thread t([&] { listen = Cli({"--json", "notices", "--listen", "--count", "2", "--seconds", "60"}, "", "n"); });
    bool connected = false;
    // The test polls the sandbox's notice stats up to 600 times, 50 ms apart (about 30 seconds),
    // until a greeting shows that the listener has connected. The notices are posted only then, so
    // none is sent before anyone can receive it.
    for (int i = 0; i < 600 && !connected; ++i) {
        rapidjson::Document d;
        d.Parse(sb.controlGet("/notice/stats").body.c_str());
        connected = d.IsObject() && d["greetings"].GetInt64() >= 1;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(connected);
    // Both notices come out as one JSON line each. openable is true for the https link and false
    // for the javascript one.
    sb.controlPost("/notice", R"({"title":"升级通知","content":"新版本","url":"https://www.kavelo.cn/"})");
    sb.controlPost("/notice", R"x({"title":"脚本","content":"x","url":"javascript:alert(1)"})x");
    t.join();
    ASSERT_EQ(listen.exitCode, 0) << listen.err;
    std::istringstream lines(listen.out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) got.push_back(line);
    ASSERT_EQ(got.size(), 2u) << listen.out;
    rapidjson::Document a, b;
    a.Parse(got[0].c_str());
    b.Parse(got[1].c_str());
    EXPECT_STREQ(a["title"].GetString(), "升级通知");
    EXPECT_TRUE(a["openable"].GetBool());
    EXPECT_STREQ(b["url"].GetString(), "javascript:alert(1)");
    EXPECT_FALSE(b["openable"].GetBool());
}

}  // namespace
