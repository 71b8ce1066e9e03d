// A server notice in the client: the window that slides up at the lower right corner.
#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>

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

}  // namespace kav::ui
