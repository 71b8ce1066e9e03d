// The strategy backup file: round trip, file form, and restores that must leave the database alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "bidding/StrategyFile.h"
#include "common/DesCipher.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace {

// Reads the file's bytes unchanged in binary mode; a missing file gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates, so a shorter case text leaves no tail of the file written before it.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class StrategyFileTest : public ::testing::Test {
protected:
    // Settings are reset so the default strategy key is used. The word table gets three rows with
    // bidcelv 'old', 'old' and empty, so a restore must rewrite them.
    void SetUp() override {
        kav::Settings::Instance().Reset();
        path = dir.path() + "/data.sqlite";
        file = dir.path() + "/backup.celv";
        ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
        CppSQLite3DB db;
        db.Open(path);
        db.execDML("INSERT INTO `word` (`id`,`name`,`bidcelv`) VALUES('11','a','old'),('12','b','old'),('13','c','');");
        // Texts with quotes, a comma and non-ASCII; a row for a keyword that is gone from `word`.
        const char* insert =
            "INSERT INTO `celv` (`wordId`,`device`,`regionId`,`fixedpm`,`fixedpmpos`,`bautoarea`,`lowpm1`,`heightpm1`,"
            "`lowpm2`,`heightpm2`,`minprice`,`maxprice`,`notReached`,`bloop`,`loopminute`,`prioritytype`,`bidcelv`,"
            "`tjresult`,`lasttime`) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
        // Values bind in the insert's column order. Row 12 carries quotes, a comma and a non-zero
        // lasttime, and row 99 has no keyword in word; all of them must survive a round trip.
        db.execDML(insert, "11", 1, 110000, 0, "", 1, 3, 1, 0, 0, 0.3, 5.25, 1, 0, 0, 1,
                   "计算机|左[1~3]|￥[0.30~5.25]|单次|北京市", 2, 0);
        db.execDML(insert, "12", 2, 440000, 2, "顶部", 0, 0, 0, 0, 0, 0.5, 12.0, 3, 1, 30, 2,
                   "移动|\"固定\"第[2]名,'x'", 4, 1700000000);
        db.execDML(insert, "99", 1, 0, 0, "", 2, 2, 1, 4, 2, 1.0, 2.0, 2, 0, 0, 1, "gone", 0, 0);
    }
    void TearDown() override { kav::Settings::Instance().Reset(); }

    // Every celv row as text, without tjresult.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        CppSQLite3DB db;
        db.Open(path);
        // Selects typeof of minprice and device, so a restore that stores numbers as text changes
        // the rows; tjresult is left out because a restore resets it.
        for (auto q = db.execQuery("SELECT `wordId`,`device`,`regionId`,`fixedpm`,`fixedpmpos`,`bautoarea`,`lowpm1`,"
                                   "`heightpm1`,`lowpm2`,`heightpm2`,`minprice`,`maxprice`,`notReached`,`bloop`,"
                                   "`loopminute`,`prioritytype`,`bidcelv`,`lasttime`,typeof(`minprice`),"
                                   "typeof(`device`) FROM `celv` ORDER BY `wordId`;");
             !q.eof(); q.nextRow()) {
            std::string r;
            // Twenty columns, each followed by '|', so a value moving between columns changes the
            // text.
            for (int i = 0; i < 20; ++i) r += q.getStringField(i) + "|";
            rows.push_back(r);
        }
        return rows;
    }
    // Lists each keyword's bidcelv, the copy a restore rewrites from the celv rows.
    std::string WordCelv() {
        CppSQLite3DB db;
        db.Open(path);
        std::string s;
        for (auto q = db.execQuery("SELECT `id`,`bidcelv` FROM `word` ORDER BY `id`;"); !q.eof(); q.nextRow())
            s += q.getStringField(0) + "=" + q.getStringField(1) + ";";
        return s;
    }

    kav::test::TempDir dir;
    std::string path;
    std::string file;
};

// After the backup the table is changed three ways (a row deleted, a price changed, a row added).
// The restore must give back exactly the saved rows with every tjresult at 0 and rewrite bidcelv:
// 11 and 12 get their strategy texts, and 13, with no saved row, becomes empty.
TEST_F(StrategyFileTest, BackupThenRestoreGivesBackEveryRow) {
    const std::vector<std::string> before = Rows();
    ASSERT_TRUE(WriteStrategyFile(path, file));
    {
        CppSQLite3DB db;
        db.Open(path);
        db.execDML("DELETE FROM `celv` WHERE `wordId`='12';");
        db.execDML("UPDATE `celv` SET `maxprice`=9 WHERE `wordId`='11';");
        db.execDML("INSERT INTO `celv` (`wordId`) VALUES('13');");
    }
    ASSERT_TRUE(ReadStrategyFile(path, file));
    EXPECT_EQ(Rows(), before);
    CppSQLite3DB db;
    db.Open(path);
    EXPECT_EQ(db.execScalar("SELECT COUNT(*) FROM `celv` WHERE `tjresult`<>0;"), 0);
    EXPECT_EQ(WordCelv(), "11=计算机|左[1~3]|￥[0.30~5.25]|单次|北京市;12=移动|\"固定\"第[2]名,'x';13=;");
}

TEST_F(StrategyFileTest, FileIsUpperHexOfWholeBlocks) {
    ASSERT_TRUE(WriteStrategyFile(path, file));
    const std::string text = ReadAll(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(text.size() % 16, 0u);
    const std::string json = kav::StrategyBackupJson(path);
    // Padding to whole 8-byte blocks, two hex characters per byte: a 100-byte JSON becomes 13
    // blocks, 208 characters, and a 96-byte one 12 blocks, with no extra block.
    EXPECT_EQ(text.size(), (json.size() + 7) / 8 * 16);
    EXPECT_EQ(DesHexDecrypt(kav::DesKeyStrategy(), text), json);
    // Members in the file's order, values as the database gives them as text.
    EXPECT_EQ(
        json.rfind("{\"data\":[{\"wordId\":\"11\",\"device\":\"1\",\"regionId\":\"110000\",\"fixedpm\":\"0\","
                   "\"fixedpmpos\":\"\",\"bautoarea\":\"1\",\"lowpm1\":\"3\",\"heightpm1\":\"1\",\"lowpm2\":\"0\","
                   "\"heightpm2\":\"0\",\"minprice\":\"0.3\",\"maxprice\":\"5.25\",\"notReached\":\"1\","
                   "\"bloop\":\"0\",\"loopminute\":\"0\",\"prioritytype\":\"1\",\"bidcelv\":",
                   0),
        0u)
        << json;
}

// Every bad file must fail and leave the celv rows and every bidcelv as they were, including a
// file that fails only after some rows have been written, as with the duplicate keyword.
TEST_F(StrategyFileTest, BadFilesLeaveTheDatabaseUntouched) {
    const std::vector<std::string> before = Rows();
    const std::string words = WordCelv();
    ASSERT_TRUE(WriteStrategyFile(path, file));
    const std::string good = ReadAll(file);

    struct Case {
        const char* what;
        std::string text;
        const char* key;
    } cases[] = {
        {"wrong key", good, "Wr0ngKey"},
        {"cut in half", good.substr(0, good.size() / 2), nullptr},
        {"first block damaged", "0123456789ABCDEF" + good.substr(16), nullptr},
        {"not hex", "hello, world", nullptr},
        {"empty", "", nullptr},
        {"no data member", DesHexEncrypt(kav::DesKeyStrategy(), "{\"rows\":[]}"), nullptr},
        {"data not an array", DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":{}}"), nullptr},
        // Deeper than any thread's stack would allow a recursive reader.
        {"nested without end", DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":" + std::string(300000, '[')), nullptr},
        // Valid JSON, but the same keyword twice breaks the unique index half-way.
        {"duplicate keyword",
         DesHexEncrypt(kav::DesKeyStrategy(),
                       "{\"data\":[{\"wordId\":\"11\"},{\"wordId\":\"12\"},{\"wordId\":\"11\"}]}"),
         nullptr},
        // A damaged byte inside a text: valid JSON, but not UTF-8.
        {"text not UTF-8",
         DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":[{\"wordId\":\"11\",\"bidcelv\":\"\xE8\xAE\x41\"}]}"),
         nullptr},
        {"numeric wordId", DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":[{\"wordId\":11}]}"), nullptr},
        {"wordId not digits", DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":[{\"wordId\":\"1x\"}]}"), nullptr},
        {"wordId missing", DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":[{\"bidcelv\":\"x\"}]}"), nullptr},
    };
    for (const auto& c : cases) {
        WriteAll(file, c.text);
        // Only the wrong-key case sets a key; Reset brings back the default key before the rows
        // are compared and before the next case.
        if (c.key) kav::Settings::Instance().Set("des_key_strategy", c.key);
        EXPECT_FALSE(ReadStrategyFile(path, file)) << c.what;
        kav::Settings::Instance().Reset();
        EXPECT_EQ(Rows(), before) << c.what;
        EXPECT_EQ(WordCelv(), words) << c.what;
    }
    std::string why;
    // A missing file fails, and why names the path that was looked for.
    EXPECT_FALSE(ReadStrategyFile(path, dir.path() + "/missing.celv", &why));
    EXPECT_EQ(why, "找不到策略文件 " + dir.path() + "/missing.celv");
    EXPECT_EQ(Rows(), before);

    // Each refusal says why, in words a user can act on.
    const std::pair<std::string, std::string> reasons[] = {
        {DesHexEncrypt("Wr0ngKey", "{\"data\":[]}"), "文件不是本程序备份的策略文件（无法解密）"},
        {DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":[{\"wordId\":11}]}"), "策略文件已损坏"},
    };
    // The two refusals give different reasons: a file that cannot be decrypted versus one that
    // decrypts but holds a numeric wordId.
    for (const auto& [text, reason] : reasons) {
        WriteAll(file, text);
        EXPECT_FALSE(ReadStrategyFile(path, file, &why));
        EXPECT_EQ(why, reason);
    }
}

// An empty data array deletes every row and empties every bidcelv. In the second file, members in
// another order are accepted, and the members left out are stored as empty text, even for device.
TEST_F(StrategyFileTest, EmptyDataClearsAndMissingMembersAreEmpty) {
    WriteAll(file, DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":[]}"));
    ASSERT_TRUE(ReadStrategyFile(path, file));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(WordCelv(), "11=;12=;13=;");

    WriteAll(file, DesHexEncrypt(kav::DesKeyStrategy(), "{\"data\":[{\"bidcelv\":\"x\",\"wordId\":\"13\"}]}"));
    ASSERT_TRUE(ReadStrategyFile(path, file));
    CppSQLite3DB db;
    db.Open(path);
    auto q = db.execQuery("SELECT `device`, typeof(`device`), `fixedpmpos`, `lasttime` FROM `celv`;");
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.getStringField(0), "");
    EXPECT_EQ(q.getStringField(1), "text");
    EXPECT_EQ(WordCelv(), "11=;12=;13=x;");
}

// The commands' checks need a started account.
TEST(StrategyCommands, BackupNeedsStrategiesAndRestoreWaitsForBidding) {
    // StrategyCount gives 0 for a new account and -1 when the database cannot be opened. A backup
    // with no strategies fails and writes no file.
    kav::test::TempDir dir;
    kav::Settings::Instance().Reset();
    kav::Settings::Instance().SetInt("bid_loader_ms", 20);
    const std::string appDb = dir.path() + "/app.sqlite";
    ASSERT_TRUE(UpgradeSchema(appDb, kav::ddl::kAppDdl));
    std::filesystem::create_directories(dir.path() + "/users");
    CMainEngine engine;
    engine.SetDataPaths(dir.path() + "/users", appDb, dir.path() + "/key.bin");
    ASSERT_TRUE(engine.StartAccount("acc"));
    const std::string file = dir.path() + "/b.celv";
    std::string message;
    EXPECT_EQ(kav::StrategyCount(engine.AccountDbPath()), 0);
    EXPECT_EQ(kav::StrategyCount(dir.path() + "/no/such/dir/data.sqlite"), -1);
    EXPECT_FALSE(kav::BackupStrategies(engine.AccountDbPath(), file, &message));
    EXPECT_EQ(message, "您还没有设置任何策略，无法备份！");
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        db.execDML("INSERT INTO `celv` (`wordId`,`maxprice`) VALUES('5', 2.5);");
    }
    EXPECT_EQ(kav::StrategyCount(engine.AccountDbPath()), 1);
    EXPECT_TRUE(kav::BackupStrategies(engine.AccountDbPath(), file, &message));
    EXPECT_EQ(message, "备份策略成功，您随时可以恢复此备份！");

    {
        CSmartTiaoJia smart(engine);
        ASSERT_TRUE(smart.Start());
        // A restore is refused while a smart run is started, and still while it is paused; it
        // succeeds only after Stop ends the run. An empty file path then has its own message.
        EXPECT_FALSE(kav::RestoreStrategies(engine, engine.AccountDbPath(), file, &message));
        EXPECT_EQ(message, "正在执行调价任务，请停止调价后再操作！");
        smart.Pause();
        EXPECT_FALSE(kav::RestoreStrategies(engine, engine.AccountDbPath(), file, &message));
        smart.Stop();
        EXPECT_EQ(smart.EndRun(), TJENGINE_STOPPED);
    }
    EXPECT_TRUE(kav::RestoreStrategies(engine, engine.AccountDbPath(), file, &message));
    EXPECT_EQ(message, "恢复策略成功！");
    EXPECT_FALSE(kav::RestoreStrategies(engine, engine.AccountDbPath(), "", &message));
    EXPECT_EQ(message, "无法定位想要恢复的策略文件！");
    engine.Shutdown();
    kav::Settings::Instance().Reset();
}

}  // namespace
