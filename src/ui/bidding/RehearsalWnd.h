// The rehearsal window "演练" of the smart pricing page: the chosen keywords run by the real bidding
// engine on simulated markets (kav::rehearsal); estimates per keyword and candidate strategy, the
// totals side by side and a chart of spend against reached rank. Nothing reaches the platform.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "rehearsal/Rehearsal.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CRehearsalWnd;
}

namespace kav::ui {

class CRehearsalWnd : public CWindowBase {
    Q_OBJECT
public:
    // DB_PATH: the started account's database; IDS: the ticked keywords. Starts at once when every
    // keyword has a strategy of its own.
    CRehearsalWnd(QWidget* owner, std::string dbPath, std::vector<std::string> ids);
    ~CRehearsalWnd() override;

    void ApplySkin() override;
    bool Running() const { return m_workDone.valid() && !m_finished; }
    // Rehearsals that have ended in this window (with results or not).
    int EndedRuns() const { return m_ended; }
    // Starts with the candidate texts of the window (none: each keyword's own strategy). False
    // with a message box when they do not read or the keywords need a candidate.
    bool StartRehearsal();

protected:
    void OnCloseButton() override;
    void reject() override;

private:
    void StopRehearsal();
    // Waits for the work of the last rehearsal to return.
    void Join();
    void OnProgress(size_t done, size_t total);
    void AddEstimate(const kav::rehearsal::Estimate& e);
    void OnFinished(bool ok, const std::string& err);
    void ShowTotals();
    void ShowChart();
    void UpdateButtons();

    std::unique_ptr<Ui::CRehearsalWnd> m_ui;
    std::string m_dbPath;
    std::vector<std::string> m_ids;
    // Shared with the work on the worker pool, which may end after the window.
    std::shared_ptr<kav::rehearsal::CRehearsal> m_core = std::make_shared<kav::rehearsal::CRehearsal>();
    kav::rehearsal::Report m_report;
    std::vector<kav::rehearsal::Candidate> m_candidates;
    std::vector<kav::rehearsal::Estimate> m_shown;
    std::shared_future<void> m_workDone;  // set once the work has returned
    bool m_finished = true;
    int m_ended = 0;
};

}  // namespace kav::ui
