/*
 * Implements the frameless base dialog. Each instance joins a process-wide registry while it is
 * alive and re-applies its skin section whenever the skin manager signals a change. After setupUi,
 * a subclass calls InitBase to find the title, the optional logo and the close and minimise
 * buttons by object name. Dragging takes three events: a left press in the top kCaptionHeight
 * pixels starts it, moves follow the cursor, and any release ends it. Escape and the close button
 * both go through the virtual OnCloseButton.
 */
#include "ui/toolkit/WndBase.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include "ui/toolkit/Skin.h"

namespace kav::ui {

namespace {
// A function-local static, so the list exists before the first window is built; it holds raw
// pointers that each destructor removes.
QList<CWndBaseEx*>& Registry() {
    static QList<CWndBaseEx*> list;
    return list;
}
}  // namespace

CWndBaseEx::CWndBaseEx(const QString& wndClass, QWidget* parent) : QDialog(parent), m_wndClass(wndClass) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setObjectName(wndClass);
    Registry().append(this);
    // The lambda calls the virtual ApplySkin, so a subclass's override runs; with this as context,
    // the connection ends when the window is destroyed.
    connect(&SkinManager::Instance(), &SkinManager::skinChanged, this, [this] { ApplySkin(); });
}

CWndBaseEx::~CWndBaseEx() { Registry().removeAll(this); }

QList<CWndBaseEx*> CWndBaseEx::Windows() { return Registry(); }

void CWndBaseEx::InitBase(bool showLogo) {
    m_title = findChild<QLabel*>("titlewnd");
    // The logo is set only when a title label was found and SHOWLOGO is true.
    if (m_title && showLogo) {
        if (auto* logo = findChild<QLabel*>("logo")) logo->setPixmap(QPixmap(":/skin/img/logo.png"));
    }
    // Routed through the virtual OnCloseButton so a subclass's own close rule applies.
    if (auto* close = findChild<QAbstractButton*>("closebtn"))
        connect(close, &QAbstractButton::clicked, this, [this] { OnCloseButton(); });
    if (auto* min = findChild<QAbstractButton*>("minbtn"))
        connect(min, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    ApplySkin();
}

void CWndBaseEx::SetCaption(const QString& caption) {
    setWindowTitle(caption);
    if (m_title) m_title->setText(caption);
}

QString CWndBaseEx::Caption() const { return windowTitle(); }

// A hidden owner counts as none. Example: a 1920x1080 area at the origin has centre (959,539), so
// a 425x335 window moves to (747,372). With no screen the area stays invalid and the window does
// not move.
void CWndBaseEx::CenterOver(QWidget* owner) {
    QRect area;
    if (owner && owner->isVisible()) {
        area = owner->frameGeometry();
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->availableGeometry();
    }
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void CWndBaseEx::ApplySkin() { SkinManager::Instance().Apply(this, m_wndClass); }

void CWndBaseEx::keyPressEvent(QKeyEvent* e) {
    // Escape does what the close button does.
    if (e->key() == Qt::Key_Escape) {
        // Replaces QDialog's own Escape handling with the virtual close rule, so a subclass may
        // ask before closing or refuse to close.
        OnCloseButton();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CWndBaseEx::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && e->position().y() < kCaptionHeight && !isMaximized()) {
        m_dragging = true;
        // The offset from the frame's top-left to the cursor, so each move keeps the grabbed point
        // under the cursor.
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(e);
}

void CWndBaseEx::mouseMoveEvent(QMouseEvent* e) {
    if (m_dragging && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(e);
}

void CWndBaseEx::mouseReleaseEvent(QMouseEvent* e) {
    // A release of any button ends a drag.
    m_dragging = false;
    QDialog::mouseReleaseEvent(e);
}

void CWndBaseEx::mouseDoubleClickEvent(QMouseEvent* e) { QDialog::mouseDoubleClickEvent(e); }

}  // namespace kav::ui
