/*
 * Runs a CSV export from the UI. RunExport builds the rows, lets BeginExport decide to stop,
 * confirm or go on, and asks for a path. WriteWithBusyBox then writes the file on the busy box's
 * task while a progress bar follows, and ShowResult reports and offers to open the file. Every
 * finished write overwrites the record g_last, which LastExport returns. The hooks let the
 * file-opening step and the busy box's start delay be replaced, and ResetExportHooks brings back
 * the default that opens through QDesktopServices. When characters were replaced for GBK,
 * accepting the offer switches the setting to UTF-8 and writes the same rows to the same path
 * again.
 */
#include "ui/report/ExportFlow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <ctime>

#include "common/Settings.h"
#include "records/CsvExport.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/toolkit/MessageBox.h"

namespace kav::ui {

namespace {

// Overwritten by each ShowResult; opened stays false unless the open hook runs and succeeds.
ExportRecord g_last;

ExportFlowHooks DefaultHooks() {
    ExportFlowHooks h;
    h.openFile = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    return h;
}

ExportFlowHooks& Hooks() {
    // Built on first use and shared by ExportHooks, ResetExportHooks and the flow itself.
    static ExportFlowHooks hooks = DefaultHooks();
    return hooks;
}

// Declared ahead because ShowResult calls it to write again in UTF-8.
void WriteWithBusyBox(QWidget* owner, int kind, const QString& path, std::shared_ptr<kav::CExportRows> rows,
                      kav::CsvEncoding encoding);

void Tell(QWidget* owner, const char* text) { CMessageBox::Show(owner, QString::fromUtf8(text), kCaptionTip); }

void ShowResult(QWidget* owner, int kind, const QString& path, const kav::ExportResult& r, double ms, int value,
                int maximum, int updates, const std::shared_ptr<kav::CExportRows>& rows) {
    const auto& t = kav::FlowTexts(kind);
    // The record is filled before any early return, so failures and declined offers are recorded
    // too.
    g_last.kind = kind;
    g_last.path = path;
    g_last.ok = r.ok;
    g_last.rows = r.rows;
    g_last.error = QString::fromStdString(r.error);
    g_last.writeMs = ms;
    g_last.progressValue = value;
    g_last.progressMaximum = maximum;
    g_last.progressUpdates = updates;
    g_last.opened = false;
    g_last.replacedFields = r.replacedFields;
    if (!r.ok) {
        qWarning("kavbid: export failed: %s", r.error.c_str());
        Tell(owner, t.failed);
        return;
    }
    if (r.replacedFields > 0) {
        // Texts lost characters to GBK: never told as a plain success. Yes switches the setting to
        // UTF-8 and writes the same file again.
        if (CMessageBox::Show(owner, QString::fromStdString(kav::ExportDoneText(kind, r)), kCaptionTip, 0,
                              CMessageBox::OkCancel) != BoxOk)
            return;
        // The setting is saved at once so later exports use UTF-8; a failed save is only logged.
        kav::Settings::Instance().Set("csv_encoding", "utf8");
        std::string err;
        if (!kav::Settings::Instance().Save({}, &err)) qWarning("kavbid: settings not saved: %s", err.c_str());
        // Same rows and path, written with a UTF-8 BOM; that write ends in its own ShowResult,
        // which overwrites g_last.
        WriteWithBusyBox(owner, kind, path, rows, kav::CsvEncoding::Utf8Bom);
        return;
    }
    if (CMessageBox::Show(owner, QString::fromUtf8(t.succeeded), kCaptionTip, 0, CMessageBox::OkCancel) != BoxOk)
        return;
    // Only the file this export has just written is handed on.
    const QString open = QString::fromStdString(kav::ShellOpenPath(path.toStdString()));
    // With no hook set, opened stays false.
    if (Hooks().openFile) g_last.opened = Hooks().openFile(open);
}

}  // namespace

ExportFlowHooks& ExportHooks() { return Hooks(); }
void ResetExportHooks() { Hooks() = DefaultHooks(); }
const ExportRecord& LastExport() { return g_last; }

QString CsvDialogFilter() {
    // Qt separates the patterns of one filter with blanks.
    QString text = QString::fromUtf8(kav::kCsvFilterText);
    const QString pattern = QString::fromUtf8(kav::kCsvFilterPattern);
    // The caption is kept up to its first '(' and the patterns are rebuilt with blanks, so a list
    // such as "*.csv;*.txt" becomes "(*.csv *.txt)".
    const int open = text.indexOf('(');
    if (open >= 0) text = text.left(open);
    return text + "(" + QString(pattern).replace(';', ' ') + ")";
}

QString WithCsvExtension(const QString& path) {
    // An empty path stays empty; "a.CSV" is kept, and "a" becomes "a.csv".
    if (path.isEmpty() || path.endsWith(".csv", Qt::CaseInsensitive)) return path;
    return path + ".csv";
}

void RunExport(QWidget* owner, int kind, const QString& account,
               std::function<std::unique_ptr<kav::CExportRows>()> makeRows) {
    const kav::ExportFlowTexts& t = kav::FlowTexts(kind);
    // No factory, or a factory returning null, gives no rows; BeginExport then gets a count of 0
    // and false.
    std::shared_ptr<kav::CExportRows> rows(makeRows ? makeRows() : nullptr);
    const kav::ExportStart start = kav::BeginExport(kind, rows ? rows->RowCount() : 0, rows != nullptr);
    if (start.step == kav::ExportStart::Stop) {
        CMessageBox::Show(owner, QString::fromStdString(start.message), kCaptionTip);
        return;
    }
    // A Confirm step goes on only after OK.
    if (start.step == kav::ExportStart::Confirm &&
        CMessageBox::Show(owner, QString::fromStdString(start.message), kCaptionTip, 0, CMessageBox::OkCancel) != BoxOk)
        return;

    const QString name = QString::fromStdString(
        kav::DefaultExportName(kind, account.toStdString(), static_cast<int64_t>(std::time(nullptr))));
    QString path = ChooseSaveFile(owner, QString::fromUtf8(t.dialogTitle), name, CsvDialogFilter());
    if (path.isEmpty()) {
        // A null noPath text means a cancelled dialog ends silently.
        if (t.noPath) Tell(owner, t.noPath);
        return;
    }
    path = WithCsvExtension(path);
    WriteWithBusyBox(owner, kind, path, rows, kav::CsvEncodingSetting());
}

namespace {

void WriteWithBusyBox(QWidget* owner, int kind, const QString& path, std::shared_ptr<kav::CExportRows> rows,
                      kav::CsvEncoding encoding) {
    const kav::ExportFlowTexts& t = kav::FlowTexts(kind);
    // The busy box with a progress bar under its text. The bar's updates are posted before the
    // work's end, so the bar shows the end when the box closes.
    struct Written {
        kav::ExportResult result;
        double ms = 0;
    };
    // State shared between the task and the UI thread lives in shared_ptrs, and the bar is reached
    // through a QPointer, so an update queued after the box is gone does nothing.
    auto written = std::make_shared<Written>();
    auto barRef = std::make_shared<QPointer<QProgressBar>>();
    auto updates = std::make_shared<std::atomic<int>>(0);
    auto permille = std::make_shared<std::atomic<int>>(0);
    const std::string file = path.toStdString();
    auto task = [rows, file, kind, encoding, written, barRef, updates, permille] {
        QElapsedTimer clock;
        clock.start();
        written->result =
            kav::WriteCsv(kind, file, *rows, encoding, [barRef, updates, permille](size_t done, size_t total) {
                // Whole per mille steps only, so the UI thread is not flooded.
                const int now = total ? static_cast<int>(std::min<size_t>(done * 1000 / total, 1000)) : 1000;
                // After the first update, a call that repeats the last per mille value posts
                // nothing; the first call always posts.
                if (updates->load() > 0 && now == permille->load()) return;
                permille->store(now);
                updates->fetch_add(1);
                // Queued to qApp, so setValue runs on the UI thread.
                QMetaObject::invokeMethod(
                    qApp,
                    [barRef, now] {
                        if (QProgressBar* bar = *barRef) bar->setValue(now);
                    },
                    Qt::QueuedConnection);
            });
        written->ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    };

    CBusyBox box(owner, QString::fromUtf8(t.waiting));
    auto* bar = new QProgressBar(&box);
    bar->setObjectName("progress_export");
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setFormat("%p%");
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedHeight(18);
    // The bar enters the box's layout only when that layout is a QVBoxLayout; otherwise it stays a
    // bare child of the box.
    if (auto* root = qobject_cast<QVBoxLayout*>(box.layout())) {
        auto* holder = new QWidget(&box);
        holder->setObjectName("body");
        holder->setAttribute(Qt::WA_StyledBackground);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(24, 0, 24, 18);
        l->addWidget(bar);
        root->addWidget(holder);
    }
    *barRef = bar;
    box.setMinimumHeight(184);
    box.resize(390, 184);
    box.SetStartDelay(Hooks().startDelayMs);
    box.ApplySkin();
    box.CenterOver(owner);
    if (!box.Exec(task)) return;  // the client is closing
    // The bar's value is read after Exec, so it holds the last queued update. That value, the
    // maximum of 1000 and the update count go into g_last.
    ShowResult(owner, kind, path, written->result, written->ms, bar->value(), 1000, updates->load(), rows);
}

}  // namespace

}  // namespace kav::ui
