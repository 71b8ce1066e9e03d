// The client's CSV export flow: the save dialog, the export on a worker with a progress bar, the
// result box and "open after export".
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>

namespace kav {
class CExportRows;
}

namespace kav::ui {

// KIND: 1 bidding list, 2 monitor list, 3 bid history, 4 keyword report. MAKE_ROWS builds the rows
// to write (called on the UI thread before anything is asked; null when the list is not built);
// ACCOUNT names the default file. The questions, the save dialog and the busy box with its
// progress bar are modal; the result box follows when the worker ends, also when the busy box was
// closed early.
void RunExport(QWidget* owner, int kind, const QString& account,
               std::function<std::unique_ptr<kav::CExportRows>()> makeRows);

// Replaceable parts of the flow (tests, the benchmark); the save dialog is the toolkit's
// ChooseSaveFile, answered in tests through SetNextFileName.
struct ExportFlowHooks {
    // Opens the written file with its default program.
    std::function<bool(const QString& path)> openFile;
    // The busy box's pause before the worker starts.
    int startDelayMs = 1000;
};
ExportFlowHooks& ExportHooks();
// Restores the real opener and pause.
void ResetExportHooks();

// The last export that reached its worker (tests, the benchmark).
struct ExportRecord {
    int kind = 0;
    QString path;
    bool ok = false;
    size_t rows = 0;
    QString error;
    int progressValue = -1;  // the progress bar when the result arrived
    int progressMaximum = -1;
    int progressUpdates = 0;
    double writeMs = 0;         // the worker's time
    bool opened = false;        // the file was handed to the opener
    size_t replacedFields = 0;  // fields that lost characters to GBK
};
const ExportRecord& LastExport();

// The save dialog's filter in Qt's form, from the flow's filter text and pattern.
QString CsvDialogFilter();
// PATH with ".csv" added when the typed name has no extension of that kind.
QString WithCsvExtension(const QString& path);

}  // namespace kav::ui
