// Keyword tags (set, create, remove, rename, delete with their messages, filtered on by the page),
// the plan/group tree with its counts and the plan/group name search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "pages/PageFixture.h"
#include "records/AccountTree.h"
#include "records/WordTags.h"
#include "storage/Ddl.h"
#include "test_support/TempDir.h"

namespace {

// Each test writes a fresh fixture account into its own temporary directory, so tag changes never
// carry from one test to the next.
class WordTags : public ::testing::Test {
protected:
    void SetUp() override {
        db = dir.path() + "/data.sqlite";
        kav::test::WriteFixtureAccount(db);
    }
    // (word.wordtag, wordtag.tagName or "-" when there is no row) of ID.
    std::pair<std::string, std::string> TagOf(const std::string& id) {
        CppSQLite3DB c;
        c.Open(db);
        // The id is bound twice, once for the subquery and once for the outer where. This lets a
        // test see whether the copied column and the wordtag table agree.
        auto q = c.execQuery(
            "select `wordtag`, ifnull((select `tagName` from `wordtag` where `wordId`=?), '-') "
            "from `word` where `id`=?;",
            id, id);
        return {q.getStringField(0), q.getStringField(1)};
    }
    // The ids come back in the page's own row order, and the expectations below depend on it.
    // RowAt returning false ends the walk. EXPECT rather than ASSERT is used because gtest's
    // ASSERT cannot sit in a function returning a value.
    std::vector<std::string> Tagged(const std::string& tag) {
        kav::CSmartLogic page;
        kav::KeywordFilter f;
        f.tags = {tag};
        page.SetFilter(f);
        EXPECT_TRUE(page.Load(db));
        std::vector<std::string> ids;
        kav::STRUCT_SMARTLIST r;
        for (int row = 0; page.RowAt(row, &r); ++row) ids.push_back(std::to_string(r.id));
        return ids;
    }
    kav::test::TempDir dir;
    std::string db;
};

TEST_F(WordTags, SetReplacesTheTagAndThePageFiltersOnIt) {
    std::string msg;
    // The fixture starts with two tags, A and B.
    EXPECT_EQ(kav::ListWordTags(db), (std::vector<std::string>{"A", "B"}));
    // 1003 carries "B": one tag per keyword, so it is replaced.
    ASSERT_TRUE(kav::SetWordTag(db, "重点'词", {"1003", "1002", ""}, &msg)) << msg;
    EXPECT_EQ(msg, "关键词分组设置成功！");
    // The quote in the name comes back unchanged in both the column and the table. The empty id in
    // the request was skipped, not refused.
    EXPECT_EQ(TagOf("1003"), std::make_pair(std::string("重点'词"), std::string("重点'词")));
    EXPECT_EQ(TagOf("1002"), std::make_pair(std::string("重点'词"), std::string("重点'词")));
    // B drops off the list once 1003, its only keyword, carries another tag.
    EXPECT_EQ(kav::ListWordTags(db), (std::vector<std::string>{"A", "重点'词"}));
    EXPECT_EQ(Tagged("重点'词"), (std::vector<std::string>{"1003", "1002"}));
    EXPECT_TRUE(Tagged("B").empty());

    // The loaded page shows the new tag in its rows without a reload.
    kav::CSmartLogic page;
    kav::KeywordFilter f;
    f.planIds = {"101"};
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    // SetTag returns the row indexes it changed. 9999 has no row, so only 1001's row is returned.
    auto rows = page.SetTag({"1001", "9999"}, "新");
    ASSERT_EQ(rows, std::vector<int>{page.FindRow("1001")});
    EXPECT_EQ(page.CellText(rows[0], kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "tag")), "新");
}

TEST_F(WordTags, RefusedRequestsChangeNothing) {
    struct Case {
        const char* what;
        std::string tag;
        std::vector<std::string> ids;
        std::string path;
        std::string message;
    };
    // After each case, 1001 must still carry A in both places. One unknown id refuses the whole
    // request, known ids included. "1 or 1" is reported as a missing keyword rather than matching
    // rows.
    const std::vector<Case> cases = {
        {"empty name", "", {"1001"}, db, "分组名称不能为空！"},
        {"no keyword", "T", {}, db, "请先选择要设置分组的关键词！"},
        {"only empty ids", "T", {"", ""}, db, "请先选择要设置分组的关键词！"},
        {"no account started", "T", {"1001"}, "", "关键词分组设置失败，请检查填写数据是否正确！"},
        {"unknown keyword among known ones", "T", {"1001", "424242"}, db, "关键词不存在：424242"},
        {"not an id", "T", {"1001", "1 or 1"}, db, "关键词不存在：1 or 1"},
    };
    for (const Case& c : cases) {
        std::string msg;
        EXPECT_FALSE(kav::SetWordTag(c.path, c.tag, c.ids, &msg)) << c.what;
        EXPECT_EQ(msg, c.message) << c.what;
        EXPECT_EQ(TagOf("1001"), std::make_pair(std::string("A"), std::string("A"))) << c.what;
    }
    std::string msg;
    EXPECT_FALSE(kav::RemoveWordTags(db, {}, &msg));
    EXPECT_EQ(msg, "请先选择要删除分组的关键词！");
    EXPECT_FALSE(kav::RemoveWordTags(db, {"1001", "77"}, &msg));
    EXPECT_EQ(msg, "关键词不存在：77");
    EXPECT_EQ(TagOf("1001"), std::make_pair(std::string("A"), std::string("A")));
    // A database error on the second keyword rolls back the first one too.
    {
        CppSQLite3DB c;
        c.Open(db);
        // The trigger aborts only the update of 1004. SetWordTag therefore fails after 1001 was
        // already written in the same call.
        c.execDML(
            "create trigger `no_tag` before update of `wordtag` on `word` when new.`id`='1004' "
            "begin select raise(abort, 'refused'); end;");
    }
    EXPECT_FALSE(kav::SetWordTag(db, "Z", {"1001", "1004"}, &msg));
    // rfind at 0 is a prefix check, since the database's own error text may follow the message.
    EXPECT_EQ(msg.rfind("关键词分组设置失败，请检查填写数据是否正确！", 0), 0u) << msg;
    EXPECT_EQ(TagOf("1001"), std::make_pair(std::string("A"), std::string("A")));
}

TEST_F(WordTags, RemoveCreateRenameDelete) {
    std::string msg;
    // Removing from keywords without a tag succeeds too.
    ASSERT_TRUE(kav::RemoveWordTags(db, {"1001", "1002"}, &msg));
    EXPECT_EQ(msg, "删除分组成功！");
    // Removal empties the column and leaves no wordtag row, hence "-".
    EXPECT_EQ(TagOf("1001"), std::make_pair(std::string(""), std::string("-")));
    EXPECT_EQ(Tagged("A"), (std::vector<std::string>{"1004"}));

    // An existing name is refused even when the keywords are new to it.
    EXPECT_FALSE(kav::CreateWordTag(db, "A", {"1002"}, &msg));
    EXPECT_EQ(msg, "分组【A】已存在！");
    ASSERT_TRUE(kav::CreateWordTag(db, "新品", {"1002", "1006"}, &msg));
    EXPECT_EQ(Tagged("新品"), (std::vector<std::string>{"1006", "1002"}));

    int changed = 0;
    // Renaming into an existing tag merges the two. changed counts only the 2 keywords that moved,
    // and B then also holds 1003.
    ASSERT_TRUE(kav::RenameWordTag(db, "新品", "B", &msg, &changed));  // into an existing tag
    EXPECT_EQ(msg, "分组重命名成功！");
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(Tagged("B"), (std::vector<std::string>{"1006", "1003", "1002"}));
    EXPECT_EQ(TagOf("1006").second, "B");
    // The changed pointer is left out here, so that argument is optional.
    EXPECT_FALSE(kav::RenameWordTag(db, "无此分组", "C", &msg));
    EXPECT_EQ(msg, "分组【无此分组】不存在！");
    EXPECT_FALSE(kav::RenameWordTag(db, "B", "", &msg));
    EXPECT_EQ(msg, "分组名称不能为空！");

    // 3 is the merged B: 1006, 1003 and 1002.
    ASSERT_TRUE(kav::DeleteWordTag(db, "B", &msg, &changed));
    EXPECT_EQ(msg, "删除分组成功！");
    EXPECT_EQ(changed, 3);
    EXPECT_TRUE(Tagged("B").empty());
    EXPECT_EQ(TagOf("1003"), std::make_pair(std::string(""), std::string("-")));
    EXPECT_FALSE(kav::DeleteWordTag(db, "B", &msg));
    EXPECT_EQ(msg, "分组【B】不存在！");

    // Only A remains, on 1004 alone after 1001 lost it above.
    auto counts = kav::ListWordTagCounts(db);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].tag, "A");
    EXPECT_EQ(counts[0].keywords, 1);
    // The count is placed between the two colour tags, padded with a space on each side.
    EXPECT_EQ(kav::SetWordTagTip("#333333", "#DC4B38", 3),
              "<f 4><c #333333>将对选中的<c #DC4B38> 3 </c>个词进行设置分组</c></f>");
    EXPECT_EQ(kav::RemoveWordTagsQuestion(2), "将删除选中的<c #DC4B38> 2 </c>个关键词的分组，确定继续吗？");
}

TEST_F(WordTags, TagsComeBackAfterTheKeywordsAreReplaced) {
    std::string msg;
    ASSERT_TRUE(kav::SetWordTag(db, "留", {"1002", "1007"}, &msg));
    {
        // What a download does: the keyword rows are replaced, then the copied columns refilled.
        CppSQLite3DB c;
        c.Open(db);
        // Clearing the column wipes every tag from word. RefillCopiedColumns must restore them
        // from the wordtag table, including the fixture's A on 1004 and 1001.
        c.execDML("update `word` set `wordtag`='';");
        kav::ddl::RefillCopiedColumns(c);
    }
    EXPECT_EQ(Tagged("留"), (std::vector<std::string>{"1007", "1002"}));
    EXPECT_EQ(Tagged("A"), (std::vector<std::string>{"1004", "1001"}));
}

TEST_F(WordTags, TreeOfPlansAndGroupsWithCounts) {
    auto tree = kav::LoadAccountTree(db);
    ASSERT_EQ(tree.size(), 2u);
    // By name: "品牌计划" (E5..) before "通用计划" (E9..).
    EXPECT_EQ(tree[0].plan.id, "101");
    EXPECT_EQ(tree[0].plan.text, "品牌计划");
    // The plan count of 5 equals its groups' 3 + 2.
    EXPECT_EQ(tree[0].plan.keywords, 5);
    ASSERT_EQ(tree[0].groups.size(), 2u);
    EXPECT_EQ(tree[0].groups[0].name, "品牌组");
    EXPECT_EQ(tree[0].groups[0].keywords, 3);
    // text adds " (暂停)" for a paused group, while name, as checked above, stays bare.
    EXPECT_EQ(tree[0].groups[1].text, "活动组 (暂停)");
    EXPECT_EQ(tree[0].groups[1].keywords, 2);
    EXPECT_EQ(tree[1].plan.text, "通用计划 (暂停)");
    // Monitored keywords are not on the smart page, so not counted.
    EXPECT_EQ(tree[1].plan.keywords, 1);
    EXPECT_EQ(tree[1].groups[0].planId, "102");
    // With an empty second part, the node text is the name unchanged.
    EXPECT_EQ(kav::TreeNodeText("x", ""), "x");
}

TEST_F(WordTags, SearchPlansAndGroupsByName) {
    // Neither the empty box nor its hint text starts a search.
    EXPECT_FALSE(kav::LeftSearchApplies(""));
    EXPECT_FALSE(kav::LeftSearchApplies(kav::kLeftSearchHint));
    EXPECT_TRUE(kav::LeftSearchApplies("组"));
    auto r = kav::SearchPlansAndGroups(db, "组");
    EXPECT_TRUE(r.plans.empty());
    ASSERT_EQ(r.groups.size(), 3u);
    EXPECT_EQ(r.groups[0].id, "1201");  // newest id first
    // The branch texts carry their counts, zero included.
    EXPECT_EQ(r.PlanBranchText(), "推广计划（共0条）");
    EXPECT_EQ(r.GroupBranchText(), "推广组（共3条）");
    r = kav::SearchPlansAndGroups(db, "通用");
    EXPECT_EQ(r.plans.size(), 1u);
    EXPECT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.plans[0].text, "通用计划 (暂停)");
    // Wildcards match only themselves.
    r = kav::SearchPlansAndGroups(db, "%");
    EXPECT_TRUE(r.plans.empty());
    EXPECT_TRUE(r.groups.empty());
}

}  // namespace
