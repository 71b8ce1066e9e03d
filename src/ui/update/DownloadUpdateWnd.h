// The download window "下载升级包": fetches the package on a worker thread and shows its reports.
#pragma once

#include <memory>
#include <string>

#include "ui/toolkit/WindowBase.h"
#include "update/UpdateDownload.h"

namespace Ui {
class CDownloadUpdateWnd;
}

namespace kav::ui {

class CDownloadUpdateWnd : public CWindowBase {
    Q_OBJECT
public:
    CDownloadUpdateWnd(QWidget* owner, const std::string& packageUrl);
    ~CDownloadUpdateWnd() override;

    // Shows one report of the worker (UI thread).
    void OnReport(const kav::update::DownloadReport& report);
    // btn_close / btn_cancel: pause, ask, then resume or cancel (Cancelled(); the window closes
    // with 0 once the worker has removed its partial file).
    void AskCancel();
    bool Cancelled() const { return m_cancelled; }
    // What the worker ended with (valid once it has ended).
    const kav::update::UpdateDownloadResult& Result() const { return m_result; }
    bool Running() const { return m_running; }

protected:
    void OnCloseButton() override { AskCancel(); }
    void showEvent(QShowEvent* e) override;

private:
    void StartDownload();
    std::unique_ptr<Ui::CDownloadUpdateWnd> m_ui;
    std::string m_packageUrl;
    kav::update::UpdateDownloadResult m_result;
    bool m_started = false;
    bool m_running = false;
    bool m_cancelled = false;
};

}  // namespace kav::ui
