/*
 * Shows a modal box while work runs off the UI thread and keeps it open until the work reports
 * back. Exec arms the delayed start, then blocks in the box's event loop. The UI-thread callback
 * clears m_working and closes the box through done, which refuses every close while work runs.
 */
#include "ui/toolkit/BusyBox.h"

#include <QTimer>

#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/Skin.h"
#include "ui_messageboxex_dealing_wnd.h"

namespace kav::ui {

namespace {
std::function<void(CBusyBox*)>& OpenHook() {
    static std::function<void(CBusyBox*)> hook;
    return hook;
}
}  // namespace

CBusyBox::CBusyBox(QWidget* owner, const QString& text, const QString& caption)
    : CWindowBase("CMessageBoxEx_Dealing", owner), m_ui(std::make_unique<Ui::CBusyBox>()) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase();
    m_ui->textMBContent->setText(MarkupToHtml(text, SkinManager::Instance().Fonts()));
    m_ui->textMBContent->setMinimumWidth(260);
    SetCaption(caption);
}

CBusyBox::~CBusyBox() = default;

void CBusyBox::ApplySkin() { CWindowBase::ApplySkin(); }

void CBusyBox::SetOpenHook(std::function<void(CBusyBox*)> hook) { OpenHook() = std::move(hook); }

void CBusyBox::done(int result) {
    // Every way of closing (Esc, the close button, a close request) comes here: the box stays
    // until its work has ended.
    if (m_working) return;
    CWindowBase::done(result);
}

bool CBusyBox::Exec(std::function<void()> work) {
    // A repeated Exec neither runs its work nor shows the box; it returns whether the first run
    // ended.
    if (m_working || m_ended) return m_ended;
    m_working = true;
    QTimer::singleShot(m_delayMs, this, [this, work = std::move(work)] {
        RunThenCallback(this, work, [this] {
            m_working = false;
            m_ended = true;
            done(BoxOk);
        });
    });
    if (OpenHook()) {
        // Queued with no delay, so the hook runs from inside exec's event loop, after the box has
        // opened.
        QTimer::singleShot(0, this, [this] {
            if (const auto& hook = OpenHook()) hook(this);
        });
    }
    CWindowBase::exec();
    return m_ended;
}

}  // namespace kav::ui
