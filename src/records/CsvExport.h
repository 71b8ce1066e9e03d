// CSV exports of the keyword lists, the bid history and the keyword report: one file format, one
// flow. The writer reads its rows through CExportRows, so any page logic (or a core query) can feed
// it; the windows only ask the questions the flow names and show its texts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CPricingHistoryLogic;
class CAccountInfoLogic;

namespace kav {

// The kind number is also the page the result belongs to.
enum ExportKind : int {
    kExportSmartKeywords = 1,
    kExportMonitorKeywords = 2,
    kExportBidHistory = 3,
    kExportKeywordReport = 4,
};

// Rows to export: captions in column order and one text per caption in each row.
class CExportRows {
public:
    virtual ~CExportRows() = default;
    virtual std::vector<std::string> Captions() const = 0;
    virtual size_t RowCount() const = 0;
    // Calls ROW for every row in order while holding the source's lock; stops early when ROW
    // returns false.
    virtual void Visit(const std::function<bool(const std::vector<std::string>&)>& row) const = 0;
};

// Rows held in memory (a core query, tests).
class CTableRows : public CExportRows {
public:
    CTableRows() = default;
    CTableRows(std::vector<std::string> captions, std::vector<std::vector<std::string>> rows)
        : m_captions(std::move(captions)), m_rows(std::move(rows)) {}
    std::vector<std::string> Captions() const override { return m_captions; }
    size_t RowCount() const override;
    void Visit(const std::function<bool(const std::vector<std::string>&)>& row) const override;
    void SetCaptions(std::vector<std::string> captions);
    void AddRow(std::vector<std::string> row);

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_captions;
    std::vector<std::vector<std::string>> m_rows;
};

// The bid history page's rows (time as local "%Y-%m-%d %H:%M:%S", a starting bid of 0 as "0.00").
class CHistoryExportRows : public CExportRows {
public:
    explicit CHistoryExportRows(const CPricingHistoryLogic& page) : m_page(page) {}
    std::vector<std::string> Captions() const override;
    size_t RowCount() const override;
    void Visit(const std::function<bool(const std::vector<std::string>&)>& row) const override;

private:
    const CPricingHistoryLogic& m_page;
};

// The report page's keyword list, without the row number.
class CKeywordReportExportRows : public CExportRows {
public:
    explicit CKeywordReportExportRows(const CAccountInfoLogic& page) : m_page(page) {}
    std::vector<std::string> Captions() const override;
    size_t RowCount() const override;
    void Visit(const std::function<bool(const std::vector<std::string>&)>& row) const override;

private:
    const CAccountInfoLogic& m_page;
};

// Captions of the keyword list columns that kinds 1 and 2 export, in the pages' column order.
std::vector<std::string> KeywordExportCaptions(int kind);
// The keyword list rows of the smart page (kind 1: keywords not monitored) or the monitor page
// (kind 2: monitored keywords) of the account database at DB_PATH, in the pages' first order (id
// descending), limited to IDS unless ALL. Texts as the list shows them. False with *err on a
// database error.
bool LoadKeywordExportRows(const std::string& dbPath, int kind, const std::vector<std::string>& ids, bool all,
                           CTableRows* rows, std::string* err);

// ---- file format -----------------------------------------------------------------------------

enum class CsvEncoding { Gbk, Utf8Bom };
// The `csv_encoding` setting: "utf8" (also "utf-8") gives UTF-8 with a byte-order mark, else GBK.
CsvEncoding CsvEncodingSetting();
// "gbk" / "utf8".
std::optional<CsvEncoding> ParseCsvEncoding(const std::string& text);

// A whole decimal number, optionally signed and followed by "%" ("-0.50", "+3", "12.5%").
bool IsCsvNumber(const std::string& text);
// Would a spreadsheet read TEXT as a formula (a lead of "=", "+", "-", "@", tab or CR, and not a
// number)?
bool StartsFormula(const std::string& text);

// One CSV line (with its line feed) in UTF-8. Kinds 1-3 quote every value; kind 4 writes an empty
// value as nothing. Inner double quotes are doubled. A text that would start a formula is written
// behind a "'"; numbers stay as they are.
void AppendCsvLine(int kind, const std::vector<std::string>& values, std::string* out);
// The header line: captions joined by ",", not quoted.
void AppendCsvHeader(const std::vector<std::string>& captions, std::string* out);

struct ExportResult {
    bool ok = false;
    size_t rows = 0;
    size_t replaced = 0;        // characters GBK cannot hold, written as "?"
    size_t replacedFields = 0;  // fields that lost at least one such character
    std::string error;
};
// What the user is told after a successful export: the flow's success question, or, when fields
// lost characters to GBK, how many and that the UTF-8 setting keeps them (asking whether to switch
// to it and write the file again).
std::string ExportDoneText(int kind, const ExportResult& result);
// Writes the file: header, then every row, in ENCODING. The file appears complete or not at all
// (an existing file is replaced only when the new one is written). PROGRESS (optional) sees (rows
// written, rows in all), now and then and at the end.
ExportResult WriteCsv(int kind, const std::string& path, const CExportRows& rows, CsvEncoding encoding,
                      const std::function<void(size_t, size_t)>& progress = {});

// ---- flow ------------------------------------------------------------------------------------

struct ExportFlowTexts {
    const char* nothing;      // step 1 (kinds 1-3: nothing selected/listed)
    const char* notBuilt;     // step 1, kind 4: list not built (else null)
    const char* confirm;      // step 2, with %d for the row count (null: no question)
    const char* dialogTitle;  // step 3
    const char* noPath;       // step 4 (null: nothing happens)
    const char* waiting;      // step 5
    const char* failed;       // step 6
    const char* succeeded;    // step 7, asks whether to open the file
    const char* defaultName;  // "%s-%s...-%s": display name, account, time
};
const ExportFlowTexts& FlowTexts(int kind);

// What the flow does before the save dialog.
struct ExportStart {
    enum Step { Stop, Confirm, ChooseFile } step = Stop;
    std::string message;  // Stop: the message to show; Confirm: the question
};
ExportStart BeginExport(int kind, size_t rowCount, bool listBuilt = true);
// The default file name (no extension) for the started ACCOUNT at local time NOW.
std::string DefaultExportName(int kind, const std::string& account, int64_t now);
// Save dialog: title, filter text and its pattern.
inline constexpr const char* kCsvFilterText = "所有文件(*.csv;*.CSV)";
inline constexpr const char* kCsvFilterPattern = "*.csv;*.CSV";
// The path handed to the shell to open the file after a successful export.
std::string ShellOpenPath(const std::string& path);

}  // namespace kav
