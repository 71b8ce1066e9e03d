// The notice centre: keeps the notice channel and shows what arrives every few seconds.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "common/XList.h"
#include "records/NoticeClient.h"
#include "ui/report/NoticeWnd.h"

namespace kav::ui {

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
