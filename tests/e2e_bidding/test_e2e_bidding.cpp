// kavbid-cli against kavsandbox: strategies, ranks and bid changes as a user runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

// Result of one kavbid-cli run. Cli leaves code at -1 when the child did not exit normally, for
// example when it was killed by a signal.
struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary mode, so the UTF-8 messages on stdout and stderr come back byte
// for byte and find() matches them.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets its own sandbox process and its own temporary data folder. SetUp signs in and
// syncs through the CLI itself, as a user would, then sorts the synced keyword ids by whether
// their plan has a region list.
class CliE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        // The password is the second argument, so it reaches the login through the environment and
        // never appears on the command line.
        ASSERT_EQ(Cli({"login", sb.user()}, sb.password()).code, 0);
        CliResult r = Cli({"sync"});
        ASSERT_EQ(r.code, 0) << r.err;
        CppSQLite3DB d;
        // This is the per-user database under the data folder given to every run, read directly
        // after sync has written it.
        d.Open(dir.path() + "/users/" + sb.user() + "/data.sqlite");
        // Plan 1 has no region list, plan 2 has its own.
        for (auto q = d.execQuery("SELECT w.`id`, p.`region` FROM `word` AS w, `plan` AS p WHERE w.`planId`=p.`id` "
                                  "ORDER BY w.`id`;");
             !q.eof(); q.nextRow())
            (q.getStringField(1).empty() ? noRegion : withRegion).push_back(q.getStringField(0));
        // The test body indexes noRegion[0..2] and withRegion[0]. These assertions stop SetUp
        // first, so the body never runs with too few ids.
        ASSERT_GE(noRegion.size(), 3u);
        ASSERT_GE(withRegion.size(), 1u);
    }

    // Runs kavbid-cli with the test's data folder and the sandbox; PASSWORD goes through the
    // environment as the login expects it.
    CliResult Cli(std::vector<std::string> args, const std::string& password = "") {
        // argv[0] is the full path because execv does no PATH search. The common options come
        // before the subcommand words in args.
        std::vector<std::string> argv = {std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli", "--data-dir", dir.path(),
                                         "--sandbox", sb.url()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Both capture files have fixed names and are truncated on each run, so a result holds
        // only its own run's output. Runs never overlap because Cli waits for each child.
        const std::string outPath = dir.path() + "/out.txt", errPath = dir.path() + "/err.txt";
        pid_t pid = ::fork();
        if (pid == 0) {
            int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // setenv runs only in the child, so the password never enters the test process and
            // later runs without one do not inherit it.
            if (!password.empty()) ::setenv("KAVBID_PASSWORD", password.c_str(), 1);
            std::vector<char*> cargs;
            // execv takes non-const char* and a null-terminated array. The pointers come from the
            // child's copy of argv, which lives until execv.
            for (auto& a : argv) cargs.push_back(a.data());
            cargs.push_back(nullptr);
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        CliResult r;
        // A normal exit gives the CLI's exit code, and a failed execv gives 127 through _exit.
        // Death by a signal gives -1.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(outPath);
        r.err = ReadAll(errPath);
        return r;
    }

    // Builds the comma-separated id list the CLI takes as its last argument: {"7","9"} becomes
    // "7,9", and an empty list becomes "".
    static std::string Join(const std::vector<std::string>& ids) {
        std::string s;
        for (const auto& id : ids) s += (s.empty() ? "" : ",") + id;
        return s;
    }

    std::string Column(const std::string& column, const std::string& id) {
        CppSQLite3DB d;
        d.Open(dir.path() + "/users/" + sb.user() + "/data.sqlite");
        auto q = d.execQuery("SELECT `" + column + "` FROM `word` WHERE `id`=?;", id);
        return q.eof() ? "<none>" : q.getStringField(0);
    }

    kav::test::SandboxProcess sb{{"--plans", "2", "--groups", "2", "--keywords", "5"}};
    kav::test::TempDir dir;
    std::vector<std::string> noRegion, withRegion;
};

TEST_F(CliE2E, StrategyRankAndPrice) {
    // Three keywords of the plan without a region list, so a region may be set on all of them
    // together.
    const std::string ids = Join({noRegion[0], noRegion[1], noRegion[2]});

    // The window's checks, with its messages, as failures of the command.
    struct Bad {
        std::vector<std::string> args;
        const char* message;
        // Only the last entry sets this, mixing a keyword of each plan so that --region is
        // refused.
        std::string targets = "";  // keywords; "" for the three of the first plan
    };
    const std::vector<Bad> bad = {
        {{"--max", "5"}, "请设置顶部或者底部的排名！"},
        {{"--range1", "3~1", "--max", "5"}, "顶部开始排名不能大于结束排名，请重新设置！"},
        {{"--range1", "1~3", "--min", "0.2", "--max", "5"}, "最低出价不能小于0.3元！"},
        {{"--range1", "1~3", "--max", "5元"}, "请填写正确的最高出价！"},
        {{"--range1", "1~3", "--min", "6", "--max", "5"}, "最高出价不能小于最低出价！"},
        {{"--range1", "1~3", "--max", "5", "--region", "北京市"},
         "所选关键词的计划地域各不相同，无法统一指定地域，如果要指定地域，请选择同一个计划下的关键词设置！",
         Join({noRegion[0], withRegion[0]})},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.message);
        std::vector<std::string> args = {"strategy", "set"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        // Targets go last, after every option.
        args.push_back(b.targets.empty() ? ids : b.targets);
        CliResult r = Cli(args);
        // Each refused command must fail and print its message on stderr.
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
    // None of the refused commands may leave a strategy behind.
    EXPECT_EQ(Column("bidcelv", noRegion[0]), "");

    CliResult r = Cli(
        {"--json", "strategy", "set", "--device", "mobile", "--range1", "1~2", "--range2", "2~4", "--max", "8", ids});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("策略设置成功！"), std::string::npos);
    // The plan has no region list: the strategy measures in 北京市.
    EXPECT_EQ(Column("bidcelv", noRegion[1]), "移动|顶[1~2]底[2~4]|￥[0.50~8.00]|单次|北京市");
    // This overwrites the strategy on the same three keywords. Given --max 5 and no --min, it is
    // stored as ￥[0.50~5.00], and with no --device it is written under 计算机.
    r = Cli({"strategy", "set", "--range1", "1~3", "--max", "5", "--loop", "2小时", "--region", "上海市", ids});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Column("bidcelv", noRegion[2]), "计算机|左[1~3]|￥[0.50~5.00]|循环|上海市");

    // Ranks on both devices: both columns written.
    r = Cli({"--json", "rank", "--device", "all", "--region", "北京市", ids});
    ASSERT_EQ(r.code, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_FALSE(d.HasParseError()) << r.out;
    EXPECT_STREQ(d["result"].GetString(), "查询排名完成！");
    // All three keywords are asked for, and all three must come back.
    ASSERT_EQ(d["keywords"].Size(), 3u);
    for (const auto& k : d["keywords"].GetArray()) {
        EXPECT_STRNE(k["pcRank"].GetString(), "");
        EXPECT_STRNE(k["mobileRank"].GetString(), "");
        // The JSON rank and the stored pcranking must be the same text.
        EXPECT_EQ(Column("pcranking", k["id"].GetString()), k["pcRank"].GetString());
    }

    // Bid changes reach the platform and the list.
    r = Cli({"price", "set", "1.23", ids});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Column("bid", noRegion[0]), "1.23");
    // The sandbox's own record shows that the new bid reached the platform, not only the local
    // database.
    auto kw = sb.controlGet("/keyword?id=" + noRegion[0]);
    rapidjson::Document kd;
    kd.Parse(kw.body.c_str());
    EXPECT_DOUBLE_EQ(kd["price"].GetDouble(), 1.23);
    // Below the floor nothing is changed, and the command says so and fails.
    r = Cli({"--json", "price", "lower", "1", ids});
    // Lowering 1.23 by 1 would give 0.23, below the 0.3 floor, so the exit code is exactly 1 and
    // the bid stays 1.23.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("未处理出价"), std::string::npos);
    EXPECT_EQ(Column("bid", noRegion[0]), "1.23");
    // 1000 is outside the allowed range named in the message, so the command is refused before
    // anything changes.
    r = Cli({"price", "set", "1000", ids});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("出价须大于等于0.3元并小于1000元！"), std::string::npos);

    r = Cli({"strategy", "delete", ids});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Column("bidcelv", noRegion[0]), "");
    r = Cli({"--json", "strategy", "show", ids});
    ASSERT_EQ(r.code, 0) << r.err;
    d.Parse(r.out.c_str());
    // After the delete, show still succeeds, but as an empty JSON array.
    ASSERT_TRUE(d.IsArray()) << r.out;
    EXPECT_EQ(d.Size(), 0u);
}

}  // namespace
