// CSV export speed: 200,000 keyword-list rows (the widest kind, 23 columns) from an account
// database to a file. Compared in the same run with the floor of the file system: the finished
// GBK bytes written with one call.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/TextCodec.h"
#include "records/CsvExport.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"

namespace {

// Whole seconds as a double from a steady_clock start point to now, so the timings are not moved
// by changes to the wall clock.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Builds an account database of 100 plans, 2,000 groups and `rows` keywords inside one
// transaction. Group g belongs to plan g % 100 + 1, and each keyword copies the id and name of its
// group and plan, so the rows agree with each other.
void FillDb(const std::string& db, int rows) {
    // The tables must exist before the inserts below; the account schema is applied to the new
    // file first.
    UpgradeSchema(db, kav::ddl::kAccountDdl);
    CppSQLite3DB c;
    c.Open(db);
    // A single transaction around every insert, closed by the commit at the end, keeps the build
    // from committing once per row.
    c.execDML("begin;");
    for (int p = 0; p < 100; ++p)
        c.execDML("insert into `plan` (`id`,`name`,`mobilePriceRate`) values(?,?,'120');", std::to_string(p + 1),
                  "北京-开锁服务-品牌计划" + std::to_string(p));
    // Group names hold a double quote and a comma, so a CSV writer has to quote the field and
    // double the quote.
    for (int g = 0; g < 2000; ++g)
        c.execDML("insert into `group` (`id`,`name`,`planId`,`price`) values(?,?,?,'1.50');", std::to_string(10000 + g),
                  "推广组\"" + std::to_string(g) + "\",优选", std::to_string(g % 100 + 1));
    // The statement is compiled once and reused for every row. Only the six id and name columns
    // are bound; the other sixteen columns are fixed text that fill every row to full width.
    CppSQLite3Statement st = c.CompileStatement(
        "insert into `word` (`id`,`name`,`planId`,`planName`,`groupId`,`groupName`,`wordtag`,`orgbid`,`bid`,"
        "`bidcelv`,`matchType`,`optStatus`,`status`,`mobileStatus`,`pcranking`,`mranking`,`showdetails`,"
        "`destinationUrl`,`mobileDestinationUrl`,`pcLowestPrice`,`pcLeftPrice`,`pcLeft3Price`) "
        "values(?,?,?,?,?,?,'品牌词','1.20','1.35','排名1-3,最高5.00元','exact','enabled','enable','pass',"
        "'左侧2','左侧1','符合目标','https://www.example.cn/a','https://m.example.cn/a','0.30','2.10','3.40');");
    for (int i = 0; i < rows; ++i) {
        // Example: i = 2345 gives g = 345, so planId 46, planName ending in 45, groupId 10345.
        // These match the plan and group rows inserted above.
        const int g = i % 2000;
        // The keyword name also carries a quote and a comma, so every row makes the CSV writer
        // escape text.
        st.bindAll(std::to_string(1000000 + i), "北京24小时开锁\"上门\",价格" + std::to_string(i),
                   std::to_string(g % 100 + 1), "北京-开锁服务-品牌计划" + std::to_string(g % 100),
                   std::to_string(10000 + g), "推广组\"" + std::to_string(g) + "\",优选");
        st.ExecuteUpdate();
        // Reset clears the statement's step state so it can run again with the next bindAll.
        st.Reset();
    }
    st.Finalize();
    c.execDML("commit;");
}

}  // namespace

// Exit codes: 0 when the best GBK export meets the limit, 2 when it misses, 1 when set-up, load,
// export or a check fails.
int main(int argc, char** argv) {
    int rows = 200000;
    // atoi gives 0 for text that is not a number, and max turns 0 or a negative value into a
    // single row.
    if (argc > 1) rows = std::max(1, std::atoi(argv[1]));
    // The limit is in seconds and applies only to the GBK export.
    const double limit = 2.0;
    char tmpl[] = "/tmp/kav-bench-export-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so every later path uses the created folder's real
    // name.
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string db = dir + "/data.sqlite";
    std::printf("reproduce: %s %d   (Release build: cmake --build build/rel --target bench_export)\n", argv[0], rows);
    auto t0 = std::chrono::steady_clock::now();
    FillDb(db, rows);
    std::printf("account database with %d keywords built in %.2f s\n", rows, Seconds(t0));

    // Each figure keeps the fastest of the three rounds, so one slow round caused by other load on
    // the machine does not count.
    double bestLoad = 1e9, bestGbk = 1e9, bestUtf8 = 1e9, bestFloor = 1e9;
    size_t bytes = 0;
    for (int round = 0; round < 3; ++round) {
        kav::CTableRows table;
        std::string err;
        t0 = std::chrono::steady_clock::now();
        // Loading is timed apart from the export, so the export figures measure only the CSV
        // writing.
        if (!kav::LoadKeywordExportRows(db, kav::kExportSmartKeywords, {}, true, &table, &err)) {
            std::printf("load failed: %s\n", err.c_str());
            return 1;
        }
        bestLoad = std::min(bestLoad, Seconds(t0));
        // A table shorter or longer than the database would make the timings meaningless, so the
        // run stops with exit code 1.
        if (static_cast<int>(table.RowCount()) != rows) return 1;

        size_t lastDone = 0, updates = 0;
        t0 = std::chrono::steady_clock::now();
        // The progress callback records the last "done" count. After the export it must equal the
        // row count, which shows that progress reached the end.
        kav::ExportResult r = kav::WriteCsv(kav::kExportSmartKeywords, dir + "/gbk.csv", table, kav::CsvEncoding::Gbk,
                                            [&](size_t done, size_t) {
                                                lastDone = done;
                                                ++updates;
                                            });
        bestGbk = std::min(bestGbk, Seconds(t0));
        // A failed write, or progress that stopped short of the row count, ends the run.
        if (!r.ok || lastDone != static_cast<size_t>(rows)) return 1;
        t0 = std::chrono::steady_clock::now();
        r = kav::WriteCsv(kav::kExportSmartKeywords, dir + "/utf8.csv", table, kav::CsvEncoding::Utf8Bom);
        bestUtf8 = std::min(bestUtf8, Seconds(t0));
        if (!r.ok) return 1;
        // The number of progress updates is the same each round, so it is printed only once.
        if (round == 0) std::printf("progress updates during one export: %zu\n", updates);

        // The floor: the file's bytes, already made, written with one call.
        std::string text;
        // The header, lines and GBK conversion are built before t0, so the floor times only fopen,
        // fwrite and fclose.
        kav::AppendCsvHeader(table.Captions(), &text);
        table.Visit([&](const std::vector<std::string>& v) {
            kav::AppendCsvLine(kav::kExportSmartKeywords, v, &text);
            return true;
        });
        std::string gbk;
        kav::Utf8ToGbk(text, &gbk);
        t0 = std::chrono::steady_clock::now();
        FILE* f = std::fopen((dir + "/floor.csv").c_str(), "wb");
        std::fwrite(gbk.data(), 1, gbk.size(), f);
        std::fclose(f);
        bestFloor = std::min(bestFloor, Seconds(t0));
        // bytes keeps the GBK size from the last round, which feeds the MB figure in the summary.
        bytes = gbk.size();
    }
    // The temporary folder, with the database and the three CSV files, is deleted before the
    // report.
    std::filesystem::remove_all(dir);
    std::printf("\n%d rows x 23 columns, %.1f MB in GBK, best of 3 rounds:\n", rows, bytes / 1e6);
    std::printf("  rows from the account database (query + texts)  %.3f s\n", bestLoad);
    std::printf("  export, GBK                                      %.3f s  (limit %.1f s: %s)\n", bestGbk, limit,
                bestGbk <= limit ? "met" : "MISSED");
    std::printf("  export, UTF-8 with BOM                           %.3f s\n", bestUtf8);
    // The ratio shows how many times slower the GBK export is than writing its finished bytes. For
    // example, 0.9 s against 0.3 s prints 3.0.
    std::printf("  floor: the finished bytes in one write           %.3f s  (GBK export = %.1f x floor)\n", bestFloor,
                bestGbk / bestFloor);
    return bestGbk <= limit ? 0 : 2;
}
