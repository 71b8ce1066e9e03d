// kavbid-cli keywords and tags, run as the real program: the listing equals the page logic row for
// row under the same filters and sort, its limits and refusals, the tag commands, and tags that
// survive full and chosen-plan downloads from kavsandbox.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "pages/PageFixture.h"
#include "test_support/CliProcess.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using kav::test::CliResult;

// Runs kavbid-cli on the data folder DATA (optionally against a sandbox).
CliResult RunCli(const std::string& data, const std::vector<std::string>& args, const std::string& sandboxUrl = {},
                 const std::string& password = {}) {
    // The binary path comes from KAV_BINARY_DIR, and the global --data-dir option goes first, so
    // every call reads and writes the data folder the test set up.
    std::vector<std::string> all = {std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli", "--data-dir", data};
    // Only sandbox runs get a settings file and the --sandbox address. The fixture tests run with
    // neither, on the local database alone.
    if (!sandboxUrl.empty()) {
        std::string settings = data + "-settings.json";
        // The settings file lies beside the data folder, not inside it. It is rewritten on every
        // sandbox call with a 5 ms retry sleep, a 50 ms writer period and a 10 s HTTP timeout.
        std::ofstream(settings) << R"({"api_retry_sleep_ms": 5, "writer_period_ms": 50, "http_timeout_s": 10})";
        all.insert(all.end(), {"--settings", settings, "--sandbox", sandboxUrl});
    }
    // ARGS follow the global options unchanged, so a test that puts --json at the front of its own
    // vector still places it ahead of the subcommand name.
    all.insert(all.end(), args.begin(), args.end());
    // Every call uses the same two output paths beside the data folder, so a result belongs to the
    // latest run only.
    const std::string out = data + "-out.txt", err = data + "-err.txt";
    // PASSWORD goes to SpawnCli and is empty except for the login call. WaitCli then gives back
    // the exit code and the text of both files.
    return kav::test::WaitCli(kav::test::SpawnCli(all, out, err, password), out, err);
}

// Splits on '\n' only: a final newline adds no empty last line, empty text gives no lines, and a
// '\r' before a newline would stay in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

// The page's rows as the CLI's text output prints them: captions, then each row's cells with the
// keyword id after the row number.
std::vector<std::string> PageLines(const kav::CKeywordPageLogic& page, int first, int last) {
    std::vector<std::string> lines;
    const auto& cols = page.Columns();
    std::string head;
    for (const auto& c : cols) {
        // The check-box column has no text form, so it is left out of both the caption line and
        // every row.
        if (c.field == kav::KeywordField::Check) continue;
        if (!head.empty()) head += "\t";
        head += c.caption;
        // The keyword id gets its own caption right after the row number's caption, matching the
        // extra cell each row gets below.
        if (c.field == kav::KeywordField::RowNumber) head += "\t关键词ID";
    }
    lines.push_back(head);
    // Rows run over the half-open range [first, last), so first 3 and last 5 give the page's rows
    // 3 and 4, shown with row numbers 4 and 5.
    for (int row = first; row < last; ++row) {
        kav::STRUCT_SMARTLIST r;
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
        // returning void, and this one returns the lines.
        EXPECT_TRUE(page.RowAt(row, &r));
        std::string line;
        for (size_t col = 0; col < cols.size(); ++col) {
            if (cols[col].field == kav::KeywordField::Check) continue;
            // A tab goes before every printed cell except when nothing is written yet and the
            // column index is 0 or 1. So the first printed cell has no leading tab, while an empty
            // cell further right still keeps its own tab-separated place.
            if (!line.empty() || col > 1) line += "\t";
            line += page.CellText(row, static_cast<int>(col));
            // The id cell follows the row number cell, the same place its caption took in the
            // header.
            if (cols[col].field == kav::KeywordField::RowNumber) line += "\t" + std::to_string(r.id);
        }
        lines.push_back(line);
    }
    return lines;
}

// Every JSON row against the page's row: the same keyword, texts equal, money equal to the cell.
void ExpectJsonEqualsPage(const std::string& json, const kav::CKeywordPageLogic& page, int first, int last,
                          const std::string& what) {
    rapidjson::Document d;
    d.Parse(json.c_str());
    // Output that does not parse as one JSON object stops this helper at once and prints the text,
    // since every later lookup needs an object.
    ASSERT_TRUE(d.IsObject()) << what << ": " << json;
    // total is the page's whole row count, not the number of rows printed, so a limited listing
    // still reports all matching keywords.
    EXPECT_EQ(d["total"].GetInt(), page.RowCount()) << what;
    // The rows array must hold exactly the slice [first, last); for offset 5 on a six-row page
    // that is one row.
    ASSERT_EQ(static_cast<int>(d["rows"].Size()), last - first) << what;
    const auto& cols = page.Columns();
    for (int row = first; row < last; ++row) {
        // JSON rows start at 0 while page rows start at FIRST, hence the shifted index.
        const auto& j = d["rows"][static_cast<rapidjson::SizeType>(row - first)];
        kav::STRUCT_SMARTLIST r;
        ASSERT_TRUE(page.RowAt(row, &r));
        // The id must be a JSON integer, not a string, before its value is compared with the row's
        // id.
        ASSERT_TRUE(j["id"].IsInt64()) << what;
        EXPECT_EQ(j["id"].GetInt64(), r.id) << what << " row " << row;
        for (size_t col = 0; col < cols.size(); ++col) {
            if (cols[col].field == kav::KeywordField::Check) continue;
            // Each non-check column is looked up under its column key, and the comparison depends
            // on the JSON type found there.
            const auto& v = j[cols[col].key];
            const std::string cell = page.CellText(row, static_cast<int>(col));
            if (v.IsString()) {
                EXPECT_EQ(v.GetString(), cell) << what << " " << cols[col].key;
            } else if (v.IsInt()) {
                EXPECT_EQ(std::to_string(v.GetInt()), cell) << what << " " << cols[col].key;
            } else if (v.IsNumber()) {
                // Other numbers are formatted with MoneyText before they are compared with the
                // cell.
                std::string money = kav::MoneyText(v.GetDouble());
                // An empty change cell means no change, which the JSON must give as 0, text 0.00.
                // The three price columns are compared by value after parsing the cell, so 0.3
                // matches a cell reading 0.30. An empty price cell can only pass as null below,
                // since std::stod throws on empty text.
                if (cols[col].field == kav::KeywordField::Change && cell.empty())
                    EXPECT_EQ(money, "0.00") << what;
                else if (cols[col].field == kav::KeywordField::LowestPrice ||
                         cols[col].field == kav::KeywordField::LeftPrice ||
                         cols[col].field == kav::KeywordField::Left3Price)
                    EXPECT_DOUBLE_EQ(v.GetDouble(), std::stod(cell)) << what;
                else
                    EXPECT_EQ(money, cell) << what << " " << cols[col].key;
            } else {
                // Null is accepted only where the cell is empty; a boolean, array, object, or null
                // beside a filled cell fails.
                EXPECT_TRUE(v.IsNull() && cell.empty()) << what << " " << cols[col].key;
            }
        }
    }
}

class CliKeywords : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() + "/data";
        // The CLI's --account acc names users/acc under the data folder, so it finds the fixture
        // database written here. Each test gets its own temporary directory and a fresh fixture.
        std::filesystem::create_directories(data + "/users/acc");
        db = data + "/users/acc/data.sqlite";
        kav::test::WriteFixtureAccount(db);
    }
    kav::test::TempDir dir;
    std::string data, db;
};

TEST_F(CliKeywords, ListingEqualsThePageLogicRowForRow) {
    // Each case pairs CLI arguments with the page filter and header sort they must reproduce; an
    // empty sortKey keeps the page's default order.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        kav::KeywordPageKind kind;
        kav::KeywordFilter filter;
        std::string sortKey;
        bool descending;
    };
    // Builds a KeywordFilter by letting FILL set fields on a default one, so each case states only
    // what it changes.
    auto f = [](auto fill) {
        kav::KeywordFilter k;
        fill(k);
        return k;
    };
    const std::vector<Case> cases = {
        {"whole account", {}, kav::KeywordPageKind::Smart, f([](auto& k) { k.allPlans = true; }), "", false},
        {"plan by id",
         {"--plan", "101"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) { k.planIds = {"101"}; }),
         "",
         false},
        {"plan by name OR group",
         {"--plan", "通用", "--group", "1102"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) {
             // The plan given by name must resolve to plan 102, with plan and group passed
             // together as the page's plan-or-group choice.
             k.planIds = {"102"};
             k.groupIds = {"1102"};
         }),
         "",
         false},
        {"tags and name",
         {"--tag", "A", "--tag", "B", "--name", "花"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) {
             k.tags = {"A", "B"};
             k.name = "花";
         }),
         "",
         false},
        {"exact name",
         {"--name", "鲜花", "--exact"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) {
             // With no plan, group or tag given, the CLI listing must equal the whole-account
             // page, so these filters set allPlans.
             k.allPlans = true;
             k.name = "鲜花";
             k.exact = true;
         }),
         "",
         false},
        {"advanced search by result",
         {"--search-type", "result", "--search-action", "不等于", "--search-text", "调价失败"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) {
             // The English type alias result must select the 调价结果 search, and the plain text must
             // arrive as the quoted list the page expects, with its single quotes.
             k.allPlans = true;
             k.searchType = "调价结果";
             k.searchAction = "不等于";
             k.searchValue = "'调价失败'";
         }),
         "",
         false},
        {"advanced search by name",
         {"--search-type", "关键词名称", "--search-action", "contains", "--search-text", "速递\n店"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) {
             // The English action contains must equal 包含, and the newline between the two search
             // words must become the page's comma separator.
             k.allPlans = true;
             k.searchType = "关键词名称";
             k.searchAction = "包含";
             k.searchValue = "速递,店";
         }),
         "",
         false},
        {"memory sort",
         {"--sort", "pcBid:desc"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) { k.allPlans = true; }),
         "pcBid",
         true},
        {"rank sort by caption",
         {"--sort", "PC排名"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) { k.allPlans = true; }),
         "pcRank",
         false},
        {"database sort",
         {"--sort", "name"},
         kav::KeywordPageKind::Smart,
         f([](auto& k) { k.allPlans = true; }),
         "name",
         false},
        {"monitor page", {"--monitored"}, kav::KeywordPageKind::Monitor, kav::KeywordFilter{}, "", false},
        {"monitor page by name, sorted",
         {"--monitored", "--name", "玫瑰", "--sort", "planName:desc"},
         kav::KeywordPageKind::Monitor,
         f([](auto& k) { k.name = "玫瑰"; }),
         "planName",
         true},
    };
    // Fresh page objects for every case, so no filter, sort or rows carry over from the previous
    // case.
    for (const Case& c : cases) {
        kav::CSmartLogic smart;
        kav::CMonitorLogic monitor;
        kav::CKeywordPageLogic& page =
            c.kind == kav::KeywordPageKind::Smart ? static_cast<kav::CKeywordPageLogic&>(smart) : monitor;
        page.SetFilter(c.filter);
        // The sort is applied by a header click after loading, the way a user sorts the shown
        // list.
        ASSERT_TRUE(page.Load(db));
        if (!c.sortKey.empty()) {
            ASSERT_TRUE(page.HeaderClick(db, kav::FindKeywordColumn(c.kind, c.sortKey), c.descending));
        }

        std::vector<std::string> args = {"keywords", "--account", "acc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult text = RunCli(data, args);
        ASSERT_EQ(text.code, 0) << c.what << ": " << text.err;
        auto lines = Lines(text.out);
        ASSERT_FALSE(lines.empty()) << c.what;
        // The text listing ends with a count line that the page rows do not have; it is checked
        // and dropped before the row-for-row comparison.
        EXPECT_EQ(lines.back(), "共 " + std::to_string(page.RowCount()) + " 个关键词") << c.what;
        lines.pop_back();
        EXPECT_EQ(lines, PageLines(page, 0, page.RowCount())) << c.what;

        // --json is a global option, so it goes before the keywords subcommand in the same
        // argument list.
        args.insert(args.begin(), "--json");
        CliResult json = RunCli(data, args);
        ASSERT_EQ(json.code, 0) << c.what << ": " << json.err;
        ExpectJsonEqualsPage(json.out, page, 0, page.RowCount(), c.what);
    }
}

TEST_F(CliKeywords, LimitedListingsSayHowManyThereAre) {
    kav::CSmartLogic page;
    kav::KeywordFilter all;
    all.allPlans = true;
    page.SetFilter(all);
    ASSERT_TRUE(page.Load(db));
    // The whole fixture account holds six smart-page keywords; the summaries below depend on that
    // total.
    ASSERT_EQ(page.RowCount(), 6);

    CliResult r = RunCli(data, {"keywords", "--account", "acc", "--limit", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(r.out);
    // A limit without an offset reports the shown count and the total.
    EXPECT_EQ(lines.back(), "显示前 2 个，共 6 个");
    lines.pop_back();
    EXPECT_EQ(lines, PageLines(page, 0, 2));

    r = RunCli(data, {"keywords", "--account", "acc", "--limit", "2", "--offset", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    lines = Lines(r.out);
    // Offset 3 with limit 2 shows page rows 3 and 4, which the summary counts from 1 as 4–5.
    EXPECT_EQ(lines.back(), "显示第 4–5 个，共 6 个");
    lines.pop_back();
    EXPECT_EQ(lines, PageLines(page, 3, 5));
    EXPECT_EQ(lines[1].substr(0, 2), "4\t");  // row numbers go on across pages

    // At offset 5 only one of the six rows remains, so the JSON holds one row while total still
    // says 6.
    r = RunCli(data, {"--json", "keywords", "--account", "acc", "--limit", "2", "--offset", "5"});
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectJsonEqualsPage(r.out, page, 5, 6, "offset");
}

TEST_F(CliKeywords, BadFiltersAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Exit code 1 marks plans, groups or tags that are not in the account. Code 2 marks arguments
    // that cannot be used: a bad sort, a wrong option mix, a negative limit or an incomplete
    // search. A comma list of groups is refused when any id is missing, and the message names the
    // missing one.
    const std::vector<Case> cases = {
        {{"--plan", "999"}, 1, "推广计划不存在：999"},
        {{"--plan", "没有的计划"}, 1, "推广计划不存在：没有的计划"},
        {{"--group", "1101,7"}, 1, "推广组不存在：7"},
        {{"--tag", "无"}, 1, "分组【无】不存在！"},
        {{"--sort", "编号"}, 2, "不能按此列排序：编号"},
        {{"--sort", "name:down"}, 2, "排序方向只能是 asc 或 desc"},
        {{"--monitored", "--sort", "tag"}, 2, "不能按此列排序：tag"},
        {{"--monitored", "--plan", "101"}, 2, "监控页只能按关键词名称查找"},
        {{"--limit", "-1"}, 2, "--limit"},
        {{"--exact"}, 2, "--exact 需要和 --name 一起使用"},
        {{"--search-type", "x", "--search-action", "包含"}, 2, "查找的类型选择有误"},
        {{"--search-type", "调价结果", "--search-action", "包含"}, 2, "高级搜索的条件有误"},
        {{"--search-type", "result", "--search-action", "等于", "--search-text", "成功"}, 2, "未知的调价结果：成功"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"keywords", "--account", "acc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = RunCli(data, args);
        // The first argument labels a failing case in the output.
        EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused listing prints no partial rows on stdout.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CliKeywords, TagCommands) {
    // Ids may come as a comma list and as separate arguments in the same call; both forms count,
    // giving three keywords.
    CliResult r = RunCli(data, {"tags", "--account", "acc", "assign", "重点", "1002,1006", "1007"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "关键词分组设置成功！（3 个关键词）\n");
    r = RunCli(data, {"--json", "keywords", "--account", "acc", "--tag", "重点"});
    ASSERT_EQ(r.code, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_EQ(d["rows"].Size(), 3u) << r.out;
    // The listing keeps its default id DESC order, so 1007 comes first among 1002, 1006 and 1007.
    EXPECT_EQ(d["rows"][0]["id"].GetInt64(), 1007);
    EXPECT_STREQ(d["rows"][0]["tag"].GetString(), "重点");

    r = RunCli(data, {"--json", "tags", "--account", "acc", "list"});
    ASSERT_EQ(r.code, 0) << r.err;
    d.Parse(r.out.c_str());
    ASSERT_TRUE(d.IsArray()) << r.out;
    // The fixture's tags A and B plus the new one make three entries, with 重点 third and counting
    // its three keywords.
    ASSERT_EQ(d.Size(), 3u);
    EXPECT_STREQ(d[2]["tag"].GetString(), "重点");
    EXPECT_EQ(d[2]["keywords"].GetInt(), 3);

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;  // on stdout for 0, stderr otherwise
    };
    // The cases run in order on one account, and each depends on the ones before. The failing
    // assign must leave 1001 untouched. create 新 moves 1002 off 重点. remove clears 1002 and 1003,
    // B's keyword. rename merges 重点's 1006 and 1007 into A. A then holds those two plus 1001 and
    // 1004, which delete reports as 4, and no tag is left for the final list.
    const std::vector<Case> cases = {
        {{"assign", "X", "1001", "99999"}, 1, "关键词不存在：99999"},
        {{"assign", "", "1001"}, 1, "分组名称不能为空！"},
        {{"assign", "X", "abc"}, 2, "关键词编号只能是数字"},
        {{"create", "A", "1002"}, 1, "分组【A】已存在！"},
        {{"create", "新", "1002"}, 0, "关键词分组设置成功！（1 个关键词）"},
        {{"remove", "1002", "1003"}, 0, "删除分组成功！（2 个关键词）"},
        {{"rename", "重点", "A"}, 0, "分组重命名成功！（2 个关键词）"},
        {{"rename", "无", "A"}, 1, "分组【无】不存在！"},
        {{"delete", "A"}, 0, "删除分组成功！（4 个关键词）"},
        {{"delete", "A"}, 1, "分组【A】不存在！"},
        {{}, 2, "缺少子命令"},
        {{"paint"}, 2, "未知的子命令：paint"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tags", "--account", "acc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = RunCli(data, args);
        EXPECT_EQ(r.code, c.code) << r.err;
        // Success text is searched for in stdout and refusals in stderr, as substrings.
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
    r = RunCli(data, {"tags", "--account", "acc", "list"});
    ASSERT_EQ(r.code, 0) << r.err;
    // With every tag gone, the text list still prints its header line and a zero count.
    EXPECT_EQ(r.out, "分组\t关键词数\n共 0 个分组\n");
}

TEST(CliKeywordsSandbox, TagsSurviveDownloadsAndTheListingMatchesThePage) {
    // The sandbox serves generated plans, groups and keywords; the row count checked below, 300,
    // equals 4 × 3 × 25.
    kav::test::SandboxProcess sb(
        {"--plans", "4", "--groups", "3", "--keywords", "25", "--hostile-share", "0.4", "--no-notice"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    kav::test::TempDir dir;
    const std::string data = dir.path() + "/data";
    // Only login gets the password; the later calls pass just the sandbox address.
    CliResult r = RunCli(data, {"login", sb.user()}, sb.url(), sb.password());
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunCli(data, {"sync"}, sb.url());
    ASSERT_EQ(r.code, 0) << r.err;
    // The downloaded account lives under the sandbox user's name inside the data folder.
    const std::string db = data + "/users/" + sb.user() + "/data.sqlite";

    kav::CSmartLogic page;
    kav::KeywordFilter all;
    all.allPlans = true;
    page.SetFilter(all);
    ASSERT_TRUE(page.Load(db));
    ASSERT_EQ(page.RowCount(), 300);
    // A limit of 300 asks for every downloaded row, so the whole account is compared cell by cell.
    r = RunCli(data, {"--json", "keywords", "--limit", "300"}, sb.url());
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectJsonEqualsPage(r.out, page, 0, 300, "downloaded account");

    // Tag the first keyword of two plans, then download everything, then only the first plan.
    std::vector<std::string> tagged;
    std::string firstPlan;
    // Takes the first row's keyword, then the first keyword of a different plan. The plan-only
    // download below then touches one tagged keyword and not the other.
    for (int row = 0; row < page.RowCount() && tagged.size() < 2; ++row) {
        kav::STRUCT_SMARTLIST w;
        page.RowAt(row, &w);
        std::string plan = std::to_string(w.planId);
        if (firstPlan.empty()) firstPlan = plan;
        if (tagged.empty() || plan != firstPlan) tagged.push_back(std::to_string(w.id));
    }
    ASSERT_EQ(tagged.size(), 2u);
    // The tag name carries a comma and a single quote. It must be stored as one tag, not split at
    // the comma, and must not break the database statement.
    r = RunCli(data, {"tags", "assign", "重点,词'", tagged[0], tagged[1]}, sb.url());
    ASSERT_EQ(r.code, 0) << r.err;
    // Reads the tag back from the database through a fresh page filtered only by this tag. It
    // ticks every row and returns the ids sorted, so the check does not depend on row order.
    auto taggedNow = [&] {
        kav::CSmartLogic p;
        kav::KeywordFilter f;
        f.tags = {"重点,词'"};
        p.SetFilter(f);
        EXPECT_TRUE(p.Load(db));
        std::vector<std::string> ids = p.CheckedIds(std::vector<uint8_t>(static_cast<size_t>(p.RowCount()), 1));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Sorted as text, matching the order taggedNow returns.
    std::sort(tagged.begin(), tagged.end());
    ASSERT_EQ(taggedNow(), tagged);
    // A full download, then one limited to the first plan; the tags must be the same after each.
    for (const std::vector<std::string>& sync :
         {std::vector<std::string>{"sync"}, std::vector<std::string>{"sync", "--plans", firstPlan}}) {
        r = RunCli(data, sync, sb.url());
        ASSERT_EQ(r.code, 0) << r.err;
        // The size of the sync arguments tells which download a failure follows: 1 for the full
        // one, 3 for the plan-only one.
        EXPECT_EQ(taggedNow(), tagged) << sync.size();
        r = RunCli(data, {"--json", "keywords", "--tag", "重点,词'"}, sb.url());
        ASSERT_EQ(r.code, 0) << r.err;
        rapidjson::Document d;
        d.Parse(r.out.c_str());
        // The CLI tag filter must find the same two keywords after each download.
        EXPECT_EQ(d["total"].GetInt(), 2) << r.out;
    }
}

}  // namespace
