/*
 * Tests the account database helpers on a schema that UpgradeSchema builds from kAccountDdl. The
 * helpers reset and clear the per-keyword work mark bRead and the run columns, mark keywords for a
 * run within one domain, and refill columns copied from other tables. Each test starts from a new
 * file in a temporary directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace {

class AccountDb : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() + "/data.sqlite";
        // The schema is created in the file before the connection opens it.
        ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
        db.Open(path);
    }
    kav::test::TempDir dir;
    std::string path;
    CppSQLite3DB db;
};

TEST_F(AccountDb, ResetWorkMarksClearsRunColumns) {
    // Resetting with no domain clears bRead, makes orgbid and bid equal, empties the ranking and
    // showdetails columns, and zeroes every celv tjresult.
    db.ExecuteUpdate(
        "insert into word(id, bid, orgbid, bRead, tjorgranking, pcranking, mranking, showdetails) values"
        "('1', '1.20', '0.90', 1, '左1', '左2', '右3', 'x'), ('2', '', '5.00', 0, '', '', '', '');"
        "insert into celv(wordId, tjresult) values('1', 3), ('2', 0);");
    kav::ddl::ResetWorkMarks(db);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from word where bRead=0 and orgbid=bid and tjorgranking='' and "
                               "pcranking='' and mranking='' and showdetails='';"),
              2);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from celv where tjresult=0;"), 2);
}

TEST_F(AccountDb, RunPreparationTouchesTheMarksOfItsOwnDomainOnly) {
    // Keywords 1-3 are bidding's (2 marked by a running bid), 4-5 monitored (4 marked by monitoring).
    db.ExecuteUpdate(
        "insert into word(id, bid, orgbid, bRead, showdetails) values ('1', '1.00', '0.50', 0, 'x'),"
        "('2', '1.00', '0.50', 1, 'x'), ('3', '1.00', '0.50', 0, 'x'), ('4', '1.00', '0.50', 1, 'x'),"
        "('5', '1.00', '0.50', 0, 'x');"
        "insert into monitor(wordId) values ('4'), ('5');");
    // bRead in id order as digits. For example, "10010" means ids 1 and 4 are marked.
    auto marks = [this] {
        std::string m;
        for (auto q = db.ExecuteQuery("select bRead from word order by id;"); !q.eof(); q.nextRow())
            m += std::to_string(q.getIntField(0));
        return m;
    };
    // A keyword task asking for a monitored keyword does not mark it.
    auto marked = kav::ddl::MarkForRun(db, kav::ddl::MarkDomain::Keywords, {"1", "5"}, "`showdetails`=''");
    EXPECT_EQ(marked, std::vector<std::string>{"1"});
    EXPECT_EQ(marks(), "10010");
    EXPECT_EQ(db.ExecuteScalar("select count(*) from word where showdetails='';"), 1);
    EXPECT_EQ(kav::ddl::CountWorkMarks(db, kav::ddl::MarkDomain::Keywords), 1);
    // Monitoring's preparation leaves the keyword task's marks alone.
    kav::ddl::MarkForRun(db, kav::ddl::MarkDomain::Monitored, {"5"}, "");
    EXPECT_EQ(marks(), "10001");
    // A new session's reset of one domain keeps the other's marks and results.
    db.ExecuteUpdate("insert into celv(wordId, tjresult) values('1', 3), ('5', 3);");
    // The keyword reset clears 1's mark and its celv result. Keyword 5 keeps its mark and its
    // result of 3.
    kav::ddl::ResetWorkMarks(db, kav::ddl::MarkDomain::Keywords);
    EXPECT_EQ(marks(), "00001");
    EXPECT_EQ(db.ExecuteScalar("select tjresult from celv where wordId='5';"), 3);
    EXPECT_EQ(db.ExecuteScalar("select tjresult from celv where wordId='1';"), 0);
}

TEST_F(AccountDb, CopiedColumnsAreEmptyTextWhenSourceRowIsMissing) {
    db.ExecuteUpdate(
        "insert into word(id, bidcelv, wordtag) values('1', 'old', 'old'), ('2', 'old', 'old');"
        "insert into celv(wordId, bidcelv) values('1', '左1-3 0.30-2.00');"
        "insert into wordtag(wordId, tagName) values('2', '品牌词');");
    // Both copied columns are rewritten from celv and wordtag. A keyword with no source row gets
    // empty text rather than NULL, replacing 'old'.
    kav::ddl::RefillCopiedColumns(db);
    auto q = db.ExecuteQuery("select id, bidcelv, wordtag from word order by id;");
    EXPECT_EQ(q.getStringField("bidcelv"), "左1-3 0.30-2.00");
    EXPECT_FALSE(q.fieldIsNull("wordtag"));
    EXPECT_EQ(q.getStringField("wordtag"), "");
    q.nextRow();
    EXPECT_FALSE(q.fieldIsNull("bidcelv"));
    EXPECT_EQ(q.getStringField("bidcelv"), "");
    EXPECT_EQ(q.getStringField("wordtag"), "品牌词");
}

TEST_F(AccountDb, ClearWorkMarksTakesLongIdListsAndHostileIds) {
    // One transaction wraps the 1204 inserts so that they are committed together.
    kav::SqlTransaction tx(db);
    CppSQLite3Statement ins = db.CompileStatement("insert into word(id, bRead) values(?, 1);");
    std::vector<std::string> ids;
    for (int i = 0; i < 1203; ++i) {
        ids.push_back(std::to_string(1000000000000 + i));
        ins.bind(1, ids.back());
        ins.ExecuteUpdate();
    }
    ins.bind(1, "1') OR ('1'='1");
    ins.ExecuteUpdate();
    tx.Commit();

    // An empty list clears nothing. The id made of quotes and OR matches only its own row.
    EXPECT_EQ(kav::ddl::ClearWorkMarks(db, {}), 0);
    EXPECT_EQ(kav::ddl::ClearWorkMarks(db, {"1') OR ('1'='1"}), 1);
    ids.pop_back();  // keep one marked
    // The 1202 listed ids are cleared, which leaves only the last numbered id marked.
    EXPECT_EQ(kav::ddl::ClearWorkMarks(db, ids), 1202);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from word where bRead=1;"), 1);
}

}  // namespace
