/*
 * Shows one server notice in a frameless window that stays on top. It slides up into the lower
 * right corner of its screen's work area and slides out to the right when closed. A 10 ms timer
 * drives Step, which moves the window 20 px per tick in the direction the phase field selects.
 * Opening a notice's address goes through a replaceable opener, with the desktop service as the
 * default.
 */
#include "ui/report/NoticeWnd.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>

#include "common/Settings.h"
#include "ui_textnotify_wnd.h"

namespace kav::ui {

namespace {

// A function-local static, so the opener set by SetNoticeOpener is shared by every window and
// starts empty.
NoticeOpener& Opener() {
    static NoticeOpener opener;
    return opener;
}

}  // namespace

void SetNoticeOpener(NoticeOpener opener) { Opener() = std::move(opener); }

bool OpenNoticeAddress(const QString& url) {
    // The callback gets the address from OpenNoticeUrl; an installed opener takes precedence,
    // otherwise the address is parsed in strict mode and handed to the desktop.
    return kav::notice::OpenNoticeUrl(url.toStdString(), [](const std::string& u) {
        const QString address = QString::fromStdString(u);
        if (Opener()) return Opener()(address);
        return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
    });
}

// ---- CNoticeWnd --------------------------------------------------------------------------

CNoticeWnd::CNoticeWnd(const kav::notice::NoticeItem& item, QWidget* parent)
    : CWindowBase("CTextNotifyWnd", parent), m_ui(std::make_unique<Ui::CNoticeWnd>()) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kWidth, kHeight);
    InitBase(true);
    const QString title = QString::fromStdString(item.title);
    SetCaption(title);
    m_url = QString::fromStdString(item.url);
    m_ui->label_title->setText(title);
    m_ui->text_content->setPlainText(QString::fromStdString(item.content));
    // Only a web address gets the button; others are never opened.
    m_ui->btn_details->setVisible(item.showDetails);
    m_ui->btn_details->setToolTip(m_url);
    connect(m_ui->btn_details, &QPushButton::clicked, this, [this] { OpenNoticeAddress(m_url); });
    connect(m_ui->btn_close, &QPushButton::clicked, this, &CNoticeWnd::CloseAnimated);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, &CNoticeWnd::Step);
}

CNoticeWnd::~CNoticeWnd() = default;

QRect CNoticeWnd::WorkArea() const {
    // Falls back to the primary screen, and to a 1024x768 area when there is no screen at all.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

QRect CNoticeWnd::RestingPlace() const {
    const QRect wa = WorkArea();
    // A 1920x1040 work area at the origin gives a resting rectangle of (1570, 810, 350, 230).
    return QRect(wa.x() + wa.width() - kWidth, wa.y() + wa.height() - kHeight, kWidth, kHeight);
}

void CNoticeWnd::SlideIn() {
    const QRect wa = WorkArea();
    // The window starts with its top edge on the work area's bottom, so it is wholly out of sight
    // before rising.
    move(wa.x() + wa.width() - kWidth, wa.y() + wa.height());
    show();
    activateWindow();
    raise();
    m_phase = Rising;
    m_timer.start();
}

void CNoticeWnd::CloseAnimated() {
    const QRect wa = WorkArea();
    const QRect g = geometry();
    // Resting means the right and bottom edges are within one step (20 px) of the work area's
    // corner; a window that is still rising or was moved away closes at once, without the slide.
    const bool resting = std::abs((g.x() + g.width()) - (wa.x() + wa.width())) <= kStepPx &&
                         std::abs((g.y() + g.height()) - (wa.y() + wa.height())) <= kStepPx;
    if (!resting || !isVisible()) {
        m_timer.stop();
        done(2);
        return;
    }
    m_phase = Leaving;
    m_timer.start();
}

void CNoticeWnd::Step() {
    const QRect wa = WorkArea();
    if (m_phase == Rising) {
        const int top = RestingPlace().y();
        // Clamped to the resting top so the last step lands exactly; going from 1040 to 810 takes
        // 12 ticks, which is 11 full steps and one of 10 px.
        const int y = std::max(top, this->y() - kStepPx);
        move(x(), y);
        if (y <= top) {
            m_timer.stop();
            m_phase = Idle;
            emit risen();
        }
    } else if (m_phase == Leaving) {
        move(x() + kStepPx, y());
        // The window closes once its left edge reaches the work area's right edge; from x 1570 in
        // a 1920-wide area that takes 18 ticks.
        if (x() >= wa.x() + wa.width()) {
            m_timer.stop();
            m_phase = Idle;
            done(2);
        }
    } else {
        // A tick with no phase only stops the timer.
        m_timer.stop();
    }
}

}  // namespace kav::ui
