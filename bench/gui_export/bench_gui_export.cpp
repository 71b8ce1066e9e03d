// The client's CSV export of 200,000 keyword-report rows through the real flow: the busy box with
// its progress bar, the worker, the result box. The time runs from the moment the file has been
// chosen to the result box, without the busy box's pause before the worker starts.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/gui_export/bench_gui_export [ROWS] [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/Startup.h"
#include "common/Settings.h"
#include "records/CsvExport.h"
#include "test_support/TempDir.h"
#include "ui/report/ExportFlow.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"

namespace {

constexpr double kLimitMs = 2000;

std::unique_ptr<kav::CTableRows> MakeRows(size_t n) {
    auto rows = std::make_unique<kav::CTableRows>();
    rows->SetCaptions({"关键词", "推广计划", "推广组", "展示", "点击", "点击率", "总消费", "平均价格"});
    char buf[64];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%zu", i);
        const std::string id = buf;
        rows->AddRow({"关键词 \"" + id + "\", 北京", i % 7 ? "推广计划" + id.substr(0, 2) : "", "推广组 " + id, id,
                      std::to_string(i % 97), "1.23%", std::to_string(i % 1000) + ".50", "0.85"});
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const size_t n = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 200000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    kav::test::TempDir dir;
    kav::ui::InitResources();
    kav::StartupOptions o;
    o.dataDir = dir.path();
    if (!kav::Startup(o).ok) return 1;
    kav::ui::SkinManager::Instance().Switch(0);

    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    auto& hooks = kav::ui::ExportHooks();
    hooks.startDelayMs = 0;
    const QString path = QString::fromStdString(dir.path()) + "/bench.csv";
    QElapsedTimer clock;
    hooks.openFile = [](const QString&) { return true; };

    std::vector<double> total, write;
    for (int run = 0; run < runs; ++run) {
        double resultMs = -1;
        // The confirmation is answered at once; the result box is timed and closed.
        QTimer answer;
        answer.setInterval(1);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<kav::ui::CMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            const QString text = box->findChild<QLabel*>("textMBContent")->text();
            if (text.contains("成功")) resultMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            // The save dialog right after the question takes its file from the queue at once: the
            // clock starts with the answer.
            if (text.contains("即将导出")) clock.start();
            box->done(text.contains("即将导出") ? 1 : 2);
        });
        answer.start();
        auto rows = MakeRows(n);
        kav::ui::SetNextFileName(path);
        kav::ui::RunExport(&owner, kav::kExportKeywordReport, "bench", [&rows] { return std::move(rows); });
        answer.stop();
        const auto& r = kav::ui::LastExport();
        if (!r.ok || r.rows != n || resultMs < 0 || r.progressValue != r.progressMaximum) {
            std::fprintf(stderr, "bench_gui_export: run %d failed (%s)\n", run + 1, qPrintable(r.error));
            return 1;
        }
        total.push_back(resultMs);
        write.push_back(r.writeMs);
    }
    std::sort(total.begin(), total.end());
    std::sort(write.begin(), write.end());
    const double median = total[total.size() / 2];
    std::printf(
        "bench_gui_export: %zu rows, GBK, %d runs: median %.0f ms from the chosen file to the result box "
        "(worker %.0f ms, progress bar to the end), limit %.0f ms: %s\n",
        n, runs, median, write[write.size() / 2], kLimitMs, median <= kLimitMs ? "OK" : "TOO SLOW");
    std::printf("command: QT_QPA_PLATFORM=offscreen %s %zu %d\n", argv[0], n, runs);
    return median <= kLimitMs ? 0 : 1;
}
