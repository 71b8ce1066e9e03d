// The client's message box: text, caption, optional auto-close, OK or OK/Cancel. The busy box is
// CBusyBox (BusyBox.h).
#pragma once

#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CMessageBox;
}

namespace kav::ui {

inline constexpr const char* kCaptionTip = "提示";

class CMessageBox : public CWindowBase {
    Q_OBJECT
public:
    enum Buttons { OkOnly = 0, OkCancel = 1 };
    // Result BoxOk: OK or Enter; BoxCancel: Cancel, Esc or the close button. AUTO_CLOSE > 0 closes with 1 after
    // that many seconds, counting down in the caption.
    CMessageBox(QWidget* owner, const QString& text, const QString& caption, int autoCloseSeconds = 0,
                int buttons = OkOnly);
    ~CMessageBox() override;

    // Shows the box modally over OWNER and returns its result; a queued next answer is returned
    // instead, without showing anything.
    static int Show(QWidget* owner, const QString& text, const QString& caption = kCaptionTip, int autoCloseSeconds = 0,
                    int buttons = OkOnly);

    // The caption while N seconds are left: the caption up to any earlier "--", then the count.
    static QString CountdownCaption(const QString& caption, int secondsLeft);
    // Period of the countdown (1000 ms).
    void SetTickInterval(int ms) { m_tick.setInterval(ms); }
    int SecondsLeft() const { return m_left; }
    void ApplySkin() override;

    // Tests: the next Show calls return these answers in turn without showing a box; the texts of
    // the boxes so answered are kept (TakeAnsweredTexts hands them over and clears them).
    static void SetNextAnswer(int answer);
    static int PendingAnswers();
    static QStringList TakeAnsweredTexts();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Tick();
    std::unique_ptr<Ui::CMessageBox> m_ui;
    QString m_caption;
    QString m_text;
    QTimer m_tick;
    int m_left = 0;
};

}  // namespace kav::ui
