#include "sync/SyncAccountCore.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "api/ApiJson.h"
#include "api/ApiManager.h"
#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"

namespace kav {

FanOut ComputeFanOut(size_t n, size_t unit) {
    FanOut f;
    if (n == 0 || unit == 0) return f;
    size_t slices = (n + unit - 1) / unit;
    f.workers = std::min<size_t>(slices, 3);
    f.perWorker = n / f.workers;
    f.remainder = n - f.perWorker * f.workers;
    return f;
}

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

std::string ScheduleText(const std::vector<std::pair<int64_t, std::string>>& weekHours) {
    std::map<int64_t, std::string> weeks;
    // The first entry of a week stays, even one without hours: a later one does not fill it in.
    for (const auto& [week, hours] : weekHours) weeks.emplace(week, hours);
    std::string text;
    for (const auto& [week, hours] : weeks) {
        if (week <= 0 || hours.empty()) continue;
        if (!text.empty()) text += ",";
        text += std::to_string(week) + ":" + hours;
    }
    return text;
}

}  // namespace kav

std::string AccountStatusText(int code) {
    switch (code) {
        case 0:
            return "等待审核";
        case 1:
            return "账户正常生效";
        case 2:
            return "余额不足";
        case -1:
            return "未填写信息";
        case -2:
            return "注册未充值";
        case -3:
            return "审核拒绝";
        case -4:
            return "账户已关闭";
        case -5:
            return "待分配";
        case -6:
            return "账户已注销";
        case -7:
            return "待销售确认";
        case -100:
            return "全部";
        default:
            return "未知状态";
    }
}

namespace {

std::string Lookup(const std::map<std::string, std::string>& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

std::string PlanStatusText(const std::string& status) {
    static const std::map<std::string, std::string> t = {{"enable", "有效"}, {"pause", "暂停"}};
    return Lookup(t, status);
}

std::string KeywordOptStatusText(const std::string& optStatus) {
    static const std::map<std::string, std::string> t = {{"enabled", "启用"}, {"paused", "暂停"}};
    return Lookup(t, optStatus);
}

std::string KeywordStatusText(const std::string& status) {
    static const std::map<std::string, std::string> t = {{"pause", "暂停投放"}, {"enable", "有效"},
                                                         {"pending", "待审核"}, {"reject", "审核拒绝"},
                                                         {"delete", "已删除"},  {"ineffective", "搜索无效"}};
    return Lookup(t, status);
}

std::string MobileStatusText(const std::string& status) {
    static const std::map<std::string, std::string> t = {
        {"pending", "待审核"}, {"pass", "有效"}, {"reject", "审核拒绝"}, {"ineffective", "移动搜索无效"}};
    return Lookup(t, status);
}

std::string MatchTypeText(const std::string& matchType) {
    static const std::map<std::string, std::string> t = {
        {"exact", "精确"}, {"broad", "广泛"}, {"phrase", "普通短语"}, {"phrase_intelligence", "智能短语"}};
    return Lookup(t, matchType);
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr size_t kPlanUnit = 99;
constexpr size_t kIdUnit = 10;
constexpr size_t kDetailUnit = 999;
constexpr uint64_t kMaxQueuedRows = 40000;

const char* const kPlanColumns =
    "`id`,`name`,`status`,`budget`,`region`,`searchIntention`,`schedule`,`startDate`,`endDate`,`addTime`,"
    "`updateTime`,`mobilePriceRate`,`negtiveWords`,`exactNegtiveWords`,`isPrecise`,`device`";
const char* const kGroupColumns =
    "`id`,`name`,`planId`,`planName`,`status`,`price`,`negativeWords`,`exactNegativeWords`,`addTime`,`updateTime`";
const char* const kWordColumns =
    "`id`,`name`,`planId`,`groupId`,`planName`,`groupName`,`orgbid`,`bid`,`matchType`,`destinationUrl`,"
    "`mobileDestinationUrl`,`deeplinkUrl`,`optStatus`,`mobileStatus`,`status`,`cause`,`pcLowestPrice`,"
    "`pcLeft3Price`,`pcLeftPrice`,`addTime`,`updateTime`,`wildcardTag`,`tagCause`";

std::string InsertSql(const char* table, const char* columns, int count) {
    std::string sql = std::string("insert into `") + table + "` (" + columns + ") values (";
    for (int i = 0; i < count; ++i) sql += i ? ", ?" : "?";
    return sql + ");";
}

const std::string& PlanInsert() {
    static const std::string s = InsertSql("plan", kPlanColumns, 16);
    return s;
}
const std::string& GroupInsert() {
    static const std::string s = InsertSql("group", kGroupColumns, 10);
    return s;
}
const std::string& WordInsert() {
    static const std::string s = InsertSql("word", kWordColumns, 23);
    return s;
}

using JsonValue = rapidjson::Value;

const JsonValue* Member(const JsonValue& obj, const char* name) {
    if (!obj.IsObject()) return nullptr;
    auto it = obj.FindMember(name);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A member "as received": texts as they are, numbers in decimal, anything else empty.
std::string Text(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    if (!v) return {};
    if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
    if (v->IsUint64()) return std::to_string(v->GetUint64());
    if (v->IsInt64()) return std::to_string(v->GetInt64());
    if (v->IsDouble()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", v->GetDouble());
        return buf;
    }
    if (v->IsBool()) return v->GetBool() ? "true" : "false";
    return {};
}

std::string Amount(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    return v ? kav::JsonAmountText(*v) : std::string();
}

std::string UIntText(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    return v ? kav::JsonUIntText(*v) : std::string();
}

uint64_t Id(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    uint64_t id = 0;
    if (v) kav::JsonId(*v, &id);
    return id;
}

// ["a","b"] -> "a","b" (each word in double quotes, joined by ",").
std::string WordList(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    if (!v || !v->IsArray()) return {};
    std::string text;
    for (const auto& w : v->GetArray()) {
        if (!w.IsString()) continue;
        if (!text.empty()) text += ",";
        text += "\"" + std::string(w.GetString(), w.GetStringLength()) + "\"";
    }
    return text;
}

std::string RegionText(const JsonValue& obj) {
    const JsonValue* v = Member(obj, "region");
    if (!v) return {};
    std::string raw;
    if (v->IsString()) {
        raw.assign(v->GetString(), v->GetStringLength());
    } else if (v->IsArray()) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        v->Accept(w);
        raw = buf.GetString();
    } else {
        raw = Text(obj, "region");
    }
    std::string out;
    for (char c : raw)
        if (c != '"' && c != '[' && c != ']') out += c;
    return out;
}

std::string Schedule(const JsonValue& obj) {
    const JsonValue* v = Member(obj, "schedule");
    if (!v || !v->IsArray()) return {};
    std::vector<std::pair<int64_t, std::string>> entries;
    for (const auto& e : v->GetArray()) {
        const JsonValue* week = Member(e, "week");
        const JsonValue* hour = Member(e, "hour");
        double w = 0;
        if (!week || !kav::JsonNumber(*week, &w)) continue;
        std::string hours;
        if (hour && hour->IsArray()) {
            for (const auto& h : hour->GetArray()) {
                if (h.IsInt64())
                    hours += std::to_string(h.GetInt64());
                else if (h.IsString())
                    hours += std::string(h.GetString(), h.GetStringLength());
            }
        }
        entries.emplace_back(static_cast<int64_t>(w), hours);
    }
    return kav::ScheduleText(entries);
}

// Parses REPLY and returns its array member NAME; sets *err to the matching message otherwise.
const JsonValue* ReplyArray(rapidjson::Document& doc, const std::string& reply, const char* name,
                            const std::string& notJson, const std::string& noMember, const std::string& notArray,
                            std::string* err) {
    doc.Parse(reply.c_str(), reply.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        *err = notJson;
        return nullptr;
    }
    const JsonValue* v = Member(doc, name);
    if (!v) {
        *err = noMember;
        return nullptr;
    }
    if (!v->IsArray()) {
        *err = notArray;
        return nullptr;
    }
    return v;
}

std::vector<uint64_t> IdsOf(const JsonValue& arr) {
    std::vector<uint64_t> ids;
    ids.reserve(arr.Size());
    for (const auto& v : arr.GetArray()) {
        uint64_t id = 0;
        if (kav::JsonId(v, &id)) ids.push_back(id);
    }
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CSyncAccountCore::CSyncAccountCore(CMainEngine& engine) : m_engine(engine) {}

CSyncAccountCore::~CSyncAccountCore() { JoinAsync(); }

bool CSyncAccountCore::StartAsync(std::vector<std::string> planIds) {
    std::lock_guard<std::mutex> g(m_asyncLock);
    if (m_asyncBusy) return false;
    if (m_async.joinable()) m_async.join();
    m_asyncBusy = true;
    m_async = std::thread([this, ids = std::move(planIds)] {
        if (ids.empty())
            SyncAll();
        else
            SyncPlans(ids);
        m_asyncBusy = false;
    });
    return true;
}

void CSyncAccountCore::JoinAsync() {
    std::lock_guard<std::mutex> g(m_asyncLock);
    if (m_async.joinable()) m_async.join();
}

bool CSyncAccountCore::EngineRunning() const { return m_engine.Running(); }

int CSyncAccountCore::GetSyncState() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_state;
}

void CSyncAccountCore::SetState(int state) {
    std::lock_guard<std::mutex> g(m_stateLock);
    m_state = state;
}

SyncProgress CSyncAccountCore::GetSyncProgress() const {
    std::lock_guard<std::mutex> g(m_progressLock);
    return m_progress;
}

void CSyncAccountCore::SetAccountInfoChanged(std::function<void()> handler) {
    std::lock_guard<std::mutex> g(m_handlerLock);
    m_accountInfoChanged = std::move(handler);
}

void CSyncAccountCore::ReportProgress(int kind, int value, const std::string& text) {
    std::lock_guard<std::mutex> g(m_progressLock);
    switch (kind) {
        case 0:
            m_progress.accountDone = true;
            break;
        case 1:
            m_progress.planTotal = value;
            ++m_progress.planDone;
            m_progress.currentPlan = text;
            break;
        case 2:
            m_progress.groupTotal = value;
            ++m_progress.groupDone;
            m_progress.currentGroup = text;
            break;
        case 3:
            m_progress.keywordTotal = value;
            ++m_progress.keywordDone;
            m_progress.currentKeyword = text;
            break;
        default:
            break;
    }
}

void CSyncAccountCore::Fail(Run& run, const std::string& message) {
    // The first failure names the cause; later ones are its consequences. The state shows it at
    // once, while the download still winds down.
    if (!run.failed.exchange(true)) {
        m_lastError.Set(message);
        SetState(SYNC_FAILED);
    }
}

void CSyncAccountCore::ClearLists() {
    m_planIds.Clear();
    m_groupIdsForDetails.Clear();
    m_groupIdsForKeywords.Clear();
    m_keywordIds.Clear();
    m_keywordTotal = 0;
}

void CSyncAccountCore::FanOutStage(Run& run, XList<uint64_t>& list, size_t unit,
                                   void (CSyncAccountCore::*worker)(Run&, std::vector<uint64_t>)) {
    std::vector<uint64_t> ids = list.TakeAll();
    ids.erase(std::remove(ids.begin(), ids.end(), uint64_t{0}), ids.end());
    kav::FanOut f = kav::ComputeFanOut(ids.size(), unit);
    std::vector<std::thread> threads;
    size_t pos = 0;
    for (size_t w = 0; w < f.workers; ++w) {
        std::vector<uint64_t> slice(ids.begin() + pos, ids.begin() + pos + f.perWorker);
        pos += f.perWorker;
        threads.emplace_back(
            [this, &run, worker, s = std::move(slice)]() mutable { (this->*worker)(run, std::move(s)); });
    }
    if (pos < ids.size()) (this->*worker)(run, std::vector<uint64_t>(ids.begin() + pos, ids.end()));
    for (auto& t : threads) t.join();
}

// ---- plan stage ------------------------------------------------------------------------------

// ---- requests shared by the stages -------------------------------------------------------------

namespace {

using Texts = SyncReplyTexts;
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

void CSyncAccountCore::FetchChildIds(Run& run, const std::vector<uint64_t>& parents, IdListCall call,
                                     const char* member, const ReplyTexts& t,
                                     const std::function<void(const std::vector<uint64_t>&)>& sink) {
    CApiManager& api = CApiManager::Instance();
    for (uint64_t parent : parents) {
        if (run.failed) return;
        if (m_stopRequested) {
            Fail(run, kSyncStoppedText);
            return;
        }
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
        const JsonValue* arr = ReplyArray(doc, reply, member, t.notJson, t.noMember, t.notArray, &err);
        if (!arr) {
            Fail(run, err);
            return;
        }
        sink(IdsOf(*arr));
    }
}

void CSyncAccountCore::FetchDetails(Run& run, const std::vector<uint64_t>& ids, size_t unit, DetailCall call,
                                    const char* member, const ReplyTexts& t,
                                    const std::function<std::string(const JsonValue&)>& row) {
    CApiManager& api = CApiManager::Instance();
    for (size_t pos = 0; pos < ids.size() && !run.failed; pos += unit) {
        if (m_stopRequested) {
            Fail(run, kSyncStoppedText);
            return;
        }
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
        const JsonValue* list = ReplyArray(doc, reply, member, "", "", "", &err);
        if (!list) {
            Fail(run, t.unreadable);
            return;
        }
        for (const auto& element : list->GetArray()) {
            std::string failure = row(element);
            if (!failure.empty()) {
                Fail(run, failure);
                return;
            }
        }
    }
}

bool CSyncAccountCore::PlanStage(Run& run) {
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
    XList<uint64_t> work;
    m_planIds.Clear();
    for (uint64_t id : IdsOf(*arr)) {
        m_planIds.Add(id);
        work.Add(id);
    }
    FanOutStage(run, work, kPlanUnit, &CSyncAccountCore::PlanDetailsWorker);
    return !run.failed;
}

void CSyncAccountCore::PlanDetailsWorker(Run& run, std::vector<uint64_t> ids) {
    const int total = static_cast<int>(m_planIds.Size());
    auto row = [&](const JsonValue& p) -> std::string {
        uint64_t id = Id(p, "id");
        std::string name = Text(p, "name");
        m_planNames.Set(id, name);
        std::vector<kav::SqlValue> v = {std::to_string(id),
                                        name,
                                        Text(p, "status"),
                                        Amount(p, "budget"),
                                        RegionText(p),
                                        std::string(),
                                        Schedule(p),
                                        Text(p, "startDate"),
                                        Text(p, "endDate"),
                                        Text(p, "addTime"),
                                        Text(p, "updateTime"),
                                        UIntText(p, "mobilePriceRate"),
                                        WordList(p, "negtiveWords"),
                                        WordList(p, "exactNegtiveWords"),
                                        UIntText(p, "isPrecise"),
                                        UIntText(p, "device")};
        if (!QueuePlanRow(run, std::move(v))) return "plan_解析计划数据失败";
        ReportProgress(1, total, name);
        return "";
    };
    FetchDetails(run, ids, kPlanUnit, &CApiManager::GetCampaignInfoByIdList, "campaignList", kPlanDetailTexts, row);
}

// ---- group stage -----------------------------------------------------------------------------

bool CSyncAccountCore::GroupStage(Run& run) {
    if (run.failed) return false;
    if (m_planIds.Empty()) {
        Fail(run, "group_计划ID列表为空");
        return false;
    }
    FanOutStage(run, m_planIds, kIdUnit, &CSyncAccountCore::GroupIdsWorker);
    if (run.failed) return false;
    FanOutStage(run, m_groupIdsForDetails, kDetailUnit, &CSyncAccountCore::GroupDetailsWorker);
    return !run.failed;
}

void CSyncAccountCore::GroupIdsWorker(Run& run, std::vector<uint64_t> ids) {
    FetchChildIds(run, ids, &CApiManager::GetGroupIdListByCampaignId, "groupIdList", kGroupIdTexts,
                  [this](const std::vector<uint64_t>& found) {
                      for (uint64_t id : found) {
                          m_groupIdsForDetails.Add(id);
                          m_groupIdsForKeywords.Add(id);
                      }
                  });
}

void CSyncAccountCore::GroupDetailsWorker(Run& run, std::vector<uint64_t> ids) {
    auto row = [&](const JsonValue& g) -> std::string {
        uint64_t id = Id(g, "id");
        uint64_t planId = Id(g, "campaignId");
        std::string name = Text(g, "name");
        std::string planName;
        m_planNames.Get(planId, &planName);
        m_groupNames.Set(id, name);
        m_groupPlans.Set(id, planId);
        std::vector<kav::SqlValue> v = {std::to_string(id),
                                        name,
                                        std::to_string(planId),
                                        planName,
                                        Text(g, "status"),
                                        Amount(g, "price"),
                                        WordList(g, "negativeWords"),
                                        WordList(g, "exactNegativeWords"),
                                        Text(g, "addTime"),
                                        Text(g, "updateTime")};
        if (!QueueGroupRow(run, std::move(v))) return "group_解析推广组数据失败";
        ReportProgress(2, static_cast<int>(m_groupIdsForKeywords.Size()), name);
        return "";
    };
    FetchDetails(run, ids, kDetailUnit, &CApiManager::GetGroupInfoByIdList, "groupList", kGroupDetailTexts, row);
}

// ---- keyword stage ---------------------------------------------------------------------------

bool CSyncAccountCore::KeywordStage(Run& run) {
    if (run.failed) return false;
    if (m_groupIdsForKeywords.Empty()) {
        Fail(run, "word_推广组ID列表为空");
        return false;
    }
    FanOutStage(run, m_groupIdsForKeywords, kIdUnit, &CSyncAccountCore::KeywordIdsWorker);
    if (run.failed) return false;
    m_keywordTotal = static_cast<int>(m_keywordIds.Size());
    FanOutStage(run, m_keywordIds, kDetailUnit, &CSyncAccountCore::KeywordDetailsWorker);
    return !run.failed;
}

void CSyncAccountCore::KeywordIdsWorker(Run& run, std::vector<uint64_t> ids) {
    FetchChildIds(run, ids, &CApiManager::GetKeywordIdListByGroupId, "keywordIdList", kWordIdTexts,
                  [this](const std::vector<uint64_t>& found) {
                      for (uint64_t id : found) m_keywordIds.Add(id);
                  });
}

void CSyncAccountCore::KeywordDetailsWorker(Run& run, std::vector<uint64_t> ids) {
    const int total = m_keywordTotal.load();
    auto row = [&](const JsonValue& k) -> std::string {
        uint64_t id = Id(k, "id");
        uint64_t groupId = Id(k, "groupId");
        std::string groupName;
        uint64_t planId = 0;
        std::string planName;
        if (!m_groupNames.Get(groupId, &groupName) || !m_groupPlans.Get(groupId, &planId) ||
            !m_planNames.Get(planId, &planName)) {
            return "word_解析关键词详情数据错误(0x003)";
        }
        std::string word = Text(k, "word");
        std::string price = Amount(k, "price");
        std::vector<kav::SqlValue> v = {std::to_string(id),
                                        word,
                                        std::to_string(planId),
                                        std::to_string(groupId),
                                        planName,
                                        groupName,
                                        price,
                                        price,
                                        Text(k, "matchType"),
                                        Text(k, "destinationUrl"),
                                        Text(k, "mobileDestinationUrl"),
                                        Text(k, "deeplinkUrl"),
                                        Text(k, "optStatus"),
                                        Text(k, "mobileStatus"),
                                        Text(k, "status"),
                                        Text(k, "cause"),
                                        Amount(k, "pcLowestPrice"),
                                        Amount(k, "pcLeft3Price"),
                                        Amount(k, "pcLeftPrice"),
                                        Text(k, "addTime"),
                                        Text(k, "updateTime"),
                                        UIntText(k, "wildcardTag"),
                                        Text(k, "tagCause")};
        if (!QueueWordRow(run, std::move(v))) return "word_解析关键词数据失败";
        ReportProgress(3, total, word);
        return "";
    };
    FetchDetails(run, ids, kDetailUnit, &CApiManager::GetKeywordInfoByIdList, "keywordList", kWordDetailTexts, row);
}

// ---- account information ---------------------------------------------------------------------

bool CSyncAccountCore::RefreshAccountInfo(bool inSync) {
    std::string reply;
    if (!CApiManager::Instance().GetAccountInfo(reply)) return false;
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        m_lastError.Set("account_解析账户基础信息失败");
        return false;
    }
    auto number = [&doc](const char* name, double dflt) {
        const JsonValue* v = Member(doc, name);
        double d = dflt;
        if (v && !kav::JsonNumber(*v, &d)) d = dflt;
        return d;
    };
    auto fixed = [](const char* fmt, double d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, fmt, d);
        return std::string(buf);
    };
    int status = static_cast<int>(number("status", 101));
    m_engine.SetAccountStatus(status);
    const std::vector<std::pair<const char*, std::string>> pairs = {
        {"name", Text(doc, "userName")},
        {"accstat", AccountStatusText(status)},
        {"company", Text(doc, "companyName")},
        {"site_url_all", Text(doc, "allowDomain")},
        {"site_url_m", Text(doc, "allowMobileDomain")},
        {"linker_email", Text(doc, "email")},
        {"budget", fixed("%.2f", number("budget", 0))},
        {"appbudget", fixed("%.0f", number("appBudget", 0))},
        {"mvbudget", fixed("%.0f", number("mvBudget", 0))},
        {"balance", fixed("%.2f", number("balance", 0))},
    };
    std::string dbPath = m_engine.AccountDbPath();
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        kav::SqlTransaction tx(db);
        CppSQLite3Statement st = db.CompileStatement("update `account` set `accContent`=? where `accKey`=?;");
        for (const auto& [key, value] : pairs) {
            st.bindAll(value, key);
            st.ExecuteUpdate();
        }
        st.Finalize();
        tx.Commit();
    } catch (CppSQLite3Exception& e) {
        m_lastError.Set("账户基本信息入库失败-[" + e.ErrorMessage() + "]");
        return false;
    }
    if (inSync) ReportProgress(0, 0, std::string());
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        handler = m_accountInfoChanged;
    }
    if (handler) handler();
    return true;
}

// ---- work file and replacement ---------------------------------------------------------------

bool CSyncAccountCore::PrepareWorkFile(Run& run) {
    run.dbPath = m_engine.AccountDbPath();
    if (run.dbPath.empty()) {
        Fail(run, "同步账户-账户未启动");
        return false;
    }
    // A fresh name per download: rows still queued for an earlier, failed download can never
    // land in this one's file. Leftovers of killed processes go first.
    static std::atomic<uint64_t> serial{0};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_engine.AccountDir(), ec)) {
        if (entry.path().filename().string().rfind("sync-work", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
    run.workPath = m_engine.AccountDir() + "sync-work-" +
                   std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
                   std::to_string(++serial) + ".sqlite";
    try {
        CppSQLite3DB db;
        db.Open(run.dbPath);
        db.execDML("ATTACH DATABASE ? AS `stage`;", run.workPath);
        // Same columns as the account's tables, without their unique indexes: the copy into the
        // account database decides about duplicates.
        db.ExecuteUpdate(
            "CREATE TABLE `stage`.`plan` AS SELECT * FROM `main`.`plan` WHERE 0;"
            "CREATE TABLE `stage`.`group` AS SELECT * FROM `main`.`group` WHERE 0;"
            "CREATE TABLE `stage`.`word` AS SELECT * FROM `main`.`word` WHERE 0;");
        db.ExecuteUpdate("DETACH DATABASE `stage`;");
    } catch (CppSQLite3Exception& e) {
        Fail(run, "同步账户-删除数据库中数据时发生错误--[" + e.ErrorMessage() + "]");
        return false;
    }
    return true;
}

bool CSyncAccountCore::WaitRowsWritten(Run& run) {
    int64_t waitS = kav::Settings::Instance().Int("sync_write_wait_s");
    if (!m_engine.WaitForQueuedWrites(static_cast<int>(std::max<int64_t>(waitS, 1) * 1000))) {
        Fail(run, "同步账户-写入数据超时--[" + m_engine.Writer().LastError() + "]");
        return false;
    }
    return true;
}

bool CSyncAccountCore::ReplaceStructure(Run& run, Replace what, const std::vector<std::string>& chosen) {
    try {
        CppSQLite3DB db;
        db.Open(run.dbPath);
        // The copy rebuilds six keyword indexes: give it room so it does not spill pages.
        db.ExecuteUpdate("PRAGMA cache_size=-65536;");
        db.execDML("ATTACH DATABASE ? AS `stage`;", run.workPath);
        {
            db.ExecuteUpdate("begin immediate transaction;");
            try {
                // Every queued row must have arrived; a dropped one would leave a gap.
                auto count = [&db](const char* table) {
                    return db.execScalar64(std::string("SELECT count(*) FROM `stage`.`") + table + "`;");
                };
                if (count("plan") != run.plansQueued || count("group") != run.groupsQueued ||
                    count("word") != run.wordsQueued) {
                    throw CppSQLite3Exception(CPPSQLITE_ERROR, "queued rows missing from the work file");
                }
                if (what == Replace::All) {
                    db.ExecuteUpdate(
                        "delete from `main`.`word`; delete from `main`.`group`; delete from `main`.`plan`;");
                } else if (what == Replace::PlansOnly) {
                    db.ExecuteUpdate("delete from `main`.`plan`;");
                } else {
                    CppSQLite3Statement dw = db.CompileStatement("DELETE FROM `main`.`word` WHERE `planId`=?;");
                    CppSQLite3Statement dg = db.CompileStatement("DELETE FROM `main`.`group` WHERE `planId`=?;");
                    for (const std::string& id : chosen) {
                        dw.bindAll(id);
                        dw.ExecuteUpdate();
                        dg.bindAll(id);
                        dg.ExecuteUpdate();
                    }
                }
                if (what != Replace::ChosenPlans) {
                    db.ExecuteUpdate(std::string("INSERT OR IGNORE INTO `main`.`plan` (") + kPlanColumns + ") SELECT " +
                                     kPlanColumns + " FROM `stage`.`plan` ORDER BY rowid;");
                }
                if (what != Replace::PlansOnly) {
                    db.ExecuteUpdate(std::string("INSERT OR IGNORE INTO `main`.`group` (") + kGroupColumns +
                                     ") SELECT " + kGroupColumns + " FROM `stage`.`group` ORDER BY rowid;");
                    // Strategies and tags are copied back in the same step, for chosen plans too,
                    // so tagged keywords never drop out of the tag filters.
                    db.ExecuteUpdate(
                        std::string("INSERT OR IGNORE INTO `main`.`word` (") + kWordColumns +
                        ",`bidcelv`,`wordtag`) SELECT " + kWordColumns +
                        ",ifnull((select `bidcelv` from `main`.`celv` where `celv`.`wordId`=`s`.`id`),''),"
                        "ifnull((select `tagName` from `main`.`wordtag` where `wordtag`.`wordId`=`s`.`id`),'')"
                        " FROM `stage`.`word` AS `s` ORDER BY rowid;");
                }
                if (what != Replace::PlansOnly) {
                    // When the structure was last downloaded, for the status shown to the user.
                    db.execDML(
                        "REPLACE INTO `main`.`account` (`accKey`, `accContent`) VALUES(?, "
                        "strftime('%s','now'));",
                        std::string(kav::kLastDownloadKey));
                }
                db.ExecuteUpdate("commit transaction;");
            } catch (CppSQLite3Exception&) {
                try {
                    db.ExecuteUpdate("rollback transaction;");
                } catch (CppSQLite3Exception&) {
                }
                throw;
            }
        }
        db.ExecuteUpdate("DETACH DATABASE `stage`;");
    } catch (CppSQLite3Exception& e) {
        Fail(run, "更新数据库中的策略失败-[" + e.ErrorMessage() + "]");
        return false;
    }
    return true;
}

bool CSyncAccountCore::QueueRow(Run& run, const std::string& sql, std::vector<kav::SqlValue> values) {
    kav::SqlWriter& writer = m_engine.Writer();
    uint64_t seq = writer.Enqueue(run.workPath, sql, std::move(values));
    if (seq == 0) return false;
    // The download is faster than the disk: hold the workers back once the queue is long, so a
    // large account does not pile up in memory.
    if (seq > kMaxQueuedRows && writer.Pending() > kMaxQueuedRows) writer.WaitApplied(seq - kMaxQueuedRows / 2, 600000);
    return true;
}

bool CSyncAccountCore::QueuePlanRow(Run& run, std::vector<kav::SqlValue> values) {
    if (!QueueRow(run, PlanInsert(), std::move(values))) return false;
    ++run.plansQueued;
    return true;
}

bool CSyncAccountCore::QueueGroupRow(Run& run, std::vector<kav::SqlValue> values) {
    if (!QueueRow(run, GroupInsert(), std::move(values))) return false;
    ++run.groupsQueued;
    return true;
}

bool CSyncAccountCore::QueueWordRow(Run& run, std::vector<kav::SqlValue> values) {
    if (!QueueRow(run, WordInsert(), std::move(values))) return false;
    ++run.wordsQueued;
    return true;
}

void CSyncAccountCore::DiscardWorkFile(Run& run) {
    if (run.workPath.empty()) return;
    // Rows of a failed download may still be queued for the file; let them go first so that
    // nothing recreates it after it is removed.
    if (run.failed) m_engine.WaitForQueuedWrites(60000);
    std::error_code ec;
    std::filesystem::remove(run.workPath, ec);
    std::filesystem::remove(run.workPath + "-journal", ec);
}

// ---- the operations --------------------------------------------------------------------------

bool CSyncAccountCore::SyncAll() {
    std::unique_lock<std::mutex> busy(m_runLock, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    SetState(SYNC_RUNNING);
    m_lastError.Clear();
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        m_progress = SyncProgress();
    }
    m_planNames.Clear();
    m_groupNames.Clear();
    m_groupPlans.Clear();
    ClearLists();

    Run run;
    if (!PrepareWorkFile(run)) {
        SetState(SYNC_FAILED);
        return false;
    }
    std::thread account([this, &run] {
        if (!RefreshAccountInfo(true)) {
            std::string msg = m_lastError.Get();
            Fail(run, msg.empty() ? "account_" + CApiManager::Instance().GetLastError() : msg);
        }
    });
    PlanStage(run) && GroupStage(run) && KeywordStage(run);
    account.join();

    bool ok = !run.failed && WaitRowsWritten(run) && ReplaceStructure(run, Replace::All, {});
    DiscardWorkFile(run);
    if (!ok) {
        SetState(SYNC_FAILED);
        return false;
    }
    // The final counts stay readable until the next download starts, so a watcher that polls
    // after the end still sees what was done.
    SetState(SYNC_DONE);
    m_planNames.Clear();
    m_groupNames.Clear();
    m_groupPlans.Clear();
    ClearLists();
    return true;
}

bool CSyncAccountCore::SyncPlans(const std::vector<std::string>& planIds) {
    if (planIds.empty()) return false;
    std::vector<uint64_t> ids;
    for (const std::string& s : planIds) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
        ids.push_back(std::strtoull(s.c_str(), nullptr, 10));
    }
    std::unique_lock<std::mutex> busy(m_runLock, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        m_progress = SyncProgress();
        m_progress.planTotal = m_progress.planDone = static_cast<int>(planIds.size());
    }
    SetState(SYNC_RUNNING);
    m_lastError.Clear();
    m_groupNames.Clear();
    m_groupPlans.Clear();
    ClearLists();

    Run run;
    if (!PrepareWorkFile(run)) {
        SetState(SYNC_FAILED);
        return false;
    }
    // Plan names come from the plan list refresh that preceded the choice; plans it did not see
    // are named from the stored plan rows.
    try {
        CppSQLite3DB db;
        db.Open(run.dbPath);
        CppSQLite3Statement st = db.CompileStatement("select `name` from `plan` where `id`=?;");
        for (size_t i = 0; i < ids.size(); ++i) {
            if (m_planNames.Contains(ids[i])) continue;
            st.bindAll(planIds[i]);
            CppSQLite3Query q = st.ExecuteQuery();
            if (!q.eof()) m_planNames.Set(ids[i], q.getStringField(0));
            q.Finalize();
            st.Reset();
        }
    } catch (CppSQLite3Exception&) {
        // Missing names make the keyword stage report its own error.
    }

    std::thread account([this, &run] {
        if (!RefreshAccountInfo(true)) {
            std::string msg = m_lastError.Get();
            Fail(run, msg.empty() ? "account_" + CApiManager::Instance().GetLastError() : msg);
        }
    });
    for (uint64_t id : ids) m_planIds.Add(id);
    GroupStage(run) && KeywordStage(run);
    account.join();

    bool ok = !run.failed && WaitRowsWritten(run) && ReplaceStructure(run, Replace::ChosenPlans, planIds);
    DiscardWorkFile(run);
    if (!ok) {
        SetState(SYNC_FAILED);
        return false;
    }
    // The final counts stay readable until the next download starts, so a watcher that polls
    // after the end still sees what was done.
    SetState(SYNC_DONE);
    m_planNames.Clear();
    ClearLists();
    return true;
}

bool CSyncAccountCore::RefreshPlans() {
    std::unique_lock<std::mutex> busy(m_runLock, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    SetState(SYNC_RUNNING);
    m_lastError.Clear();
    {
        // The counts of an earlier download are kept until the next one starts; this is one.
        std::lock_guard<std::mutex> g(m_progressLock);
        m_progress = SyncProgress();
    }
    m_planNames.Clear();
    ClearLists();
    Run run;
    bool ok =
        PrepareWorkFile(run) && PlanStage(run) && WaitRowsWritten(run) && ReplaceStructure(run, Replace::PlansOnly, {});
    DiscardWorkFile(run);
    if (!ok) SetState(SYNC_FAILED);
    SetState(SYNC_IDLE);
    return ok;
}

// ---- periodic refresh ------------------------------------------------------------------------

void CAccountRefreshLoop::Start(CSyncAccountCore& core, std::function<void(bool)> after) {
    Stop();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this, &core, after = std::move(after)] {
        for (;;) {
            bool ok = core.RefreshAccountInfo(false);
            if (after) after(ok);
            // Waits the period, ending early on Stop() or when the application stops running.
            std::unique_lock<std::mutex> g(m_lock);
            int64_t period = std::max<int64_t>(kav::Settings::Instance().Int("account_refresh_s"), 1);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(period);
            while (!m_stop && core.EngineRunning() && std::chrono::steady_clock::now() < until)
                m_wake.wait_for(g, std::chrono::seconds(2), [this] { return m_stop; });
            if (m_stop || !core.EngineRunning()) return;
        }
    });
}

void CAccountRefreshLoop::Stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}
