/*
 * Both download entry points here accept an owner and return without doing anything.
 */
#include "ui/bidding/SyncWnd.h"

namespace kav::ui {

void OpenSyncChoice(QWidget* owner) { Q_UNUSED(owner); }
void OpenFirstSyncProgress(QWidget* owner) { Q_UNUSED(owner); }

}  // namespace kav::ui
