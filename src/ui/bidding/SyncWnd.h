// The download windows: the choice of whole account or chosen plans, the plan search and the
// progress window.
#pragma once

#include <QWidget>

namespace kav::ui {

// `btn_sync_account`: the task checks, then the choice window and the download it starts.
void OpenSyncChoice(QWidget* owner);
// The progress window of a whole-account download, opened by itself for an account never downloaded.
void OpenFirstSyncProgress(QWidget* owner);

}  // namespace kav::ui
