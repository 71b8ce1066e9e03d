#include "ui/toolkit/MessageBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <deque>

#include "ui/toolkit/Skin.h"
#include "ui_messageboxex_wnd.h"

namespace kav::ui {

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
    connect(m_ui->btnMBOk, &QPushButton::clicked, this, [this] { done(BoxOk); });
    connect(m_ui->btnMBCancel, &QPushButton::clicked, this, [this] { done(BoxCancel); });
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
        done(BoxOk);
        return;
    }
    SetCaption(CountdownCaption(m_caption, m_left));
}

void CMessageBoxEx::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        done(BoxOk);
        return;
    }
    CWndBaseEx::keyPressEvent(e);
}

namespace {
struct Answers {
    std::deque<int> next;
    QStringList texts;
};
Answers& QueuedAnswers() {
    static Answers a;
    return a;
}
}  // namespace

void CMessageBoxEx::SetNextAnswer(int answer) { QueuedAnswers().next.push_back(answer); }
int CMessageBoxEx::PendingAnswers() { return static_cast<int>(QueuedAnswers().next.size()); }
QStringList CMessageBoxEx::TakeAnsweredTexts() {
    QStringList texts;
    texts.swap(QueuedAnswers().texts);
    return texts;
}

int CMessageBoxEx::Show(QWidget* owner, const QString& text, const QString& caption, int autoCloseSeconds,
                        int buttons) {
    if (Answers& a = QueuedAnswers(); !a.next.empty()) {
        const int answer = a.next.front();
        a.next.pop_front();
        a.texts << text;
        return answer;
    }
    CMessageBoxEx box(owner, text, caption, autoCloseSeconds, buttons);
    box.CenterOver(owner);
    return box.exec();
}

}  // namespace kav::ui
