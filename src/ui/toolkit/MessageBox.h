// The two message boxes of the client: CMessageBoxEx (text, caption, optional auto-close, OK or
// OK/Cancel) and CMessageBoxEx_Dealing (a busy box while a task runs on worker threads).
#pragma once

#include <QTimer>
#include <functional>
#include <memory>

#include "ui/toolkit/WndBase.h"

namespace Ui {
class CMessageBoxEx;
class CMessageBoxEx_Dealing;
}  // namespace Ui

namespace kav::ui {

inline constexpr const char* kCaptionTip = "提示";

class CMessageBoxEx : public CWndBaseEx {
    Q_OBJECT
public:
    enum Buttons { OkOnly = 0, OkCancel = 1 };
    // Result 1: OK or Enter; 2: Cancel or the close button. AUTO_CLOSE > 0 closes with 1 after
    // that many seconds, counting down in the caption.
    CMessageBoxEx(QWidget* owner, const QString& text, const QString& caption, int autoCloseSeconds = 0,
                  int buttons = OkOnly);
    ~CMessageBoxEx() override;

    // Shows the box modally over OWNER and returns its result.
    static int Show(QWidget* owner, const QString& text, const QString& caption = kCaptionTip, int autoCloseSeconds = 0,
                    int buttons = OkOnly);

    // The caption while N seconds are left: the caption up to any earlier "--", then the count.
    static QString CountdownCaption(const QString& caption, int secondsLeft);
    // Period of the countdown (1000 ms).
    void SetTickInterval(int ms) { m_tick.setInterval(ms); }
    int SecondsLeft() const { return m_left; }
    void ApplySkin() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Tick();
    std::unique_ptr<Ui::CMessageBoxEx> m_ui;
    QString m_caption;
    QString m_text;
    QTimer m_tick;
    int m_left = 0;
};

class CMessageBoxEx_Dealing : public CWndBaseEx {
    Q_OBJECT
public:
    using Task = std::function<void()>;
    CMessageBoxEx_Dealing(QWidget* owner, const QString& text, Task task, const QString& caption = kCaptionTip);
    ~CMessageBoxEx_Dealing() override;

    // Shows the box, waits START_DELAY_MS on a background thread, runs TASK on a further thread and
    // closes with 1 when it ends. The close button closes at once with 2; the task still runs to its
    // end.
    static int Show(QWidget* owner, const QString& text, Task task, const QString& caption = kCaptionTip);
    void SetStartDelay(int ms) { m_delayMs = ms; }
    int exec() override;
    void ApplySkin() override;

private:
    std::unique_ptr<Ui::CMessageBoxEx_Dealing> m_ui;
    Task m_task;
    int m_delayMs = 1000;
    bool m_started = false;
};

}  // namespace kav::ui
