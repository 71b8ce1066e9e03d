/*
 * Connects the notice channel to the notice windows on screen. Start begins the client and the
 * drain timer; each tick moves the client's queued notices into the gate and asks it for one to
 * show, giving it the current time and whether a window is still visible. When a shown window is
 * destroyed, it schedules another ShowNext, so a waiting notice can follow the closed one.
 */
#include "ui/report/NoticeCenter.h"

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

CNoticeCenter::CNoticeCenter(QObject* parent)
    : QObject(parent),
      m_client(std::make_unique<CNoticeClient>(m_queue)),
      m_gate(kav::notice::CNoticeGate::FromSettings()) {
    // The setting is clamped to 10..600000 ms, so a value of 5 makes the timer fire every 10 ms.
    m_drain.setInterval(
        static_cast<int>(std::clamp<int64_t>(kav::Settings::Instance().Int("notice_queue_ms"), 10, 600000)));
    connect(&m_drain, &QTimer::timeout, this, &CNoticeCenter::Drain);
}

CNoticeCenter::~CNoticeCenter() {
    Stop();
    for (const auto& w : m_windows)
        if (w) {
            // Disconnecting first keeps the window's destroyed signal from scheduling a ShowNext
            // on a centre that is being torn down.
            disconnect(w.data(), nullptr, this, nullptr);
            delete w.data();
        }
}

bool CNoticeCenter::Start() {
    std::string err;
    if (!m_client->Start(CNoticeClient::FromSettings(), &err)) {
        qWarning("kavbid: notice channel not started: %s", err.c_str());
        return false;
    }
    m_drain.start();
    return true;
}

void CNoticeCenter::Stop() {
    m_drain.stop();
    m_client->Stop();
}

void CNoticeCenter::Drain() {
    const int64_t dropped = m_client->GetStats().droppedNotices;
    // The client's drop counter is cumulative, so only the increase since the last drain goes to
    // the gate; readings of 7 and then 10 add 3.
    if (dropped > m_clientDropped) m_gate.NoteDropped(static_cast<size_t>(dropped - m_clientDropped));
    m_clientDropped = dropped;
    m_gate.Offer(kav::notice::TakeNotices(m_queue));
    ShowNext();
}

void CNoticeCenter::ShowNext() {
    m_windows.removeAll(nullptr);
    // A server cannot bury the desktop: the next notice waits until this one is closed.
    bool showing = false;
    for (const auto& w : m_windows) showing = showing || (w && w->isVisible());
    kav::notice::NoticeItem n;
    if (!m_gate.Next(QDateTime::currentMSecsSinceEpoch(), showing, &n)) return;
    auto* w = new CNoticeWnd(n);
    w->setAttribute(Qt::WA_DeleteOnClose);
    // Deferred with a zero timer so that ShowNext runs after the window's destruction has
    // finished, not inside it.
    connect(w, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &CNoticeCenter::ShowNext); });
    m_windows << w;
    w->SlideIn();
    ++m_shown;
    emit noticeArrived(QString::fromStdString(n.title), QString::fromStdString(n.content),
                       QString::fromStdString(n.url), n.showDetails);
}

QList<CNoticeWnd*> CNoticeCenter::Windows() const {
    QList<CNoticeWnd*> out;
    for (const auto& w : m_windows)
        if (w) out << w.data();
    return out;
}

}  // namespace kav::ui
