/*
 * Starts a download on the sync core and follows it through a task event bridge: progress reports
 * redraw the stage text and percent, a one-second timer counts the elapsed time, and the finished
 * report ends it once. Start must follow construction, and only its first call acts. On success
 * the final texts are shown, changed account data is announced, downloadEnded(true) is emitted,
 * and a completion box then closes the window with 1. On failure the window stays open with the
 * failure colour and 0 percent. The bridge is detached at the end and again in the destructor.
 */
#include "ui/bidding/SyncProgressWnd.h"

#include "app/MainEngine.h"
#include "sync/SyncAccountCore.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_syncacc_progress_wnd.h"

namespace kav::ui {

namespace {

// Status colours for the end, applied through ApplySkin so a later skin change keeps them.
constexpr const char* kSuccessColor = "#3CFF00";
constexpr const char* kFailureColor = "#AC091C";

CSyncAccountCore& SyncCore() { return CMainEngine::Instance().Task<CSyncAccountCore>(); }
QString U(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CSyncProgressWnd::CSyncProgressWnd(QWidget* owner, int mode, const QStringList& planIds)
    : CWindowBase("CSyncAccProgressWnd", owner),
      m_ui(std::make_unique<Ui::CSyncProgressWnd>()),
      m_mode(mode),
      m_planIds(planIds) {
    m_ui->setupUi(this);
    InitBase();
    SetCaption(QStringLiteral("同步360推广账户数据 - %1").arg(U(CMainEngine::Instance().AccountName())));
    m_ui->progress_syncacc->setRange(0, 100);
    // Draws the first figure even though m_percent is already 0, because the label is still empty.
    ShowPercent(0);
    // The download's reports: its counts in batches, its end at once.
    m_bridge = new CTaskEventBridge(this);
    connect(m_bridge, &CTaskEventBridge::progress, this, &CSyncProgressWnd::ShowProgress);
    connect(m_bridge, &CTaskEventBridge::finished, this,
            [this](const kav::TaskFinished& f) { OnFinished(f.engineState, U(f.message)); });
    m_clock.setObjectName("elapsedClock");
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &CSyncProgressWnd::Tick);
}

// No report can reach the window once it is being destroyed.
CSyncProgressWnd::~CSyncProgressWnd() { m_bridge->Detach(); }

void CSyncProgressWnd::ApplySkin() {
    CWindowBase::ApplySkin();
    // Empty until the end, so the skin's own colour stays; applied again after every skin change.
    if (m_ui && !m_statusColor.isEmpty())
        m_ui->label_status->setStyleSheet(QStringLiteral("#label_status{color:%1;}").arg(m_statusColor));
}

QString CSyncProgressWnd::StatusText() const { return m_ui->label_status->text(); }
QString CSyncProgressWnd::TipText() const { return m_ui->label_tiptext->text(); }

bool CSyncProgressWnd::Start() {
    // A second call returns true without starting anything.
    if (m_started) return true;
    m_started = true;
    CSyncAccountCore& core = SyncCore();
    // Attached before the start so none of the download's first reports are missed.
    m_bridge->Attach(core.Events());
    std::vector<std::string> ids;
    if (m_mode == 1)
        for (const QString& id : m_planIds) ids.push_back(id.toStdString());
    // Plan mode with no ids, or a refusal by the core: the bridge is detached again and the window
    // ends as failed, with the engine's refusal or the no-plans text.
    if ((m_mode == 1 && ids.empty()) || !core.StartAsync(ids)) {
        m_bridge->Detach();
        const std::string refusal = CMainEngine::Instance().CheckSyncStructure();
        OnFinished(SYNC_FAILED, U(refusal.empty() ? std::string("没有要同步的推广计划") : refusal));
        return false;
    }
    m_clock.start();
    return true;
}

void CSyncProgressWnd::ShowProgress() {
    // Reports that arrive after the end are ignored.
    if (m_ended) return;
    CSyncAccountCore& core = SyncCore();
    if (core.GetSyncState() != SYNC_RUNNING) return;  // the end comes with the finished report
    const SyncProgress p = core.GetSyncProgress();
    const std::string text = SyncStatusText(p, m_flags);
    // An empty text keeps the previous one, and an unchanged one is not set again.
    if (!text.empty() && U(text) != m_ui->label_tiptext->text()) m_ui->label_tiptext->setText(U(text));
    ShowPercent(SyncPercent(p, SYNC_RUNNING));
}

// After 65 ticks, m_elapsed is 65, and SyncElapsedText formats it.
void CSyncProgressWnd::Tick() {
    ++m_elapsed;
    m_ui->label_time->setText(U(SyncElapsedText(m_elapsed)));
}

void CSyncProgressWnd::ShowPercent(int percent) {
    // Unchanged figures are not laid out and painted again.
    if (percent == m_percent && !m_ui->label_percent->text().isEmpty()) return;
    m_percent = percent;
    // A copy of the skin's font table, changed for this label only: slot 42 becomes size 42 bold
    // and slot 8 size 14; for 37 the markup is "<f 42>37</f><f 8> %</f>" inside the colour tag.
    FontTable fonts = SkinManager::Instance().Fonts();
    fonts[42] = FontSpec{42, true};
    fonts[8] = FontSpec{14, false};
    const QString markup = QString::asprintf("<c #FFFFFF><f 42>%d</f><f 8> %%</f></c>", percent);
    m_ui->label_percent->setText(MarkupToHtml(markup, fonts));
    m_ui->progress_syncacc->setValue(percent);
}

void CSyncProgressWnd::OnFinished(int engineState, const QString& message) {
    // Only the first end acts, whether it comes from a refused Start or from the finished report.
    if (m_ended) return;
    m_ended = true;
    m_clock.stop();
    m_bridge->Detach();
    if (engineState == SYNC_DONE) {
        m_succeeded = true;
        // The last counts (the final stage's "done" text) before the end.
        const std::string text = SyncStatusText(SyncCore().GetSyncProgress(), m_flags);
        if (!text.empty()) m_ui->label_tiptext->setText(U(text));
        m_ui->label_status->setText("推广账户数据同步完成");
        m_statusColor = kSuccessColor;
        ApplySkin();
        ShowPercent(100);
        // Announced only when the download completed.
        emit CUiEvents::Instance().accountDataChanged();
        emit downloadEnded(true);
        // Deferred so the box opens after this handler and the downloadEnded listeners have
        // returned.
        QTimer::singleShot(0, this, &CSyncProgressWnd::ShowDoneBox);
        return;
    }
    m_ui->label_status->setText("失败-" + message);
    m_statusColor = kFailureColor;
    ApplySkin();
    ShowPercent(0);
    emit downloadEnded(false);
}

void CSyncProgressWnd::ShowDoneBox() {
    // The download is over whatever the answer: OK is the only choice, and the window closes.
    CMessageBox box(this, kSyncDoneText, kSyncDoneCaption, m_doneBoxSeconds, CMessageBox::OkOnly);
    box.CenterOver(this);
    box.exec();
    // Closing with 1 deletes the window when OpenSyncProgress has set it to delete on close.
    done(1);
}

}  // namespace kav::ui
