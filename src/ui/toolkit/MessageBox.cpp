#include "ui/toolkit/MessageBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <chrono>
#include <thread>

#include "common/Settings.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/Skin.h"
#include "ui_messageboxex_dealing_wnd.h"
#include "ui_messageboxex_wnd.h"

namespace kav::ui {

CBusySpinner::CBusySpinner(QWidget* parent) : QWidget(parent) {
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void CBusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal r = qMin(width(), height()) / 2.0;
    QColor c = palette().color(QPalette::Highlight);
    for (int i = 0; i < 12; ++i) {
        c.setAlphaF(0.15 + 0.85 * ((i + 12 - m_step) % 12) / 11.0);
        p.setPen(QPen(c, r / 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.85));
        p.rotate(30);
    }
}

void CBusySpinner::showEvent(QShowEvent*) { m_timer.start(); }
void CBusySpinner::hideEvent(QHideEvent*) { m_timer.stop(); }

// ---------------------------------------------------------------------------------------------
CMessageBoxEx::CMessageBoxEx(QWidget* owner, const QString& text, const QString& caption, int autoCloseSeconds,
                             int buttons)
    : CWndBaseEx("CMessageBoxEx", owner),
      m_ui(std::make_unique<Ui::CMessageBoxEx>()),
      m_caption(caption),
      m_text(text),
      m_left(autoCloseSeconds) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase();
    m_ui->btnMBCancel->setVisible(buttons == OkCancel);
    connect(m_ui->btnMBOk, &QPushButton::clicked, this, [this] { done(1); });
    connect(m_ui->btnMBCancel, &QPushButton::clicked, this, [this] { done(2); });
    m_ui->btnMBOk->setDefault(true);
    SetCaption(m_left > 0 ? CountdownCaption(m_caption, m_left) : m_caption);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &CMessageBoxEx::Tick);
}

CMessageBoxEx::~CMessageBoxEx() = default;

void CMessageBoxEx::ApplySkin() {
    CWndBaseEx::ApplySkin();
    if (m_ui) m_ui->textMBContent->setText(MarkupToHtml("<f 4>" + m_text + "</f>", SkinManager::Instance().Fonts()));
}

QString CMessageBoxEx::CountdownCaption(const QString& caption, int secondsLeft) {
    QString base = caption;
    int cut = base.indexOf("--");
    if (cut >= 0) base.truncate(cut);
    return QStringLiteral("%1--将在 %2 秒后自动关闭").arg(base).arg(secondsLeft);
}

void CMessageBoxEx::showEvent(QShowEvent* e) {
    CWndBaseEx::showEvent(e);
    if (m_left > 0 && !m_tick.isActive()) m_tick.start();
}

void CMessageBoxEx::Tick() {
    --m_left;
    if (m_left <= 0) {
        m_tick.stop();
        done(1);
        return;
    }
    SetCaption(CountdownCaption(m_caption, m_left));
}

void CMessageBoxEx::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        done(1);
        return;
    }
    CWndBaseEx::keyPressEvent(e);
}

int CMessageBoxEx::Show(QWidget* owner, const QString& text, const QString& caption, int autoCloseSeconds,
                        int buttons) {
    CMessageBoxEx box(owner, text, caption, autoCloseSeconds, buttons);
    box.CenterOver(owner);
    return box.exec();
}

// ---------------------------------------------------------------------------------------------
CMessageBoxEx_Dealing::CMessageBoxEx_Dealing(QWidget* owner, const QString& text, Task task, const QString& caption)
    : CWndBaseEx("CMessageBoxEx_Dealing", owner),
      m_ui(std::make_unique<Ui::CMessageBoxEx_Dealing>()),
      m_task(std::move(task)) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase();
    m_ui->textMBContent->setText(MarkupToHtml(text, SkinManager::Instance().Fonts()));
    m_ui->textMBContent->setMinimumWidth(260);
    SetCaption(caption);
}

CMessageBoxEx_Dealing::~CMessageBoxEx_Dealing() = default;

void CMessageBoxEx_Dealing::ApplySkin() { CWndBaseEx::ApplySkin(); }

int CMessageBoxEx_Dealing::exec() {
    if (!m_started) {
        m_started = true;
        QPointer<CMessageBoxEx_Dealing> self(this);
        // Runs on the UI thread when the task has ended; the box may be gone by then.
        std::function<void()> finished = [self] {
            if (self && self->isVisible()) self->done(1);
        };
        std::thread([task = m_task, delay = m_delayMs, finished] {
            kav::LowerWorkerThreadPriority();  // the task's thread inherits it
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (task) std::thread(task).join();
            QMetaObject::invokeMethod(qApp, finished, Qt::QueuedConnection);
        }).detach();
    }
    return CWndBaseEx::exec();
}

int CMessageBoxEx_Dealing::Show(QWidget* owner, const QString& text, Task task, const QString& caption) {
    CMessageBoxEx_Dealing box(owner, text, std::move(task), caption);
    box.CenterOver(owner);
    return box.exec();
}

}  // namespace kav::ui
