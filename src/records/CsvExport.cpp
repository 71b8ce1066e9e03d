/*
 * Writes CSV exports of keyword lists, bid history and the keyword report, feeding every kind
 * through the same writer. Row sources implement CExportRows: CTableRows holds rows in memory,
 * which LoadKeywordExportRows fills from the account database, while the history and report
 * adapters read the live page logic under that page's lock. WriteCsv takes the captions, row count
 * and a Visit pass, builds quoted UTF-8 lines with AppendCsvLine, converts them to GBK in 1 MiB
 * pieces when asked, and renames a ".part" file into place. FlowTexts, BeginExport,
 * DefaultExportName and ExportDoneText supply the dialog steps and texts around that write.
 */
#include "records/CsvExport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "app/AppConfig.h"
#include "common/Settings.h"
#include "common/StatusTexts.h"
#include "common/TextCodec.h"
#include "platform/Platform.h"
#include "records/AccountReports.h"
#include "records/BidRecords.h"
#include "storage/CppSQLite3.h"

namespace kav {

// ---- row sources -----------------------------------------------------------------------------

size_t CTableRows::RowCount() const {
    // The count is taken under its own lock, so rows added between RowCount and Visit make the
    // visit longer than the count; WriteCsv allows for that.
    std::lock_guard<std::mutex> g(m_lock);
    return m_rows.size();
}

// The lock is held for the whole visit and std::mutex is not recursive, so the callback must not
// call RowCount, AddRow or SetCaptions on this same object.
void CTableRows::Visit(const std::function<bool(const std::vector<std::string>&)>& row) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& r : m_rows)
        if (!row(r)) return;
}

void CTableRows::SetCaptions(std::vector<std::string> captions) {
    std::lock_guard<std::mutex> g(m_lock);
    m_captions = std::move(captions);
}

void CTableRows::AddRow(std::vector<std::string> row) {
    std::lock_guard<std::mutex> g(m_lock);
    m_rows.push_back(std::move(row));
}

// Column 0 of HistoryColumns is left out, so caption c-1 here belongs to column c, matching the
// values Visit builds.
std::vector<std::string> CHistoryExportRows::Captions() const {
    std::vector<std::string> c;
    const auto& cols = HistoryColumns();
    for (size_t i = 1; i < cols.size(); ++i) c.push_back(cols[i].caption);
    return c;
}

// The count comes from the page rather than from a copy, so it can differ from the number of rows
// a later Visit sees.
size_t CHistoryExportRows::RowCount() const { return static_cast<size_t>(m_page.RowCount()); }

void CHistoryExportRows::Visit(const std::function<bool(const std::vector<std::string>&)>& row) const {
    // One vector is reused for every row, and each slot is overwritten before the callback sees
    // it.
    const size_t cols = HistoryColumns().size();
    std::vector<std::string> values(cols - 1);
    // Rows() takes the page's row lock for the copy, so a reload waits for it.
    const auto rows = m_page.Rows();
    // The row index is passed to CellText as the list row, and it is the index into the copy
    // rather than into the live page.
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t c = 1; c < cols; ++c)
            values[c - 1] = CPricingHistoryLogic::CellText(rows[i], static_cast<int>(i), static_cast<int>(c));
        values[3] = rows[i].orgbid;  // the file keeps "0.00" where the list shows "--"
        if (!row(values)) return;
    }
}

std::vector<std::string> CKeywordReportExportRows::Captions() const {
    const auto& c = KeywordReportCaptions();
    return std::vector<std::string>(c.begin() + 1, c.end());
}

size_t CKeywordReportExportRows::RowCount() const {
    // Taken under the page's row lock, but released before Visit, so the count can go stale.
    std::lock_guard<std::mutex> g(m_page.RowLock());
    return m_page.KeywordRowsLocked().size();
}

void CKeywordReportExportRows::Visit(const std::function<bool(const std::vector<std::string>&)>& row) const {
    // Unlike the history rows, no copy is made: the page's row lock stays held while every line is
    // built and flushed to disk, so the page cannot change its list during the export.
    std::lock_guard<std::mutex> g(m_page.RowLock());
    std::vector<std::string> v(8);
    for (const KeywordReportRow& r : m_page.KeywordRowsLocked()) {
        // The eight fields follow KeywordReportCaptions without its first caption, so their order
        // must track that caption list.
        v = {r.keyword, r.plan, r.group, r.views, r.clicks, r.clickRate, r.cost, r.avgPrice};
        if (!row(v)) return;
    }
}

// ---- keyword list rows -----------------------------------------------------------------------

namespace {

// Columns of the keyword lists that the exports carry; SMART_ONLY columns are not on the monitor
// page.
struct KeywordColumn {
    // True for the columns that only the smart list shows; KeywordExportCaptions drops them for
    // every other kind.
    const char* caption;
    bool smartOnly;
};
// The order here is the order of the values that LoadKeywordExportRows pushes, so a column added
// or moved here needs the same change there.
const KeywordColumn kKeywordColumns[] = {
    {"关键词名称", false}, {"PC原价", false},     {"PC现价", false},         {"移动原价", false},
    {"移动现价", false},   {"增幅", false},       {"PC排名", false},         {"移动排名", false},
    {"状态详情", false},   {"状态", false},       {"PC状态", false},         {"移动状态", false},
    {"调价策略", true},    {"推广计划", false},   {"推广组", false},         {"移动比例", false},
    {"关键词分组", true},  {"匹配模式", false},   {"PC端访问网址", false},   {"移动访问网址", false},
    {"最低起价", false},   {"左侧建议价", false}, {"左侧前三建议价", false},
};

// Rounds to two decimals, e.g. 1.005 gives whatever binary value printf rounds, and 1.8 gives
// "1.80".
std::string Fmt2(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", d);
    return buf;
}

// An empty text gives 0; strtod also gives 0 for text with no leading number, so "abc" counts as
// 0.
double Num(const std::string& s) { return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr); }

}  // namespace

// Any kind other than kExportSmartKeywords, including unknown ones, gets the monitor page's column
// set.
std::vector<std::string> KeywordExportCaptions(int kind) {
    std::vector<std::string> c;
    for (const KeywordColumn& k : kKeywordColumns)
        if (kind == kExportSmartKeywords || !k.smartOnly) c.push_back(k.caption);
    return c;
}

// Captions are set even when the database fails, so a failed load still leaves a header-only
// table.
bool LoadKeywordExportRows(const std::string& dbPath, int kind, const std::vector<std::string>& ids, bool all,
                           CTableRows* rows, std::string* err) {
    const bool smart = kind == kExportSmartKeywords;
    rows->SetCaptions(KeywordExportCaptions(kind));
    // Duplicate ids collapse here; with an empty list and all false, no row is added and the call
    // still returns true.
    std::unordered_set<std::string> chosen(ids.begin(), ids.end());
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        // The comma joins are inner joins, so a word whose group or plan row is missing is never
        // exported.
        std::string sql =
            "SELECT `w`.`id`, `w`.`name`, `w`.`planName`, `w`.`groupName`, `w`.`wordtag`, `w`.`showdetails`, "
            "`w`.`bidcelv`, `w`.`optStatus`, `w`.`status`, `w`.`mobileStatus`, `w`.`matchType`, "
            "`w`.`destinationUrl`, `w`.`mobileDestinationUrl`, `w`.`pcLowestPrice`, `w`.`pcLeftPrice`, "
            "`w`.`pcLeft3Price`, `w`.`pcranking`, `w`.`mranking`, `p`.`mobilePriceRate`, `w`.`orgbid`, "
            "`w`.`bid`, `g`.`price` FROM `word` AS `w`, `plan` AS `p`, `group` AS `g` WHERE "
            "`w`.`groupId`=`g`.`id` AND `g`.`planId`=`p`.`id` AND `w`.`id` ";
        // The smart list is every word not in the monitor table and the monitor list every word in
        // it, so each word lands in exactly one of the two kinds.
        sql += smart ? "NOT IN" : "IN";
        sql += "(SELECT `wordId` from `monitor`) ORDER BY `w`.`id` DESC;";
        for (auto q = db.execQuery(sql); !q.eof(); q.nextRow()) {
            const std::string id = q.getStringField(0);
            // Filtering happens after the query, so a selected export still reads every row of the
            // page's kind.
            if (!all && !chosen.count(id)) continue;
            // The plan's mobile rate is stored as a percentage: 150 becomes 1.5, so a PC bid of
            // 1.20 shows a mobile bid of 1.80.
            const double rate = Num(q.getStringField(18)) / 100.0;
            double current = Num(q.getStringField(20));
            // A word with no positive bid of its own uses its group's price; with no original bid
            // the original equals the current bid, so the change is 0.
            if (current <= 0) current = Num(q.getStringField(21));
            double original = Num(q.getStringField(19));
            if (original <= 0) original = current;
            const double change = current - original;
            std::vector<std::string> r = {
                q.getStringField(1),
                Fmt2(original),
                Fmt2(current),
                Fmt2(rate * original),
                Fmt2(rate * current),
                std::fabs(change) >= 0.005 ? Fmt2(change) : std::string(),
                q.getStringField(16),
                q.getStringField(17),
                q.getStringField(5),
                KeywordOptStatusText(q.getStringField(7)),
                KeywordStatusText(q.getStringField(8)),
                MobileStatusText(q.getStringField(9)),
            };
            // The two smart-only fields are pushed exactly where kKeywordColumns marks smartOnly,
            // so captions and values stay aligned for both kinds.
            if (smart) r.push_back(q.getStringField(6));
            r.push_back(q.getStringField(2));
            r.push_back(q.getStringField(3));
            r.push_back(Fmt2(rate));
            if (smart) r.push_back(q.getStringField(4));
            r.push_back(MatchTypeText(q.getStringField(10)));
            r.push_back(q.getStringField(11));
            r.push_back(q.getStringField(12));
            r.push_back(q.getStringField(13));
            r.push_back(q.getStringField(14));
            r.push_back(q.getStringField(15));
            rows->AddRow(std::move(r));
        }
        // Returns true even when no row matched the selection.
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (err) *err = e.what();
        return false;
    }
}

// ---- file format -----------------------------------------------------------------------------

std::optional<CsvEncoding> ParseCsvEncoding(const std::string& text) {
    // Only these exact spellings are accepted; "Gbk" or " utf8" give no value.
    if (text == "gbk" || text == "GBK" || text == "cp936") return CsvEncoding::Gbk;
    if (text == "utf8" || text == "utf-8" || text == "UTF-8" || text == "UTF8") return CsvEncoding::Utf8Bom;
    return std::nullopt;
}

// An unset or unrecognised setting falls back to GBK.
CsvEncoding CsvEncodingSetting() {
    return ParseCsvEncoding(Settings::Instance().Str("csv_encoding")).value_or(CsvEncoding::Gbk);
}

// Examples: "-0.50" and "12.5%" pass; "1.2.3" stops at the second point with text left over, and
// "+" or "%" have no digit, so all three fail.
bool IsCsvNumber(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // At most one "%" is allowed, and only as the last character.
    if (i < text.size() && text[i] == '%') ++i;
    return digits > 0 && i == text.size();
}

// "-5" and "+3%" stay numbers and return false, while "-abc", "=SUM(A1)" and a text starting with
// a tab return true; any other first character returns false.
bool StartsFormula(const std::string& text) {
    if (text.empty()) return false;
    switch (text[0]) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return !IsCsvNumber(text);
        default:
            return false;
    }
}

// Every field is quoted except an empty field of the keyword report, which is left as nothing
// between the commas.
void AppendCsvLine(int kind, const std::vector<std::string>& values, std::string* out) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out->push_back(',');
        const std::string& v = values[i];
        // The comma was already written, so a skipped field still keeps its column.
        if (v.empty() && kind == kExportKeywordReport) continue;
        out->push_back('"');
        // Anyone who can edit the ads account writes these texts; a spreadsheet must show them,
        // not run them.
        if (StartsFormula(v)) out->push_back('\'');
        // Each inner quote is copied and then doubled: a"b is written as "a""b", and =1 as "'=1".
        size_t from = 0;
        for (size_t q = v.find('"'); q != std::string::npos; q = v.find('"', q + 1)) {
            out->append(v, from, q + 1 - from);
            out->push_back('"');
            from = q + 1;
        }
        out->append(v, from, std::string::npos);
        out->push_back('"');
    }
    out->push_back('\n');
}

// Captions are written unquoted and unescaped, so they must not contain commas or quotes.
void AppendCsvHeader(const std::vector<std::string>& captions, std::string* out) {
    for (size_t i = 0; i < captions.size(); ++i) {
        if (i) out->push_back(',');
        out->append(captions[i]);
    }
    out->push_back('\n');
}

namespace {

// Buffers UTF-8 lines and writes them converted in large pieces (one converter call per piece).
class CsvFile {
public:
    // The FILE stays owned by the caller, who closes it after the last Flush.
    CsvFile(FILE* f, CsvEncoding enc) : m_file(f), m_enc(enc) {}
    // Once a write or conversion fails, m_ok stays false and later calls write nothing, so one
    // failure marks the whole file as failed.
    bool Flush() {
        if (m_buf.empty() || !m_ok) return m_ok;
        const std::string* bytes = &m_buf;
        if (m_enc == CsvEncoding::Gbk) {
            size_t replaced = 0;
            // m_conv is reused across pieces; a conversion failure stops the file instead of
            // writing the UTF-8 bytes.
            if (!Utf8ToGbk(m_buf, &m_conv, &replaced)) return m_ok = false;
            m_replaced += replaced;
            bytes = &m_conv;
        }
        // A short fwrite counts as failure; the buffer is cleared either way.
        m_ok = std::fwrite(bytes->data(), 1, bytes->size(), m_file) == bytes->size();
        m_buf.clear();
        return m_ok;
    }
    std::string& buffer() { return m_buf; }
    bool ok() const { return m_ok; }
    size_t replaced() const { return m_replaced; }

private:
    FILE* m_file;
    CsvEncoding m_enc;
    std::string m_buf, m_conv;
    bool m_ok = true;
    size_t m_replaced = 0;
};

// 1 MiB; a flush, and so a progress call, happens only once the buffer passes this size.
constexpr size_t kFlushBytes = 1 << 20;

}  // namespace

// The progress total uses max(total, rows) so the count never passes the total when the source
// grew after RowCount.
ExportResult WriteCsv(int kind, const std::string& path, const CExportRows& rows, CsvEncoding encoding,
                      const std::function<void(size_t, size_t)>& progress) {
    ExportResult r;
    // Written next to the target and renamed over it at the end: a failed export leaves an
    // existing file of that name as it was.
    const std::string part = path + ".part";
    // The ".part" file is created anew each time, so an old part file of the same name is
    // truncated.
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        r.error = "无法创建文件：" + path + "（" + std::strerror(errno) + "）";
        return r;
    }
    CsvFile out(f, encoding);
    // The byte-order mark goes straight into the buffer before the header; it is not converted
    // because UTF-8 output skips conversion.
    if (encoding == CsvEncoding::Utf8Bom) out.buffer() = kUtf8Bom;
    AppendCsvHeader(rows.Captions(), &out.buffer());
    // Asked once, before the visit; it only drives progress and is never used to stop.
    const size_t total = rows.RowCount();
    if (progress) progress(0, total);
    // Scratch output for the per-field GBK check, reused for every field.
    std::string probe;
    rows.Visit([&](const std::vector<std::string>& values) {
        if (encoding == CsvEncoding::Gbk) {
            // Counted per field so the user learns how many texts the file does not carry whole.
            for (const std::string& v : values) {
                bool ascii = true;
                for (unsigned char c : v)
                    if (c >= 0x80) {
                        ascii = false;
                        break;
                    }
                size_t lost = 0;
                // Pure ASCII fields are skipped without calling the converter; a failed conversion
                // is not counted here, and the real conversion in Flush fails the file instead.
                if (!ascii && Utf8ToGbk(v, &probe, &lost) && lost) ++r.replacedFields;
            }
        }
        AppendCsvLine(kind, values, &out.buffer());
        ++r.rows;
        // Returning false from a failed flush ends the visit early; the final Flush then returns
        // false too.
        if (out.buffer().size() >= kFlushBytes) {
            if (!out.Flush()) return false;
            if (progress) progress(r.rows, std::max(total, r.rows));
        }
        return true;
    });
    bool ok = out.Flush();
    // fclose is evaluated before ok, so the file is closed even when writing already failed.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(part.c_str());
        r.error = "写入文件失败：" + path;
        return r;
    }
    // The part file is removed on a failed rename, so the target stays as it was.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        r.error = "无法替换文件：" + path + "（" + std::strerror(errno) + "）";
        std::remove(part.c_str());
        return r;
    }
    // The final progress call happens only on success, after the rename.
    if (progress) progress(r.rows, std::max(total, r.rows));
    r.replaced = out.replaced();
    r.ok = true;
    return r;
}

// ---- flow ------------------------------------------------------------------------------------

std::string ExportDoneText(int kind, const ExportResult& result) {
    // With no replaced fields the flow's success text is returned as it is.
    const std::string succeeded = FlowTexts(kind).succeeded;
    if (result.replacedFields == 0) return succeeded;
    // When the marker is missing the whole success text is kept and the extra message is appended
    // after it.
    const size_t q = succeeded.find("，是否");
    std::string text = q == std::string::npos ? succeeded : succeeded.substr(0, q);
    text += "，但有 " + std::to_string(result.replacedFields) +
            " 个字段含有GBK编码无法表示的字符（如表情符号、生僻字），在文件中已写为“?”。\n"
            "是否改用UTF-8编码（设置项 csv_encoding）并重新导出？";
    return text;
}

// Each kind's default name has three "%s", which DefaultExportName relies on.
const ExportFlowTexts& FlowTexts(int kind) {
    static const ExportFlowTexts keywords = {"请先选择要导出的关键词！",
                                             nullptr,
                                             nullptr,
                                             "导出选中关键词",
                                             nullptr,
                                             "正在导出选中的关键词，请稍等....",
                                             "导出选中关键词失败，请重试！",
                                             "导出选中关键词成功，是否现在打开导出的文件？",
                                             "%s-%s账户关键词-%s"};
    static const ExportFlowTexts history = {
        "当前列表中没有调价记录！",
        nullptr,
        "即将导出【%d】条数据，当数据量过大时，导出过程可能需要较长时间，确定要导出吗？",
        "导出调价记录",
        nullptr,
        "正在导出调价记录，请稍等....",
        "导出调价记录失败，请重试！",
        "导出调价记录成功，是否现在打开导出的文件？",
        "%s-%s账户调价记录-%s"};
    static const ExportFlowTexts report = {"当前列表中没有数据！",
                                           "导出失败，请重试！",
                                           "即将导出【%d】条数据，确定要导出吗？",
                                           "导出关键词数据",
                                           "导出失败，未能找到导出路径，请重试！",
                                           "正在导出关键词，请稍等....",
                                           "导出关键词数据失败，请重试！",
                                           "导出关键词数据成功，是否现在打开导出的文件？",
                                           "%s-%s关键词TOP-%s"};
    switch (kind) {
        case kExportBidHistory:
            return history;
        case kExportKeywordReport:
            return report;
        default:
            return keywords;
    }
}

// A report whose list was never built stops before the row count is looked at; the keyword kinds
// have no confirm text and go straight to the file dialog.
ExportStart BeginExport(int kind, size_t rowCount, bool listBuilt) {
    const ExportFlowTexts& t = FlowTexts(kind);
    // listBuilt only matters for the report kind; the other kinds ignore it.
    if (kind == kExportKeywordReport && !listBuilt) return {ExportStart::Stop, t.notBuilt};
    if (rowCount == 0) return {ExportStart::Stop, t.nothing};
    if (!t.confirm) return {ExportStart::ChooseFile, {}};
    char buf[256];
    std::snprintf(buf, sizeof buf, t.confirm, static_cast<int>(rowCount));
    return {ExportStart::Confirm, buf};
}

// If local time fails the stamp stays empty and the name simply ends with the separator.
std::string DefaultExportName(int kind, const std::string& account, int64_t now) {
    std::tm tm{};
    char stamp[32] = "";
    if (platform::LocalTime(now, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    std::string pattern = FlowTexts(kind).defaultName;
    // The pattern has three "%s" in a row; filled piece by piece so no text is read as a format.
    const std::string parts[] = {kDisplayTitle, account, stamp};
    std::string out;
    size_t from = 0;
    for (const std::string& p : parts) {
        // Each "%s" is found after the end of the last one, so a "%s" inside an inserted part is
        // never filled again.
        size_t at = pattern.find("%s", from);
        out.append(pattern, from, at - from);
        out += p;
        from = at + 2;
    }
    out.append(pattern, from, std::string::npos);
    return out;
}

// Turns every backslash into a slash, e.g. C:\out\a.csv into C:/out/a.csv; nothing else changes.
std::string ShellOpenPath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace kav
