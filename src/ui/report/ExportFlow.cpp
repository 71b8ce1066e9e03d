#include "ui/report/ExportFlow.h"

#include "records/CsvExport.h"

namespace kav::ui {

void RunExport(QWidget* owner, int kind, const QString& account,
               std::function<std::unique_ptr<kav::CExportRows>()> makeRows) {
    Q_UNUSED(owner);
    Q_UNUSED(kind);
    Q_UNUSED(account);
    Q_UNUSED(makeRows);
}

}  // namespace kav::ui
