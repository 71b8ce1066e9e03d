// Server notices in the client: the notice window that slides up at the lower right corner, and
// the notice centre that keeps the notice channel and shows what arrives every few seconds.
#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>

#include "common/XList.h"
#include "records/NoticeClient.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CNoticeWnd;
}

namespace kav::ui {

// Opens a web address of a notice; tests replace it. Only http/https addresses ever reach it.
using NoticeOpener = std::function<bool(const QString& url)>;
void SetNoticeOpener(NoticeOpener opener);
// Opens URL when it is a web address; false when refused or not started.
bool OpenNoticeAddress(const QString& url);

class CNoticeWnd : public CWindowBase {
    Q_OBJECT
public:
    static constexpr int kWidth = 350;
    static constexpr int kHeight = 230;
    static constexpr int kStepPx = 20;
    static constexpr int kStepMs = 10;

    CNoticeWnd(const kav::notice::NoticeItem& item, QWidget* parent = nullptr);
    ~CNoticeWnd() override;

    // Placed below the work area's lower right corner, shown, then rising until fully visible.
    void SlideIn();
    // The close button: slides out to the right from its resting place, else closes at once.
    void CloseAnimated();
    // Where the window rests when fully risen, on the work area of its screen.
    QRect RestingPlace() const;
    bool Sliding() const { return m_timer.isActive(); }
    QString Url() const { return m_url; }

signals:
    void risen();

protected:
    void OnCloseButton() override { CloseAnimated(); }

private:
    QRect WorkArea() const;
    void Step();

    std::unique_ptr<Ui::CNoticeWnd> m_ui;
    QString m_url;
    QTimer m_timer;
    enum { Idle, Rising, Leaving } m_phase = Idle;
};

// Keeps the notice channel for the main window: started once after the window is up, the queue
// drained on the UI thread every `notice_queue_ms`.
class CNoticeCenter : public QObject {
    Q_OBJECT
public:
    explicit CNoticeCenter(QObject* parent = nullptr);
    ~CNoticeCenter() override;

    // Connects with the notice settings; false when the settings name no server.
    bool Start();
    void Stop();
    // Takes the notices queued so far and shows the next one when none is on screen (one notice
    // window at a time, at most notice_max_per_minute a minute, the waiting ones bounded).
    void Drain();
    // Notices not shown because too many came (the channel's and the window's bounds together).
    size_t Dropped() const { return m_gate.DroppedTotal(); }
    size_t Waiting() const { return m_gate.Waiting(); }
    CNoticeClient& Client() { return *m_client; }
    // The notice windows still open, oldest first.
    QList<CNoticeWnd*> Windows() const;
    int Shown() const { return m_shown; }

signals:
    void noticeArrived(const QString& title, const QString& content, const QString& url, bool openable);

private:
    XList<STRUCT_TCPNOTIFY> m_queue;
    std::unique_ptr<CNoticeClient> m_client;
    QTimer m_drain;
    QList<QPointer<CNoticeWnd>> m_windows;
    int m_shown = 0;
    kav::notice::CNoticeGate m_gate;
    int64_t m_clientDropped = 0;
    void ShowNext();
};

}  // namespace kav::ui
