/*
 * A modal skinned dialog with OK and an optional Cancel, closing through done() with BoxOk or
 * BoxCancel. A positive auto-close count drives a timer, started when the box is shown, that
 * counts down in the caption and closes with BoxOk at zero. The static Show runs such a box with
 * exec. When answers are queued in the process-wide deque, Show instead pops the front one and
 * records the text without showing anything.
 */
#include "ui/toolkit/MessageBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <deque>

#include "ui/toolkit/Skin.h"
#include "ui_messageboxex_wnd.h"

namespace kav::ui {

CMessageBox::CMessageBox(QWidget* owner, const QString& text, const QString& caption, int autoCloseSeconds, int buttons)
    : CWindowBase("CMessageBoxEx", owner),
      m_ui(std::make_unique<Ui::CMessageBox>()),
      m_caption(caption),
      m_text(text),
      m_left(autoCloseSeconds) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase();
    // Cancel is shown only for OkCancel; any other value leaves OK alone.
    m_ui->btnMBCancel->setVisible(buttons == OkCancel);
    connect(m_ui->btnMBOk, &QPushButton::clicked, this, [this] { done(BoxOk); });
    connect(m_ui->btnMBCancel, &QPushButton::clicked, this, [this] { done(BoxCancel); });
    m_ui->btnMBOk->setDefault(true);
    SetCaption(m_left > 0 ? CountdownCaption(m_caption, m_left) : m_caption);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &CMessageBox::Tick);
}

CMessageBox::~CMessageBox() = default;

void CMessageBox::ApplySkin() {
    CWindowBase::ApplySkin();
    // The text is wrapped in font 4 markup and rebuilt with the current skin's fonts on every skin
    // application.
    if (m_ui) m_ui->textMBContent->setText(MarkupToHtml("<f 4>" + m_text + "</f>", SkinManager::Instance().Fonts()));
}

// Cutting at the first "--" keeps repeated calls from stacking suffixes. "Note--old" with 5
// becomes "Note" followed by the countdown suffix holding 5.
QString CMessageBox::CountdownCaption(const QString& caption, int secondsLeft) {
    QString base = caption;
    int cut = base.indexOf("--");
    if (cut >= 0) base.truncate(cut);
    return QStringLiteral("%1--将在 %2 秒后自动关闭").arg(base).arg(secondsLeft);
}

void CMessageBox::showEvent(QShowEvent* e) {
    CWindowBase::showEvent(e);
    // The isActive check means a second show does not restart the period.
    if (m_left > 0 && !m_tick.isActive()) m_tick.start();
}

void CMessageBox::Tick() {
    // The count drops before the check. From 3, the caption shows 2, then 1, and the third tick
    // closes the box.
    --m_left;
    if (m_left <= 0) {
        m_tick.stop();
        done(BoxOk);
        return;
    }
    SetCaption(CountdownCaption(m_caption, m_left));
}

void CMessageBox::keyPressEvent(QKeyEvent* e) {
    // Return or Enter always gives OK, even with Cancel focused. Other keys, Esc included, go to
    // the base.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        done(BoxOk);
        return;
    }
    CWindowBase::keyPressEvent(e);
}

namespace {
struct Answers {
    std::deque<int> next;
    QStringList texts;
};
// A function-local static, built on first use and shared by every box in the process.
Answers& QueuedAnswers() {
    static Answers a;
    return a;
}
}  // namespace

void CMessageBox::SetNextAnswer(int answer) { QueuedAnswers().next.push_back(answer); }
int CMessageBox::PendingAnswers() { return static_cast<int>(QueuedAnswers().next.size()); }
QStringList CMessageBox::TakeAnsweredTexts() {
    QStringList texts;
    // Swapping hands the texts over and leaves the stored list empty.
    texts.swap(QueuedAnswers().texts);
    return texts;
}

int CMessageBox::Show(QWidget* owner, const QString& text, const QString& caption, int autoCloseSeconds, int buttons) {
    // Queued answers take precedence. The box, owner, caption and timeout are then unused.
    if (Answers& a = QueuedAnswers(); !a.next.empty()) {
        const int answer = a.next.front();
        a.next.pop_front();
        a.texts << text;
        return answer;
    }
    CMessageBox box(owner, text, caption, autoCloseSeconds, buttons);
    box.CenterOver(owner);
    return box.exec();
}

}  // namespace kav::ui
