// The three stages of a download (plans, groups, keywords): id lists fetched per parent, details in
// batches, spread over at most three workers per step. The details of one level are fetched while
// the ids of the next level are listed, so a small account does not wait for its steps one by one.
#include <algorithm>
#include <thread>

#include "api/ApiManager.h"
#include "common/Settings.h"
#include "sync/SyncAccountCore.h"
#include "sync/SyncJson.h"

using namespace kav::syncjson;

namespace kav {

// Splits N ids into slices of UNIT and uses at most three workers. For example, n=250 with unit=99
// gives 3 slices, 3 workers, 83 each and remainder 1. n=5 with unit=1 gives 3 workers, 1 each and
// remainder 2. n=100 with unit=999 gives 1 worker with all 100. A zero n or unit returns the
// FanOut as default-built.
FanOut ComputeFanOut(size_t n, size_t unit) {
    FanOut f;
    if (n == 0 || unit == 0) return f;
    size_t slices = (n + unit - 1) / unit;
    f.workers = std::min<size_t>(slices, 3);
    f.perWorker = n / f.workers;
    f.remainder = n - f.perWorker * f.workers;
    return f;
}

// For example, count=2000 with unit=999 gives {999, 999, 2}. A zero unit returns an empty list
// instead of looping forever.
std::vector<size_t> BatchSizes(size_t count, size_t unit) {
    std::vector<size_t> sizes;
    if (unit == 0) return sizes;
    while (count > 0) {
        size_t take = std::min(count, unit);
        sizes.push_back(take);
        count -= take;
    }
    return sizes;
}

}  // namespace kav

namespace {

// The most plan ids one detail request carries; it is also the slice size that decides how many
// workers the plan details get.
constexpr size_t kPlanUnit = 99;
// Each parent id is a request of its own: a handful of plans or groups is spread over the three
// workers as well, instead of one worker asking for them one after another.
constexpr size_t kIdUnit = 1;
// The most group or keyword ids one detail request carries, and the slice size for their fan-out.
constexpr size_t kDetailUnit = 999;

}  // namespace

void CSyncAccountCore::FanOutStage(Run& run, XList<uint64_t>& list, size_t unit,
                                   void (CSyncAccountCore::*worker)(Run&, std::vector<uint64_t>)) {
    std::vector<uint64_t> ids = list.TakeAll();
    // Zero ids are removed before counting, so they neither cause a request nor add a worker.
    ids.erase(std::remove(ids.begin(), ids.end(), uint64_t{0}), ids.end());
    kav::FanOut f = kav::ComputeFanOut(ids.size(), unit);
    std::vector<std::thread> threads;
    size_t pos = 0;
    for (size_t w = 0; w < f.workers; ++w) {
        std::vector<uint64_t> slice(ids.begin() + pos, ids.begin() + pos + f.perWorker);
        pos += f.perWorker;
        // run and this are captured by reference; the joins at the end keep both alive for every
        // thread.
        threads.emplace_back([this, &run, worker, s = std::move(slice)]() mutable {
            kav::LowerWorkerThreadPriority();
            (this->*worker)(run, std::move(s));
        });
    }
    // The remainder is handled on the calling thread while the workers run. With 5 ids and unit 1,
    // three threads take one id each and the caller takes the last two.
    if (pos < ids.size()) (this->*worker)(run, std::vector<uint64_t>(ids.begin() + pos, ids.end()));
    for (auto& t : threads) t.join();
}

namespace {

using Texts = SyncReplyTexts;
// The detail texts fill only the first two entries and the last; the id-list texts leave the first
// and last entries empty.
const Texts kPlanDetailTexts = {"plan_GetPlanInfo函数参数错误", "plan_获取计划详情失败", "", "", "", "",
                                "plan_解析计划数据失败"};
const Texts kGroupIdTexts = {"",
                             "group_获取推广组ID失败(0x002)",
                             "group_解析推广组ID失败(0x001)",
                             "group_解析推广组ID失败(0x002)",
                             "group_请求推广组ID返回的数据错误(0x001)",
                             "group_请求推广组ID返回的数据错误(0x002)",
                             ""};
const Texts kGroupDetailTexts = {"group_GetGroupInfo函数参数错误", "group_获取推广组详情失败", "", "", "", "",
                                 "group_解析推广组数据失败"};
const Texts kWordIdTexts = {"",
                            "word_获取关键词ID失败(0x002)",
                            "word_解析关键词ID失败(0x001)",
                            "word_解析关键词ID失败(0x002)",
                            "word_请求关键词ID返回的数据错误(0x001)",
                            "word_请求关键词ID返回的数据错误(0x002)",
                            ""};
const Texts kWordDetailTexts = {"word_GetWordInfo函数参数错误", "word_获取关键词详情失败", "", "", "", "",
                                "word_解析关键词数据失败"};

}  // namespace

// Sends one request per parent. Any failure marks the run failed and ends this worker; the other
// workers see run.failed before their next parent. SINK may be called from several workers at
// once, once per parent.
void CSyncAccountCore::FetchChildIds(Run& run, const std::vector<uint64_t>& parents, IdListCall call,
                                     const char* member, const ReplyTexts& t,
                                     const std::function<void(const std::vector<uint64_t>&)>& sink) {
    CApiManager& api = CApiManager::Instance();
    for (uint64_t parent : parents) {
        if (run.failed || StopRequested(run)) return;
        std::string reply;
        if (!(api.*call)(parent, reply)) {
            Fail(run, t.request);
            return;
        }
        if (reply.empty()) {
            Fail(run, t.empty);
            return;
        }
        rapidjson::Document doc;
        std::string err;
        // ReplyArray returns the array named MEMBER, or null with the matching text from T in err.
        const JsonValue* arr = ReplyArray(doc, reply, member, t.notJson, t.noMember, t.notArray, &err);
        if (!arr) {
            Fail(run, err);
            return;
        }
        sink(IdsOf(*arr));
    }
}

// Requests details UNIT ids at a time. For example, 2000 ids with unit 999 make three requests of
// 999, 999 and 2. ROW returns an empty string for a stored element and the failure text otherwise.
void CSyncAccountCore::FetchDetails(Run& run, const std::vector<uint64_t>& ids, size_t unit, DetailCall call,
                                    const char* member, const ReplyTexts& t,
                                    const std::function<std::string(const JsonValue&)>& row) {
    CApiManager& api = CApiManager::Instance();
    for (size_t pos = 0; pos < ids.size() && !run.failed && !StopRequested(run); pos += unit) {
        std::vector<uint64_t> batch(ids.begin() + pos, ids.begin() + std::min(ids.size(), pos + unit));
        if (batch.empty()) {
            Fail(run, t.argument);
            return;
        }
        std::string reply;
        if (!(api.*call)(batch, reply)) {
            Fail(run, t.request);
            return;
        }
        rapidjson::Document doc;
        std::string err;
        // No specific texts are passed here, so any unreadable reply is reported with the single
        // t.unreadable message.
        const JsonValue* list = ReplyArray(doc, reply, member, "", "", "", &err);
        if (!list) {
            Fail(run, t.unreadable);
            return;
        }
        // The first element whose row fails ends the worker; rows already queued from this reply
        // stay queued.
        for (const auto& element : list->GetArray()) {
            std::string failure = row(element);
            if (!failure.empty()) {
                Fail(run, failure);
                return;
            }
        }
    }
}

// Runs FIRST on a new thread and SECOND on the caller, then joins. Their return values are
// ignored: the result comes from run.failed, which either side may set.
bool CSyncAccountCore::BothAtOnce(Run& run, const std::function<bool()>& first, const std::function<bool()>& second) {
    std::thread other([&first] {
        kav::LowerWorkerThreadPriority();
        first();
    });
    second();
    other.join();
    return !run.failed;
}

// Lists the plan ids with one request. The ids are stored twice because the plan details and the
// group ids each read their own list.
bool CSyncAccountCore::PlanIdStage(Run& run) {
    if (run.failed) return false;
    CApiManager& api = CApiManager::Instance();
    std::string reply;
    if (!api.GetCampaignIdList(reply)) {
        Fail(run, "plan_获取计划ID失败");
        return false;
    }
    rapidjson::Document doc;
    std::string err;
    const JsonValue* arr =
        ReplyArray(doc, reply, "campaignIdList", "plan_解析计划ID失败", "plan_请求计划ID返回的数据错误(0x001)",
                   "plan_请求计划ID返回的数据错误(0x002)", &err);
    if (!arr) {
        Fail(run, err);
        return false;
    }
    m_planIds.Clear();
    m_planIdsForDetails.Clear();
    for (uint64_t id : IdsOf(*arr)) {
        m_planIds.Add(id);
        m_planIdsForDetails.Add(id);
    }
    // The total is taken before any details are fetched; the detail workers read it for their
    // progress reports.
    m_planTotal = static_cast<int>(m_planIds.Size());
    return true;
}

bool CSyncAccountCore::PlanDetailStage(Run& run) {
    if (run.failed) return false;
    // Plan details run only after the id stage, because they read m_planIdsForDetails.
    FanOutStage(run, m_planIdsForDetails, kPlanUnit, &CSyncAccountCore::PlanDetailsWorker);
    return !run.failed;
}

// && stops at the first failed stage, so details are never fetched without ids.
bool CSyncAccountCore::PlanStage(Run& run) { return PlanIdStage(run) && PlanDetailStage(run); }

// total is read once per worker. Each plan's name is recorded for the group and keyword rows, and
// a row the writer refuses fails the worker.
void CSyncAccountCore::PlanDetailsWorker(Run& run, std::vector<uint64_t> ids) {
    const int total = m_planTotal.load();
    auto row = [&](const JsonValue& p) -> std::string {
        std::string name = Text(p, "name");
        m_planNames.Set(Id(p, "id"), name);
        std::vector<kav::SqlValue> v = PlanRow(p);
        if (!QueuePlanRow(run, std::move(v))) return "plan_解析计划数据失败";
        ReportProgress(1, total, name);
        return "";
    };
    FetchDetails(run, ids, kPlanUnit, &CApiManager::GetCampaignInfoByIdList, "campaignList", kPlanDetailTexts, row);
}

// ---- group stage -----------------------------------------------------------------------------

bool CSyncAccountCore::GroupIdStage(Run& run) {
    // An account without plans ends the download here instead of fetching nothing.
    if (run.failed) return false;
    if (m_planIds.Empty()) {
        Fail(run, "group_计划ID列表为空");
        return false;
    }
    FanOutStage(run, m_planIds, kIdUnit, &CSyncAccountCore::GroupIdsWorker);
    // Read only after FanOutStage joined every worker, so the count covers the groups of all
    // plans.
    m_groupTotal = static_cast<int>(m_groupIdsForKeywords.Size());
    return !run.failed;
}

bool CSyncAccountCore::GroupDetailStage(Run& run) {
    if (run.failed) return false;
    FanOutStage(run, m_groupIdsForDetails, kDetailUnit, &CSyncAccountCore::GroupDetailsWorker);
    return !run.failed;
}

// Each group id goes into two lists, one per stage that reads it, because group details and
// keyword ids run at the same time.
void CSyncAccountCore::GroupIdsWorker(Run& run, std::vector<uint64_t> ids) {
    FetchChildIds(run, ids, &CApiManager::GetGroupIdListByCampaignId, "groupIdList", kGroupIdTexts,
                  [this](const std::vector<uint64_t>& found) {
                      for (uint64_t id : found) {
                          m_groupIdsForDetails.Add(id);
                          m_groupIdsForKeywords.Add(id);
                      }
                  });
}

// A group whose plan name is unknown keeps an empty plan name, because Get's result is not
// checked. m_groupPlans records each group's plan for the keyword rows.
void CSyncAccountCore::GroupDetailsWorker(Run& run, std::vector<uint64_t> ids) {
    auto row = [&](const JsonValue& g) -> std::string {
        uint64_t id = Id(g, "id");
        uint64_t planId = Id(g, "campaignId");
        std::string name = Text(g, "name");
        std::string planName;
        m_planNames.Get(planId, &planName);
        m_groupNames.Set(id, name);
        m_groupPlans.Set(id, planId);
        std::vector<kav::SqlValue> v = GroupRow(g, planName);
        if (!QueueGroupRow(run, std::move(v))) return "group_解析推广组数据失败";
        // m_groupTotal is read per row; it was set before the details started.
        ReportProgress(2, m_groupTotal.load(), name);
        return "";
    };
    FetchDetails(run, ids, kDetailUnit, &CApiManager::GetGroupInfoByIdList, "groupList", kGroupDetailTexts, row);
}

// ---- keyword stage ---------------------------------------------------------------------------

bool CSyncAccountCore::KeywordIdStage(Run& run) {
    // An account whose plans hold no groups ends the download here.
    if (run.failed) return false;
    if (m_groupIdsForKeywords.Empty()) {
        Fail(run, "word_推广组ID列表为空");
        return false;
    }
    FanOutStage(run, m_groupIdsForKeywords, kIdUnit, &CSyncAccountCore::KeywordIdsWorker);
    // Set after every worker joined; keyword detail workers read it for their progress.
    m_keywordTotal = static_cast<int>(m_keywordIds.Size());
    return !run.failed;
}

bool CSyncAccountCore::KeywordDetailStage(Run& run) {
    if (run.failed) return false;
    FanOutStage(run, m_keywordIds, kDetailUnit, &CSyncAccountCore::KeywordDetailsWorker);
    return !run.failed;
}

// GroupIdStage must finish first, because both parallel stages read the lists it fills.
// KeywordDetailStage needs the group names recorded by GroupDetailStage.
bool CSyncAccountCore::GroupAndKeywordStages(Run& run) {
    // Group details and keyword ids both need only the group ids; keyword details need the group
    // names, so they wait for both.
    return GroupIdStage(run) &&
           BothAtOnce(
               run, [&] { return GroupDetailStage(run); }, [&] { return KeywordIdStage(run); }) &&
           KeywordDetailStage(run);
}

void CSyncAccountCore::KeywordIdsWorker(Run& run, std::vector<uint64_t> ids) {
    FetchChildIds(run, ids, &CApiManager::GetKeywordIdListByGroupId, "keywordIdList", kWordIdTexts,
                  [this](const std::vector<uint64_t>& found) {
                      for (uint64_t id : found) m_keywordIds.Add(id);
                  });
}

// A keyword whose group name, group plan or plan name cannot be found ends the worker with the
// 0x003 text. This is why keyword details run only after the group details.
void CSyncAccountCore::KeywordDetailsWorker(Run& run, std::vector<uint64_t> ids) {
    const int total = m_keywordTotal.load();
    auto row = [&](const JsonValue& k) -> std::string {
        uint64_t groupId = Id(k, "groupId");
        std::string groupName;
        uint64_t planId = 0;
        std::string planName;
        if (!m_groupNames.Get(groupId, &groupName) || !m_groupPlans.Get(groupId, &planId) ||
            !m_planNames.Get(planId, &planName)) {
            return "word_解析关键词详情数据错误(0x003)";
        }
        std::string word = Text(k, "word");
        std::vector<kav::SqlValue> v = WordRow(k, planId, planName, groupName);
        if (!QueueWordRow(run, std::move(v))) return "word_解析关键词数据失败";
        ReportProgress(3, total, word);
        return "";
    };
    FetchDetails(run, ids, kDetailUnit, &CApiManager::GetKeywordInfoByIdList, "keywordList", kWordDetailTexts, row);
}
