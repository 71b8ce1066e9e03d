/*
 * Answers the save and open dialogs from a process-wide queue of names when one is waiting, and
 * shows the real Qt dialog otherwise. Each queued name serves the next dialog of either kind, in
 * order. Only the save path records what it offered, for tests to read back.
 */
#include "ui/toolkit/FileDialogs.h"

#include <QFileDialog>
#include <deque>
#include <optional>

namespace kav::ui {

namespace {
struct Queued {
    std::deque<QString> names;
    OfferedFile offered;
};
Queued& Next() {
    static Queued q;
    return q;
}
std::optional<QString> TakeNext() {
    Queued& q = Next();
    if (q.names.empty()) return std::nullopt;
    QString name = q.names.front();
    q.names.pop_front();
    return name;
}
}  // namespace

QString ChooseSaveFile(QWidget* owner, const QString& title, const QString& proposedName, const QString& filter) {
    if (std::optional<QString> name = TakeNext()) {
        // Recorded only when the queue answers; a shown dialog leaves the last record as it was.
        Next().offered = {title, proposedName, filter};
        return *name;
    }
    return QFileDialog::getSaveFileName(owner, title, proposedName, filter);
}

QString ChooseOpenFile(QWidget* owner, const QString& title, const QString& filter) {
    if (std::optional<QString> name = TakeNext()) return *name;
    return QFileDialog::getOpenFileName(owner, title, {}, filter);
}

void SetNextFileName(const QString& name) { Next().names.push_back(name); }
int DropNextFileNames() {
    const int n = static_cast<int>(Next().names.size());
    Next().names.clear();
    return n;
}
const OfferedFile& LastOfferedFile() { return Next().offered; }
QString LastProposedFileName() { return Next().offered.proposedName; }

}  // namespace kav::ui
