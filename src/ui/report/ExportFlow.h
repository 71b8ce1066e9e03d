// The client's CSV export flow: the save dialog, the export on a worker with a progress bar, the
// result box and "open after export".
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace kav {
class CExportRows;
}

namespace kav::ui {

// KIND: 1 bidding list, 2 monitor list, 3 bid history, 4 keyword report. MAKE_ROWS builds the rows
// to write (called on the UI thread after the file is chosen); ACCOUNT names the default file.
// Returns at once; the result box follows when the worker ends.
void RunExport(QWidget* owner, int kind, const QString& account,
               std::function<std::unique_ptr<kav::CExportRows>()> makeRows);

}  // namespace kav::ui
