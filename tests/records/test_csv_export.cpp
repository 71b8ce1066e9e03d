// CSV exports: every kind in GBK and in UTF-8 with a byte-order mark, read back with Python's csv
// module; the quoting rules on the raw bytes; the rows of the keyword lists and the bid history from
// a real account database; the flow's steps.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "common/Settings.h"
#include "common/TextCodec.h"
#include "records/BidRecords.h"
#include "records/CsvExport.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads the whole file as raw bytes with no newline translation, so line endings and a byte-order
// mark stay visible. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads PATH with Python's csv module in ENCODING ("gbk" or "utf-8-sig"); the rows as JSON.
Rows PythonCsv(const kav::test::TempDir& dir, const std::string& path, const std::string& encoding) {
    const std::string script = dir.path() + "/read.py";
    const std::string out = dir.path() + "/rows.json";
    // The temporary stream flushes and closes at the end of this statement, so the script is
    // complete before python3 runs. Decoding before parsing lets "utf-8-sig" drop the byte-order
    // mark. newline='' keeps a line break inside a quoted field. The rows are written as UTF-8
    // JSON so cells compare directly with the test's UTF-8 literals.
    std::ofstream(script) << "import csv, io, json, sys\n"
                             "data = open(sys.argv[1], 'rb').read()\n"
                             "text = data.decode(sys.argv[2])\n"
                             "rows = list(csv.reader(io.StringIO(text, newline='')))\n"
                             "open(sys.argv[3], 'w', encoding='utf-8').write(json.dumps(rows, ensure_ascii=False))\n";
    // Both paths go inside single quotes for the shell; the encoding name is passed bare.
    const std::string cmd = "python3 '" + script + "' '" + path + "' " + encoding + " '" + out + "'";
    const int status = std::system(cmd.c_str());
    // WIFEXITED and WEXITSTATUS unpack the wait status that std::system returns. EXPECT rather
    // than ASSERT lets the function still return, and a failed run then yields no rows.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    rapidjson::Document d;
    const std::string json = ReadBytes(out);
    d.Parse(json.c_str());
    Rows rows;
    // Unparsable or non-array output gives no rows, so the caller's size assertion reports the
    // failure.
    if (d.HasParseError() || !d.IsArray()) return rows;
    for (const auto& r : d.GetArray()) {
        rows.emplace_back();
        // GetStringLength keeps each cell's full byte length rather than stopping at a NUL.
        for (const auto& v : r.GetArray()) rows.back().emplace_back(v.GetString(), v.GetStringLength());
    }
    return rows;
}

// Texts that test the quoting: quotes, commas, a line break, emoji (no GBK form), Chinese, empty.
const std::vector<std::string> kHostile = {"他说\"好\"", "a,b", "", "第一行\n第二行", "表情😀", "\"\"", "普通"};

// Builds n fields cycling through kHostile from position shift; with n = 3 and shift 5 the row is
// kHostile[5], [6], [0].
std::vector<std::string> RowOf(size_t n, size_t shift) {
    std::vector<std::string> r;
    for (size_t i = 0; i < n; ++i) r.push_back(kHostile[(i + shift) % kHostile.size()]);
    return r;
}

// The keyword lists take their captions from KeywordExportCaptions and the bid history from the
// export rows of an empty history page. Any other kind gets a fixed list of eight.
std::vector<std::string> CaptionsOf(int kind) {
    if (kind == kav::kExportSmartKeywords || kind == kav::kExportMonitorKeywords)
        return kav::KeywordExportCaptions(kind);
    if (kind == kav::kExportBidHistory) {
        CPricingHistoryLogic page;
        return kav::CHistoryExportRows(page).Captions();
    }
    return {"关键词", "推广计划", "推广组", "展示", "点击", "点击率", "总消费", "平均价格"};
}

// Writes every export kind in both encodings, then checks the result counts, the done text, the
// progress reports and the raw bytes, and reads each file back.
TEST(CsvExport, EveryKindReadsBackInBothEncodings) {
    kav::test::TempDir dir;
    // One row per shift puts each kHostile text into every column once across the seven rows.
    for (int kind = 1; kind <= 4; ++kind) {
        const auto captions = CaptionsOf(kind);
        Rows rows;
        for (size_t s = 0; s < kHostile.size(); ++s) rows.push_back(RowOf(captions.size(), s));
        size_t emoji = 0;
        // Counts the fields that are exactly the emoji text; in GBK each of these loses one
        // character.
        for (const auto& r : rows) emoji += static_cast<size_t>(std::count(r.begin(), r.end(), "表情😀"));
        kav::CTableRows source(captions, rows);
        for (const auto enc : {kav::CsvEncoding::Gbk, kav::CsvEncoding::Utf8Bom}) {
            const bool gbk = enc == kav::CsvEncoding::Gbk;
            const std::string path = dir.path() + "/k" + std::to_string(kind) + (gbk ? "-gbk.csv" : "-utf8.csv");
            std::vector<std::pair<size_t, size_t>> progress;
            // The callback records each (done, total) pair it receives.
            const kav::ExportResult r =
                kav::WriteCsv(kind, path, source, enc, [&](size_t a, size_t b) { progress.emplace_back(a, b); });
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.rows, rows.size());
            EXPECT_EQ(r.replaced, gbk ? emoji : 0u) << "an emoji has no GBK form";
            // Each such field holds one emoji, so replaced and replacedFields are equal.
            EXPECT_EQ(r.replacedFields, gbk ? emoji : 0u) << "one emoji per such field";
            // A loss is never told as a plain success.
            const std::string done = kav::ExportDoneText(kind, r);
            // For GBK the text must also name the count of changed fields and mention UTF-8.
            EXPECT_EQ(done == kav::FlowTexts(kind).succeeded, !gbk) << done;
            if (gbk) {
                EXPECT_NE(done.find("有 " + std::to_string(emoji) + " 个字段"), std::string::npos) << done;
                EXPECT_NE(done.find("UTF-8"), std::string::npos) << done;
            }
            ASSERT_FALSE(progress.empty());
            // The last report is (rows, rows): all rows written out of all rows.
            EXPECT_EQ(progress.back(), std::make_pair(rows.size(), rows.size()));

            const std::string bytes = ReadBytes(path);
            EXPECT_EQ(bytes.compare(0, 3, "\xEF\xBB\xBF") == 0, !gbk) << "byte-order mark only for UTF-8";
            // This holds for the one quoted line break in kHostile too.
            EXPECT_EQ(bytes.find('\r'), std::string::npos) << "lines end with a line feed alone";
            EXPECT_EQ(bytes.back(), '\n');
            // No file named path plus ".part" is left after a successful write.
            EXPECT_FALSE(fs::exists(path + ".part"));

            const Rows back = PythonCsv(dir, path, gbk ? "gbk" : "utf-8-sig");
            // One header line plus one line per row.
            ASSERT_EQ(back.size(), rows.size() + 1) << path;
            EXPECT_EQ(back[0], captions);
            for (size_t i = 0; i < rows.size(); ++i) {
                std::vector<std::string> want = rows[i];
                // GBK keeps the Chinese characters and turns the emoji into "?".
                for (auto& v : want)
                    if (gbk && v == "表情😀") v = "表情?";
                EXPECT_EQ(back[i + 1], want) << "kind " << kind << " row " << i << (gbk ? " gbk" : " utf8");
            }
        }
    }
}

// Checks exact output bytes for single lines, an unquoted header and a small GBK file.
TEST(CsvExport, QuotingRulesOnTheBytes) {
    struct Case {
        int kind;
        std::vector<std::string> values;
        std::string line;
    };
    // Kind 4 leaves an empty field bare, while kinds 2 and 3 write it as two quotes. Every
    // non-empty field is quoted and an inner quote is doubled, so a"b becomes "a""b".
    const Case cases[] = {
        {3, {"2026-01-01 10:00:00", "词", "", "0.00"}, "\"2026-01-01 10:00:00\",\"词\",\"\",\"0.00\"\n"},
        {1, {"a\"b", "x,y"}, "\"a\"\"b\",\"x,y\"\n"},
        {4, {"词", "", "组"}, "\"词\",,\"组\"\n"},
        {4, {"", ""}, ",\n"},
        {4, {"\""}, "\"\"\"\"\n"},
        {2, {""}, "\"\"\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        kav::AppendCsvLine(c.kind, c.values, &out);
        EXPECT_EQ(out, c.line) << "kind " << c.kind;
    }
    std::string header;
    // Captions are written without quotes.
    kav::AppendCsvHeader({"关键词", "推广计划"}, &header);
    EXPECT_EQ(header, "关键词,推广计划\n");

    // The GBK file carries the GBK bytes of the text.
    kav::test::TempDir dir;
    kav::CTableRows one({"关键词"}, {{"中文"}});
    ASSERT_TRUE(kav::WriteCsv(4, dir.path() + "/g.csv", one, kav::CsvEncoding::Gbk).ok);
    // The header caption stays bare and the value is quoted, both as GBK bytes with no byte-order
    // mark.
    EXPECT_EQ(ReadBytes(dir.path() + "/g.csv"), "\xB9\xD8\xBC\xFC\xB4\xCA\n\"\xD6\xD0\xCE\xC4\"\n");
}

// Texts from the ads account that a spreadsheet would run come back behind a "'"; numbers, signed
// ones included, come back as they were. Every kind, both encodings, read back by a CSV reader.
TEST(CsvExport, FormulaTextsAreNeutralisedNumbersStay) {
    struct Field {
        std::string value;
        std::string back;
    };
    // A text starting with =, +, -, @, a tab or a carriage return gets a leading apostrophe, even
    // "-" alone. A plain signed number or percentage such as -0.50, +3 or 12.5% is left as it is.
    // An = after the first character changes nothing.
    const Field fields[] = {
        {"=HYPERLINK(\"http://x/?\"&A2,\"点击\")", "'=HYPERLINK(\"http://x/?\"&A2,\"点击\")"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"-关键词", "'-关键词"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"-", "'-"},
        {"-0.50", "-0.50"},
        {"+3", "+3"},
        {"12.5%", "12.5%"},
        {"0.00", "0.00"},
        {"普通=文本", "普通=文本"},
    };
    std::vector<std::string> row;
    for (const Field& f : fields) row.push_back(f.value);
    kav::test::TempDir dir;
    for (int kind = 1; kind <= 4; ++kind) {
        // Generic captions c0, c1, ... keep the test on the data row alone.
        std::vector<std::string> captions(row.size());
        for (size_t i = 0; i < captions.size(); ++i) captions[i] = "c" + std::to_string(i);
        kav::CTableRows source(captions, {row});
        for (const auto enc : {kav::CsvEncoding::Gbk, kav::CsvEncoding::Utf8Bom}) {
            const bool gbk = enc == kav::CsvEncoding::Gbk;
            const std::string path = dir.path() + "/f" + std::to_string(kind) + (gbk ? "-gbk.csv" : "-utf8.csv");
            const kav::ExportResult r = kav::WriteCsv(kind, path, source, enc);
            ASSERT_TRUE(r.ok) << r.error;
            const Rows back = PythonCsv(dir, path, gbk ? "gbk" : "utf-8-sig");
            ASSERT_EQ(back.size(), 2u) << path;
            ASSERT_EQ(back[1].size(), row.size()) << path;
            for (size_t i = 0; i < row.size(); ++i)
                EXPECT_EQ(back[1][i], fields[i].back) << "kind " << kind << (gbk ? " gbk " : " utf8 ") << i;
        }
    }
}

TEST(CsvExport, EncodingSettingAndFileHandling) {
    auto& s = kav::Settings::Instance();
    s.Reset();
    // After Reset the encoding is GBK.
    EXPECT_EQ(kav::CsvEncodingSetting(), kav::CsvEncoding::Gbk);
    s.Set("csv_encoding", "utf8");
    EXPECT_EQ(kav::CsvEncodingSetting(), kav::CsvEncoding::Utf8Bom);
    s.Set("csv_encoding", "latin1");
    // An unknown value falls back to GBK.
    EXPECT_EQ(kav::CsvEncodingSetting(), kav::CsvEncoding::Gbk);
    // Settings is a shared instance, so the defaults are restored for the tests that follow.
    s.Reset();

    kav::test::TempDir dir;
    const std::string path = dir.path() + "/out.csv";
    // A longer existing file shows that the new content replaces it rather than being appended.
    std::ofstream(path) << "old content that is longer than the new file\n";
    kav::CTableRows rows({"关键词"}, {{"x"}});
    ASSERT_TRUE(kav::WriteCsv(1, path, rows, kav::CsvEncoding::Gbk).ok);
    EXPECT_EQ(ReadBytes(path), std::string("\xB9\xD8\xBC\xFC\xB4\xCA\n\"x\"\n"));  // replaced, not appended

    // The parent directory does not exist; the write fails with an error text and does not create
    // it.
    const kav::ExportResult bad = kav::WriteCsv(1, dir.path() + "/missing/out.csv", rows, kav::CsvEncoding::Gbk);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.empty());
    EXPECT_FALSE(fs::exists(dir.path() + "/missing"));
}

// ---- rows from the account database ----------------------------------------------------------

class ExportDb : public ::testing::Test {
protected:
    // Seeds a plan, a group, three keywords and two history rows. Several names hold commas or
    // quotes to exercise quoting, and keyword 103 is monitored.
    void SetUp() override {
        db = dir.path() + "/data.sqlite";
        UpgradeSchema(db, kav::ddl::kAccountDdl);
        CppSQLite3DB c;
        c.Open(db);
        // The plan's mobilePriceRate of 120 drives the mobile price; the group's price of 2.50 is
        // used for a keyword without its own bid.
        c.execDML("insert into `plan` (`id`,`name`,`mobilePriceRate`) values('1','计划,一','120');");
        c.execDML("insert into `group` (`id`,`name`,`planId`,`price`) values('11','组\"A\"','1','2.50');");
        const char* ins =
            "insert into `word` (`id`,`name`,`planId`,`planName`,`groupId`,`groupName`,`wordtag`,`orgbid`,`bid`,"
            "`bidcelv`,`matchType`,`optStatus`,`status`,`mobileStatus`,`pcranking`,`destinationUrl`) "
            "values(?,?,'1','计划,一','11','组\"A\"',?,?,?,?,'exact','enabled',?,'pass',?,?);";
        c.execDML(ins, std::string("101"), std::string("词\"一\""), std::string("品牌"), std::string("1.00"),
                  std::string("1.50"), std::string("策略"), std::string("enable"), std::string("左侧1"),
                  std::string("http://a.cn/x"));
        // Keyword 102 has a bid and starting bid of "0", so the export falls back to the group's
        // price.
        c.execDML(ins, std::string("102"), std::string("词,二"), std::string(""), std::string("0"), std::string("0"),
                  std::string(""), std::string("pause"), std::string(""), std::string(""));
        c.execDML(ins, std::string("103"), std::string("监控词"), std::string(""), std::string("3.00"),
                  std::string("3.00"), std::string(""), std::string("reject"), std::string("不在首页"),
                  std::string(""));
        c.execDML("insert into `monitor` (`wordId`) values('103');");
        const char* hist =
            "insert into `tchistory` (`tctime`,`word`,`plan`,`group`,`orgbid`,`newbid`,`ranking`,`device`,`region`,"
            "`celv`) values(strftime('%s','now'),?,'计划','组',?,?,'左侧2','计算机',?,'策略');";
        // A starting bid of 0.0 and an empty region, both checked in the history export.
        c.execDML(hist, std::string("历史\"词\""), 0.0, 1.2, std::string(""));
        c.execDML(hist, std::string("历史词2"), 1.0, 1.5, std::string("北京"));
    }
    kav::test::TempDir dir;
    std::string db;
};

TEST_F(ExportDb, KeywordListRowsOfBothPages) {
    kav::CTableRows smart, monitor, chosen;
    std::string err;
    // An empty id list with true loads the whole page.
    ASSERT_TRUE(kav::LoadKeywordExportRows(db, kav::kExportSmartKeywords, {}, true, &smart, &err)) << err;
    ASSERT_TRUE(kav::LoadKeywordExportRows(db, kav::kExportMonitorKeywords, {}, true, &monitor, &err)) << err;
    // With ids 101 and 103 and false, only 101 returns.
    ASSERT_TRUE(kav::LoadKeywordExportRows(db, kav::kExportSmartKeywords, {"101", "103"}, false, &chosen, &err));
    ASSERT_EQ(smart.RowCount(), 2u);
    ASSERT_EQ(monitor.RowCount(), 1u);
    EXPECT_EQ(chosen.RowCount(), 1u) << "a monitored keyword is not on the smart page";
    EXPECT_EQ(smart.Captions().size(), 23u);
    EXPECT_EQ(monitor.Captions().size(), 21u);

    kav::test::TempDir out;
    const std::string p1 = out.path() + "/1.csv", p2 = out.path() + "/2.csv";
    ASSERT_TRUE(kav::WriteCsv(1, p1, smart, kav::CsvEncoding::Gbk).ok);
    ASSERT_TRUE(kav::WriteCsv(2, p2, monitor, kav::CsvEncoding::Utf8Bom).ok);
    const Rows s = PythonCsv(out, p1, "gbk");
    ASSERT_EQ(s.size(), 3u);
    // Finds a caption's column in the header row. A missing caption is reported and column 0 is
    // used so the test carries on.
    auto col = [&](const Rows& rows, const char* caption) {
        for (size_t i = 0; i < rows[0].size(); ++i)
            if (rows[0][i] == caption) return i;
        ADD_FAILURE() << caption;
        return size_t{0};
    };
    // Rows in the page's first order, id descending.
    EXPECT_EQ(s[1][col(s, "关键词名称")], "词,二");
    EXPECT_EQ(s[2][col(s, "关键词名称")], "词\"一\"");
    // Without its own bid a keyword uses its group's; without a starting bid the start is the bid.
    EXPECT_EQ(s[1][col(s, "PC现价")], "2.50");
    EXPECT_EQ(s[1][col(s, "PC原价")], "2.50");
    EXPECT_EQ(s[1][col(s, "增幅")], "");
    // Keyword 101's increase is 1.50 - 1.00 = 0.50. Its mobile price is 1.50 × 120 / 100 = 1.80,
    // with ratio 1.20.
    EXPECT_EQ(s[2][col(s, "增幅")], "0.50");
    EXPECT_EQ(s[2][col(s, "移动现价")], "1.80");
    EXPECT_EQ(s[2][col(s, "移动比例")], "1.20");
    EXPECT_EQ(s[2][col(s, "推广组")], "组\"A\"");
    EXPECT_EQ(s[2][col(s, "推广计划")], "计划,一");
    EXPECT_EQ(s[2][col(s, "关键词分组")], "品牌");
    EXPECT_EQ(s[2][col(s, "调价策略")], "策略");
    EXPECT_EQ(s[2][col(s, "PC状态")], "有效");
    EXPECT_EQ(s[1][col(s, "PC状态")], "暂停投放");
    EXPECT_EQ(s[2][col(s, "匹配模式")], "精确");
    EXPECT_EQ(s[2][col(s, "状态")], "启用");
    EXPECT_EQ(s[2][col(s, "PC端访问网址")], "http://a.cn/x");
    const Rows m = PythonCsv(out, p2, "utf-8-sig");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], kav::KeywordExportCaptions(2));
    EXPECT_EQ(m[1][col(m, "关键词名称")], "监控词");
    EXPECT_EQ(m[1][col(m, "PC状态")], "审核拒绝") << "the monitor list's PC status text";
    EXPECT_EQ(m[1][col(m, "PC排名")], "不在首页");
}

TEST_F(ExportDb, BidHistoryRows) {
    CPricingHistoryLogic page;
    ASSERT_TRUE(page.Load(db));
    // Wraps the loaded history page as export rows.
    kav::CHistoryExportRows rows(page);
    ASSERT_EQ(rows.RowCount(), 2u);
    const std::string path = dir.path() + "/h.csv";
    ASSERT_TRUE(kav::WriteCsv(3, path, rows, kav::CsvEncoding::Gbk).ok);
    // Converts the GBK file to UTF-8 so it can be searched with the test's literals.
    const std::string text = kav::GbkToUtf8(ReadBytes(path));
    // An empty region is two double quotes; a starting bid of 0 is "0.00", not the list's "--".
    EXPECT_NE(
        text.find("\"历史\"\"词\"\"\",\"策略\",\"0.00\",\"1.20\",\"左侧2\",\"计算机\",\"\",\"计划\",\"组\",\"\"\n"),
        std::string::npos)
        << text;
    const Rows back = PythonCsv(dir, path, "gbk");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], (std::vector<std::string>{"调价时间", "关键词名称", "调价策略", "原出价", "现出价", "排名",
                                                 "调价设备", "调价地域", "推广计划", "推广组", "调价方式"}));
    // Nineteen characters is the length of a %Y-%m-%d %H:%M:%S time, and the fifth character is
    // the first dash.
    EXPECT_EQ(back[1][0].size(), 19u) << "local time as %Y-%m-%d %H:%M:%S";
    EXPECT_EQ(back[1][0][4], '-');
}

TEST(ExportFlow, StepsAndNames) {
    struct Case {
        int kind;
        size_t rows;
        bool built;
        kav::ExportStart::Step step;
        std::string message;
    };
    // With no rows, keyword lists stop with the choose-first message; with rows they go straight
    // to choosing a file. History and other tables confirm with the row count, and the history
    // text adds a warning about time. Rows that were not built stop with a failure.
    const Case cases[] = {
        {1, 0, true, kav::ExportStart::Stop, "请先选择要导出的关键词！"},
        {2, 0, true, kav::ExportStart::Stop, "请先选择要导出的关键词！"},
        {1, 5, true, kav::ExportStart::ChooseFile, ""},
        {3, 0, true, kav::ExportStart::Stop, "当前列表中没有调价记录！"},
        {3, 12, true, kav::ExportStart::Confirm,
         "即将导出【12】条数据，当数据量过大时，导出过程可能需要较长时间，确定要导出吗？"},
        {4, 3, false, kav::ExportStart::Stop, "导出失败，请重试！"},
        {4, 0, true, kav::ExportStart::Stop, "当前列表中没有数据！"},
        {4, 3, true, kav::ExportStart::Confirm, "即将导出【3】条数据，确定要导出吗？"},
    };
    for (const Case& c : cases) {
        const auto s = kav::BeginExport(c.kind, c.rows, c.built);
        EXPECT_EQ(s.step, c.step) << c.kind << "/" << c.rows;
        EXPECT_EQ(s.message, c.message) << c.kind << "/" << c.rows;
    }
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    // tm_isdst -1 lets mktime work out daylight saving. The name is formatted back in local time,
    // so the expected digits hold in any time zone.
    tm.tm_isdst = -1;
    const int64_t t = static_cast<int64_t>(std::mktime(&tm));
    const std::string app = kav::kDisplayTitle;
    // The account name is copied as it is, "%s" included. The name joins the app title, the
    // account, the kind's text and the time's digits.
    EXPECT_EQ(kav::DefaultExportName(1, "acc%s", t), app + "-acc%s账户关键词-20260102030405");
    EXPECT_EQ(kav::DefaultExportName(3, "a", t), app + "-a账户调价记录-20260102030405");
    EXPECT_EQ(kav::DefaultExportName(4, "a", t), app + "-a关键词TOP-20260102030405");
    // Backslashes become forward slashes.
    EXPECT_EQ(kav::ShellOpenPath("C:\\x\\y.csv"), "C:/x/y.csv");
    EXPECT_STREQ(kav::FlowTexts(4).noPath, "导出失败，未能找到导出路径，请重试！");
    // Kind 1 has no no-path text at all, while kind 4 has one.
    EXPECT_EQ(kav::FlowTexts(1).noPath, nullptr);
}

}  // namespace
