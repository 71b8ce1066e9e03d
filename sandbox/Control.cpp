// The control interface: test and demo hooks below /_control/ (never faulted, no API key).
#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>

#include "Areas.h"
#include "Sandbox.h"

namespace kav::sandbox {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Every control reply is sent as UTF-8 JSON with the given status.
void Reply(httplib::Response& res, const std::string& json, int status = 200) {
    res.status = status;
    res.set_content(json, "application/json;charset=UTF-8");
}

// Builds the error body through the writer, so quotes and control characters in MESSAGE are
// escaped.
void Error(httplib::Response& res, const std::string& message, int status = 400) {
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("error");
    w.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
    w.EndObject();
    Reply(res, b.GetString(), status);
}

// Passes the length explicitly, so strings containing NUL bytes are written whole.
void Str(Writer& w, const std::string& s) { w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size())); }

// An empty body counts as "{}", so routes whose fields are all optional accept a bare POST. On
// failure this writes the 400 reply itself, and callers only return.
bool ParseBody(const httplib::Request& req, rapidjson::Document* d, httplib::Response& res) {
    const std::string body = req.body.empty() ? "{}" : req.body;
    d->Parse(body.c_str(), body.size());
    if (d->HasParseError() || !d->IsObject()) {
        Error(res, "body must be a JSON object");
        return false;
    }
    return true;
}

// Accepts a JSON unsigned integer or a non-empty decimal string that is consumed fully. "42" gives
// 42, while "42a" and "" return false.
bool GetU64(const rapidjson::Value& o, const char* name, uint64_t* out) {
    if (!o.HasMember(name)) return false;
    const auto& v = o[name];
    if (v.IsUint64()) {
        *out = v.GetUint64();
        return true;
    }
    if (v.IsString()) {
        char* end = nullptr;
        *out = std::strtoull(v.GetString(), &end, 10);
        return end && *end == 0 && v.GetStringLength() > 0;
    }
    return false;
}

// Integer JSON values also pass IsNumber and are read as doubles.
bool GetDouble(const rapidjson::Value& o, const char* name, double* out) {
    if (!o.HasMember(name) || !o[name].IsNumber()) return false;
    *out = o[name].GetDouble();
    return true;
}

// Codes 1 and 2 match the Device values. Any other text gives 0, which overrides treat as any
// device.
int DeviceCode(const std::string& s) { return s == "computer" ? 1 : s == "mobile" ? 2 : 0; }

}  // namespace

// Reads account vectors without locking, so callers must already hold the account lock. Indices go
// from keyword to group to plan through the stored plan and group fields.
std::string Sandbox::KeywordJson(Account& a, size_t index) {
    const Keyword& k = a.keywords[index];
    const Group& g = a.groups[k.group];
    const Plan& p = a.plans[g.plan];
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("user");
    Str(w, a.Params().user);
    w.Key("id");
    w.Uint64(k.id);
    w.Key("word");
    Str(w, k.word);
    w.Key("price");
    w.Double(k.price);
    w.Key("mobilePrice");
    // The mobile price is price times percent, rounded to the fen. Price 2.37 at rate 90 gives
    // round(213.3)/100 = 2.13.
    w.Double(std::round(k.price * p.mobilePriceRate) / 100.0);
    w.Key("status");
    w.String(KwStatusText(k.status));
    w.Key("mobileStatus");
    w.String(MobileStatusText(k.mobileStatus));
    w.Key("matchType");
    w.String(MatchTypeText(k.matchType));
    w.Key("lowestPrice");
    // lowestPrice is a float, and rounding to the fen keeps 0.3f from printing as 0.30000001.
    w.Double(std::round(k.lowestPrice * 100.0) / 100.0);
    w.Key("quality");
    w.Double(k.quality);
    w.Key("groupId");
    w.Uint64(g.id);
    w.Key("groupEnabled");
    w.Bool(g.enabled);
    w.Key("planId");
    w.Uint64(p.id);
    w.Key("planEnabled");
    w.Bool(p.enabled);
    w.Key("planDevice");
    Str(w, p.device);
    w.Key("mobilePriceRate");
    w.Int(p.mobilePriceRate);
    w.Key("inSchedule");
    w.Bool(InSchedule(p));
    w.Key("planRegions");
    w.StartArray();
    for (const auto& r : p.regions) Str(w, r);
    w.EndArray();
    w.Key("eligibleComputer");
    // Eligibility is reported for the whole country, given as the empty region.
    w.Bool(Eligible(a, k, "", Device::Computer));
    w.Key("eligibleMobile");
    w.Bool(Eligible(a, k, "", Device::Mobile));
    w.EndObject();
    return b.GetString();
}

// Bodies of the status routes.
std::string Sandbox::InfoJson() {
    // The report page sizes are constants written here, not read from any setting.
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("seed");
    w.Uint64(m_opts.seed);
    w.Key("accounts");
    w.StartArray();
    for (auto& a : m_accounts) {
        w.StartObject();
        w.Key("user");
        Str(w, a->Params().user);
        w.Key("plans");
        w.Uint64(a->plans.size());
        w.Key("groups");
        w.Uint64(a->groups.size());
        w.Key("keywords");
        w.Uint64(a->keywords.size());
        w.EndObject();
    }
    w.EndArray();
    w.Key("reportPageSizes");
    w.StartObject();
    w.Key("invalidClick");
    w.Int(10);
    w.Key("campaignNow");
    w.Int(20);
    w.Key("keywordNow");
    w.Int(500);
    w.EndObject();
    w.EndObject();
    return b.GetString();
}

// The per-path counts (count, failures) are summed into total under m_countLock alone. The update
// summary is built separately under m_logLock.
std::string Sandbox::CountersJson() {
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("requests");
    w.StartObject();
    int64_t total = 0;
    {
        std::lock_guard<std::mutex> g(m_countLock);
        for (const auto& [path, c] : m_counts) {
            Str(w, path);
            w.StartObject();
            w.Key("count");
            w.Int64(c.first);
            w.Key("failures");
            w.Int64(c.second);
            w.EndObject();
            total += c.first;
        }
    }
    w.EndObject();
    w.Key("total");
    w.Int64(total);
    w.Key("faults");
    w.RawValue(m_faults.ToJson().c_str(), m_faults.ToJson().size(), rapidjson::kObjectType);
    {
        std::lock_guard<std::mutex> g(m_logLock);
        int64_t accepted = 0, withPrice = 0;
        double lo = 0, hi = 0;
        // lo and hi start from the first priced entry, so both stay 0 when no entry carries a
        // price.
        for (const auto& e : m_updateLog) {
            accepted += e.accepted;
            if (!e.hasPrice) continue;
            if (withPrice == 0 || e.price < lo) lo = e.price;
            if (withPrice == 0 || e.price > hi) hi = e.price;
            ++withPrice;
        }
        w.Key("updates");
        w.StartObject();
        w.Key("records");
        w.Uint64(m_updateSeq);
        w.Key("accepted");
        w.Int64(accepted);
        w.Key("withPrice");
        w.Int64(withPrice);
        w.Key("outOfRange");
        w.Int64(m_outOfRange);
        w.Key("subFen");
        w.Int64(m_subFen);
        w.Key("minPrice");
        w.Double(lo);
        w.Key("maxPrice");
        w.Double(hi);
        w.EndObject();
    }
    w.EndObject();
    return b.GetString();
}

// upper_bound needs m_updateLog ordered by seq. It returns up to LIMIT entries with seq greater
// than SINCE, and "last" lets a poller pass it back as the next since.
std::string Sandbox::UpdatesJson(uint64_t since, size_t limit) {
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    std::lock_guard<std::mutex> g(m_logLock);
    w.Key("last");
    w.Uint64(m_updateSeq);
    w.Key("entries");
    w.StartArray();
    size_t n = 0;
    auto it = std::upper_bound(m_updateLog.begin(), m_updateLog.end(), since,
                               [](uint64_t v, const UpdateLogEntry& e) { return v < e.seq; });
    for (; it != m_updateLog.end() && n < limit; ++it, ++n) {
        w.StartObject();
        w.Key("seq");
        w.Uint64(it->seq);
        w.Key("timeMs");
        w.Int64(it->timeMs);
        w.Key("user");
        Str(w, it->user);
        w.Key("id");
        w.Uint64(it->id);
        w.Key("price");
        if (it->hasPrice)
            w.Double(it->price);
        else
            w.Null();
        w.Key("status");
        Str(w, it->status);
        w.Key("matchType");
        Str(w, it->matchType);
        w.Key("accepted");
        w.Bool(it->accepted);
        w.Key("fault");
        if (it->fault == FaultMode::None)
            w.Null();
        else
            w.String(FaultName(it->fault));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

void Sandbox::MountControl(httplib::Server& s) {
    MountControlStatus(s);
    MountControlAccount(s);
    MountControlAuction(s);
    MountControlRuntime(s);
}

// Liveness, the accounts, request counters and the keyword/update records received.
void Sandbox::MountControlStatus(httplib::Server& s) {
    s.Get("/_control/ping", [](const httplib::Request&, httplib::Response& res) { Reply(res, "{\"ok\":true}"); });

    s.Get("/_control/info", [this](const httplib::Request&, httplib::Response& res) { Reply(res, InfoJson()); });

    s.Get("/_control/counters",
          [this](const httplib::Request&, httplib::Response& res) { Reply(res, CountersJson()); });

    // The counters and the update log are cleared under their own locks in turn. Resetting
    // m_updateSeq to 0 means a poller still sending an old since gets no entries until new
    // sequences pass it.
    s.Post("/_control/counters/reset", [this](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> g(m_countLock);
            m_counts.clear();
        }
        {
            std::lock_guard<std::mutex> g(m_logLock);
            m_updateLog.clear();
            m_updateSeq = 0;
            m_outOfRange = 0;
            m_subFen = 0;
        }
        m_faults.ResetCounts();
        Reply(res, "{\"ok\":true}");
    });

    // Every keyword/update record received: ?since=SEQ&limit=N
    s.Get("/_control/updates", [this](const httplib::Request& req, httplib::Response& res) {
        // A missing since parses as 0 and returns the log from the start. A missing limit allows
        // 100000 entries.
        uint64_t since = std::strtoull(req.get_param_value("since").c_str(), nullptr, 10);
        size_t limit =
            req.has_param("limit") ? std::strtoull(req.get_param_value("limit").c_str(), nullptr, 10) : 100000;
        Reply(res, UpdatesJson(since, limit));
    });
}

// Reading and changing plans, groups and keywords of an account.
void Sandbox::MountControlAccount(httplib::Server& s) {
    // ?id=ID or ?word=TEXT (&user=NAME, default the first account)
    s.Get("/_control/keyword", [this](const httplib::Request& req, httplib::Response& res) {
        // Without user the first account is used; a name that is not found gives a 404.
        Account* a = req.has_param("user") ? FindAccount(req.get_param_value("user")) : m_accounts.front().get();
        if (!a) return Error(res, "no such user", 404);
        // A shared lock is enough because this route only reads.
        std::shared_lock<std::shared_mutex> lk(a->lock);
        int64_t idx = -1;
        // When both are given, id takes precedence over word. With neither, idx stays -1 and the
        // reply is 404.
        if (req.has_param("id")) {
            idx = a->KeywordIndex(std::strtoull(req.get_param_value("id").c_str(), nullptr, 10));
        } else if (req.has_param("word")) {
            // Only the first keyword in the same-text chain is returned.
            uint32_t i = a->FirstWithWord(req.get_param_value("word"));
            idx = i == UINT32_MAX ? -1 : static_cast<int64_t>(i);
        }
        if (idx < 0) return Error(res, "no such keyword", 404);
        Reply(res, KeywordJson(*a, static_cast<size_t>(idx)));
    });

    // {"id":ID,"price":P,"status":"enable|pause","quality":Q,"mobileStatus":"pass|...","user":U}
    s.Post("/_control/keyword", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document d;
        if (!ParseBody(req, &d, res)) return;
        Account* a =
            d.HasMember("user") && d["user"].IsString() ? FindAccount(d["user"].GetString()) : m_accounts.front().get();
        uint64_t id = 0;
        if (!a || !GetU64(d, "id", &id)) return Error(res, "user or id missing");
        // Changes need the exclusive lock so readers never see a half-updated keyword.
        std::unique_lock<std::shared_mutex> lk(a->lock);
        int64_t idx = a->KeywordIndex(id);
        if (idx < 0) return Error(res, "no such keyword", 404);
        Keyword& k = a->keywords[static_cast<size_t>(idx)];
        double v = 0;
        // Every field is optional, and absent ones keep their value.
        if (GetDouble(d, "price", &v)) k.price = v;
        if (GetDouble(d, "quality", &v)) k.quality = static_cast<float>(v);
        if (GetDouble(d, "lowestPrice", &v)) k.lowestPrice = static_cast<float>(v);
        if (d.HasMember("status") && d["status"].IsString()) {
            std::string st = d["status"].GetString();
            // The status must equal a KwStatusText string exactly. Any other text leaves the
            // status unchanged, and the ParseKwStatus aliases are not accepted here.
            for (KwStatus x : {KwStatus::Enable, KwStatus::Pause, KwStatus::Pending, KwStatus::Reject, KwStatus::Delete,
                               KwStatus::Ineffective})
                if (st == KwStatusText(x)) k.status = x;
        }
        if (d.HasMember("mobileStatus") && d["mobileStatus"].IsString()) {
            std::string st = d["mobileStatus"].GetString();
            for (MobileStatus x :
                 {MobileStatus::Pass, MobileStatus::Pending, MobileStatus::Reject, MobileStatus::Ineffective})
                if (st == MobileStatusText(x)) k.mobileStatus = x;
        }
        // The keyword is marked changed even when the body set nothing, so it is written to the
        // state file.
        k.changed = true;
        Reply(res, KeywordJson(*a, static_cast<size_t>(idx)));
    });

    // {"id":PLAN,"enabled":bool,"mobilePriceRate":N,"allHours":true,"hours":[24 x 0|1] (every week day),
    //  "regions":[province codes],"device":"all"}
    s.Post("/_control/plan", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document d;
        if (!ParseBody(req, &d, res)) return;
        Account* a =
            d.HasMember("user") && d["user"].IsString() ? FindAccount(d["user"].GetString()) : m_accounts.front().get();
        uint64_t id = 0;
        if (!a || !GetU64(d, "id", &id)) return Error(res, "user or id missing");
        std::unique_lock<std::shared_mutex> lk(a->lock);
        int64_t idx = a->PlanIndex(id);
        if (idx < 0) return Error(res, "no such plan", 404);
        Plan& p = a->plans[static_cast<size_t>(idx)];
        if (d.HasMember("enabled") && d["enabled"].IsBool()) p.enabled = d["enabled"].GetBool();
        if (d.HasMember("mobilePriceRate") && d["mobilePriceRate"].IsInt())
            p.mobilePriceRate = d["mobilePriceRate"].GetInt();
        // 0xFFFFFF sets all 24 hour bits. Only days 1 to 7 are written, and slot 0 is left alone.
        if (d.HasMember("allHours") && d["allHours"].IsBool() && d["allHours"].GetBool())
            for (int wk = 1; wk <= 7; ++wk) p.hours[static_cast<size_t>(wk)] = 0xFFFFFF;
        // An hours array is used only when it has exactly 24 entries. It is applied after allHours
        // and so overrides it. A 1 at positions 9 to 17 sets bits 9 to 17 on every day.
        if (d.HasMember("hours") && d["hours"].IsArray() && d["hours"].Size() == 24) {
            uint32_t mask = 0;
            for (rapidjson::SizeType h = 0; h < 24; ++h)
                if (d["hours"][h].IsInt() && d["hours"][h].GetInt()) mask |= 1u << h;
            for (int wk = 1; wk <= 7; ++wk) p.hours[static_cast<size_t>(wk)] = mask;
        }
        // The device text is stored as given, without checking it against all, computer or mobile.
        if (d.HasMember("device") && d["device"].IsString()) p.device = d["device"].GetString();
        // The region list is replaced whole, and an empty array means shown everywhere.
        if (d.HasMember("regions") && d["regions"].IsArray()) {
            p.regions.clear();
            for (const auto& r : d["regions"].GetArray())
                if (r.IsString()) p.regions.push_back(r.GetString());
        }
        Reply(res, "{\"ok\":true}");
    });

    s.Post("/_control/group", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document d;
        if (!ParseBody(req, &d, res)) return;
        Account* a =
            d.HasMember("user") && d["user"].IsString() ? FindAccount(d["user"].GetString()) : m_accounts.front().get();
        uint64_t id = 0;
        if (!a || !GetU64(d, "id", &id)) return Error(res, "user or id missing");
        std::unique_lock<std::shared_mutex> lk(a->lock);
        int64_t idx = a->GroupIndex(id);
        if (idx < 0) return Error(res, "no such group", 404);
        // Only the enabled flag can be changed for a group.
        if (d.HasMember("enabled") && d["enabled"].IsBool())
            a->groups[static_cast<size_t>(idx)].enabled = d["enabled"].GetBool();
        Reply(res, "{\"ok\":true}");
    });

    // Keywords to work with: ?eligible=1&device=computer|mobile&limit=N&offset=M&user=U
    s.Get("/_control/keywords", [this](const httplib::Request& req, httplib::Response& res) {
        Account* a = req.has_param("user") ? FindAccount(req.get_param_value("user")) : m_accounts.front().get();
        if (!a) return Error(res, "no such user", 404);
        const bool eligible = req.get_param_value("eligible") == "1";
        // Any device other than mobile, including none, means computer. limit defaults to 20 and
        // offset to 0.
        const Device dev = req.get_param_value("device") == "mobile" ? Device::Mobile : Device::Computer;
        size_t limit = req.has_param("limit") ? std::strtoull(req.get_param_value("limit").c_str(), nullptr, 10) : 20;
        size_t offset = std::strtoull(req.get_param_value("offset").c_str(), nullptr, 10);
        std::string out = "{\"keywords\":[";
        std::shared_lock<std::shared_mutex> lk(a->lock);
        size_t n = 0, skipped = 0;
        for (size_t i = 0; i < a->keywords.size() && n < limit; ++i) {
            // Eligible: shown in every region on DEVICE now, and the only keyword with its text.
            if (eligible && (!Eligible(*a, a->keywords[i], "", dev) ||
                             !a->plans[a->groups[a->keywords[i].group].plan].regions.empty() ||
                             a->keywords[i].nextSameWord != UINT32_MAX || a->FirstWithWord(a->keywords[i].word) != i))
                continue;
            // The offset counts only keywords that passed the filter, so pages step through the
            // filtered list.
            if (skipped++ < offset) continue;
            // Every object after the first is preceded by a comma.
            if (n++) out += ",";
            out += KeywordJson(*a, i);
        }
        out += "]}";
        Reply(res, out);
    });
}

// The rank auction: competitor fields, drift and the rank a keyword would get.
void Sandbox::MountControlAuction(httplib::Server& s) {
    // {"word":W,"region":"北京市"|"","device":"computer"|"mobile"|"","bids":[..],"qualities":[..]}
    s.Post("/_control/competitors", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document d;
        if (!ParseBody(req, &d, res)) return;
        if (!d.HasMember("word") || !d["word"].IsString() || !d.HasMember("bids") || !d["bids"].IsArray())
            return Error(res, "word and bids are required");
        std::string region;
        // The region may be given as a name or as a code and is stored as the code. Missing or
        // empty means the whole country.
        if (d.HasMember("region") && d["region"].IsString() && d["region"].GetStringLength() > 0) {
            const Area* ar = FindAreaByName(d["region"].GetString());
            if (!ar) ar = FindAreaByCode(d["region"].GetString());
            if (!ar) return Error(res, "unknown region");
            region = ar->code;
        }
        std::vector<Competitor> field;
        const auto& bids = d["bids"].GetArray();
        for (rapidjson::SizeType i = 0; i < bids.Size(); ++i) {
            if (!bids[i].IsNumber()) return Error(res, "bids must be numbers");
            Competitor c;
            c.bid = bids[i].GetDouble();
            // A missing or non-numeric quality leaves the Competitor default of 1.
            if (d.HasMember("qualities") && d["qualities"].IsArray() && i < d["qualities"].Size() &&
                d["qualities"][i].IsNumber())
                c.quality = d["qualities"][i].GetDouble();
            field.push_back(c);
        }
        int dev = d.HasMember("device") && d["device"].IsString() ? DeviceCode(d["device"].GetString()) : 0;
        // A later call with the same word, region and device replaces the earlier list.
        m_auction.SetOverride(d["word"].GetString(), region, dev, std::move(field));
        Reply(res, "{\"ok\":true}");
    });

    s.Post("/_control/competitors/clear", [this](const httplib::Request&, httplib::Response& res) {
        m_auction.ClearOverrides();
        Reply(res, "{\"ok\":true}");
    });

    // {"amplitude":0.1,"periodS":600}
    s.Post("/_control/drift", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document d;
        if (!ParseBody(req, &d, res)) return;
        // A missing amplitude sets drift to 0 and stills the market. A missing period means 600,
        // and SetDrift raises values below 1 to 1.
        double amp = 0, period = 600;
        GetDouble(d, "amplitude", &amp);
        GetDouble(d, "periodS", &period);
        m_auction.SetDrift(amp, period);
        Reply(res, "{\"ok\":true}");
    });

    // The auction behind a realTimeQueryResult: ?word=W&region=NAME&device=computer|mobile&user=U
    s.Get("/_control/rank", [this](const httplib::Request& req, httplib::Response& res) {
        Account* a = req.has_param("user") ? FindAccount(req.get_param_value("user")) : m_accounts.front().get();
        if (!a) return Error(res, "no such user", 404);
        std::string region;
        // This route resolves the region by name only, unlike the competitors route, which also
        // takes a code.
        if (!req.get_param_value("region").empty()) {
            const Area* ar = FindAreaByName(req.get_param_value("region"));
            if (!ar) return Error(res, "unknown region");
            region = ar->code;
        }
        Device dev = req.get_param_value("device") == "mobile" ? Device::Mobile : Device::Computer;
        RankResult r = Rank(*a, req.get_param_value("word"), region, dev);
        PagePosition pos = PositionForPlace(dev, r.place);
        rapidjson::StringBuffer b;
        Writer w(b);
        w.StartObject();
        w.Key("place");
        w.Int(r.place);
        w.Key("area");
        Str(w, pos.area);
        w.Key("ranking");
        w.Int(pos.ranking);
        w.Key("ownBid");
        w.Double(r.ownBid);
        w.Key("ownScore");
        w.Double(r.ownScore);
        w.Key("clickPrice");
        // The own quality is derived as score over bid; bid 2 and score 1.6 give q 0.8. The click
        // price is computed only when the keyword index is non-negative and the place is positive,
        // otherwise it is 0.
        w.Double(r.keyword >= 0 && r.place > 0
                     ? Auction::ClickPrice(r.ownBid, r.ownBid > 0 ? r.ownScore / r.ownBid : 1, r.lowest, r.field)
                     : 0);
        w.Key("lowestPrice");
        w.Double(std::round(r.lowest * 100.0) / 100.0);
        w.Key("competitors");
        w.StartArray();
        for (const auto& c : r.field) {
            w.StartObject();
            w.Key("bid");
            w.Double(c.bid);
            w.Key("quality");
            w.Double(c.quality);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        Reply(res, b.GetString());
    });
}

// Faults, the clock, saving the state and revoking tokens.
void Sandbox::MountControlRuntime(httplib::Server& s) {
    s.Get("/_control/faults",
          [this](const httplib::Request&, httplib::Response& res) { Reply(res, m_faults.ToJson()); });

    // Replaces the fault set: {"latencyMs":N,"latencyJitterMs":N,"slowBodyMs":N,"path":"...",
    //                          "rates":{"error5xx":0.2,...},"once":{"drop":2,...}}
    s.Post("/_control/faults", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document d;
        if (!ParseBody(req, &d, res)) return;
        // A fresh FaultConfig is filled, so any field left out of the body goes back to its
        // default.
        FaultConfig c;
        if (d.HasMember("latencyMs") && d["latencyMs"].IsInt()) c.latencyMs = d["latencyMs"].GetInt();
        if (d.HasMember("latencyJitterMs") && d["latencyJitterMs"].IsInt())
            c.latencyJitterMs = d["latencyJitterMs"].GetInt();
        if (d.HasMember("slowBodyMs") && d["slowBodyMs"].IsInt()) c.slowBodyMs = d["slowBodyMs"].GetInt();
        if (d.HasMember("path") && d["path"].IsString()) c.path = d["path"].GetString();
        for (const char* part : {"rates", "once"}) {
            if (!d.HasMember(part)) continue;
            if (!d[part].IsObject()) return Error(res, std::string(part) + " must be an object");
            for (auto it = d[part].MemberBegin(); it != d[part].MemberEnd(); ++it) {
                // An unknown fault name or a non-numeric value rejects the whole body with 400.
                // Set runs only after the loop, so nothing is applied.
                FaultMode m = FaultByName(it->name.GetString());
                if (m == FaultMode::None || !it->value.IsNumber())
                    return Error(res, std::string("unknown fault ") + it->name.GetString());
                // The first letter tells the two parts apart: rates are read as doubles and once
                // counts as integers.
                if (part[0] == 'r')
                    c.rates[static_cast<size_t>(m)] = it->value.GetDouble();
                else
                    c.once[static_cast<size_t>(m)] = it->value.GetInt64();
            }
        }
        m_faults.Set(c);
        Reply(res, m_faults.ToJson());
    });

    s.Post("/_control/faults/clear", [this](const httplib::Request&, httplib::Response& res) {
        m_faults.Set(FaultConfig{});
        Reply(res, m_faults.ToJson());
    });

    // {"week":1..7,"hour":0..23}; {"hour":-1} goes back to the real clock.
    s.Post("/_control/clock", [this](const httplib::Request& req, httplib::Response& res) {
        rapidjson::Document d;
        if (!ParseBody(req, &d, res)) return;
        // A missing hour means -1, the real clock, and week defaults to 1. The week is checked
        // even when returning to the real clock.
        int hour = d.HasMember("hour") && d["hour"].IsInt() ? d["hour"].GetInt() : -1;
        int week = d.HasMember("week") && d["week"].IsInt() ? d["week"].GetInt() : 1;
        if (hour > 23 || week < 1 || week > 7) return Error(res, "week 1..7, hour 0..23 or -1");
        m_clockWeek = week;
        // Any negative hour, such as -5, passes the check and is stored as -1.
        m_clockHour = hour < 0 ? -1 : hour;
        Reply(res, "{\"ok\":true}");
    });

    s.Post("/_control/save", [this](const httplib::Request&, httplib::Response& res) {
        std::string err;
        // A failed save replies 409 with the error text from SaveState.
        if (!SaveState(&err)) return Error(res, err, 409);
        Reply(res, "{\"ok\":true}");
    });

    s.Post("/_control/tokens/revoke", [this](const httplib::Request&, httplib::Response& res) {
        // Every stored token is dropped at once, under m_tokenLock.
        std::lock_guard<std::mutex> g(m_tokenLock);
        m_tokens.clear();
        Reply(res, "{\"ok\":true}");
    });
}

}  // namespace kav::sandbox
