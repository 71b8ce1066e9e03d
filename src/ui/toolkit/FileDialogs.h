// The client's save and open dialogs. Tests queue the names the next dialogs return instead of
// showing them (one hook for every window that asks for a file).
#pragma once

#include <QString>

class QWidget;

namespace kav::ui {

// The chosen path; a null string when the user cancelled.
QString ChooseSaveFile(QWidget* owner, const QString& title, const QString& proposedName, const QString& filter);
QString ChooseOpenFile(QWidget* owner, const QString& title, const QString& filter);

// Tests: the next dialog returns NAME without showing (a null string: cancelled).
void SetNextFileName(const QString& name);
// Drops the queued names no dialog took; returns how many there were.
int DropNextFileNames();
// What the last save dialog answered from the queue offered.
struct OfferedFile {
    QString title;
    QString proposedName;
    QString filter;
};
const OfferedFile& LastOfferedFile();
QString LastProposedFileName();

}  // namespace kav::ui
