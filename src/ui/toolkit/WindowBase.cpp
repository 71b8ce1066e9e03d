/*
 * Base for frameless, skinned windows. Each instance joins a process-wide registry when
 * constructed, leaves it when destroyed, and reapplies the current skin whenever SkinManager
 * announces a change. InitBase is meant for after the child controls exist: it finds the title,
 * logo, close and minimise controls by object name, then applies the skin. Dragging inside the top
 * kCaptionHeight pixels moves the window, and Escape goes to OnCloseButton.
 */
#include "ui/toolkit/WindowBase.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "ui/toolkit/Skin.h"

namespace kav::ui {

namespace {
// Function-local statics, built on first use.
QList<CWindowBase*>& Registry() {
    static QList<CWindowBase*> list;
    return list;
}
std::function<void(CWindowBase*)>& ShownHook() {
    static std::function<void(CWindowBase*)> hook;
    return hook;
}
}  // namespace

CWindowBase::CWindowBase(const QString& wndClass, QWidget* parent) : QDialog(parent), m_wndClass(wndClass) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setObjectName(wndClass);
    Registry().append(this);
    // Connected with this window as the context, so the connection ends when the window is
    // destroyed.
    connect(&SkinManager::Instance(), &SkinManager::skinChanged, this, [this] { ApplySkin(); });
}

CWindowBase::~CWindowBase() { Registry().removeAll(this); }

QList<CWindowBase*> CWindowBase::Windows() { return Registry(); }

void CWindowBase::SetShownHook(std::function<void(CWindowBase*)> hook) { ShownHook() = std::move(hook); }

void CWindowBase::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!ShownHook()) return;
    // The hook runs on a later pass of the event loop, after the show has finished; the QPointer
    // skips a window deleted meanwhile, and isVisible skips one hidden meanwhile.
    QTimer::singleShot(0, this, [self = QPointer<CWindowBase>(this)] {
        // A copy: the hook may replace itself while it runs.
        const std::function<void(CWindowBase*)> hook = ShownHook();
        if (self && self->isVisible() && hook) hook(self);
    });
}

void CWindowBase::InitBase(bool showLogo) {
    m_title = findChild<QLabel*>("titlewnd");
    // The logo is set only when the title label exists and showLogo is true.
    if (m_title && showLogo) {
        if (auto* logo = findChild<QLabel*>("logo")) logo->setPixmap(QPixmap(":/skin/img/logo.png"));
    }
    if (auto* close = findChild<QAbstractButton*>("closebtn"))
        connect(close, &QAbstractButton::clicked, this, [this] { OnCloseButton(); });
    if (auto* min = findChild<QAbstractButton*>("minbtn"))
        connect(min, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    ApplySkin();
}

void CWindowBase::SetCaption(const QString& caption) {
    setWindowTitle(caption);
    if (m_title) m_title->setText(caption);
}

QString CWindowBase::Caption() const { return windowTitle(); }

void CWindowBase::CenterOver(QWidget* owner) {
    QRect area;
    if (owner && owner->isVisible()) {
        area = owner->frameGeometry();
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->availableGeometry();
    }
    // Example: an area centred at (960, 540) and a 400x300 window move the window to (760, 390).
    // With no visible owner and no screen, the area is invalid and the window stays put.
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void CWindowBase::ApplySkin() { SkinManager::Instance().Apply(this, m_wndClass); }

void CWindowBase::keyPressEvent(QKeyEvent* e) {
    // Escape does what the close button does.
    if (e->key() == Qt::Key_Escape) {
        // Without this, QDialog's own handling would reject the dialog on Escape.
        OnCloseButton();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CWindowBase::mousePressEvent(QMouseEvent* e) {
    // The position is window-local, so the drag zone is the top kCaptionHeight pixels; a maximised
    // window is not dragged.
    if (e->button() == Qt::LeftButton && e->position().y() < kCaptionHeight && !isMaximized()) {
        m_dragging = true;
        // The offset from the frame's top-left keeps the grabbed point under the cursor while the
        // window moves.
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(e);
}

void CWindowBase::mouseMoveEvent(QMouseEvent* e) {
    if (m_dragging && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(e);
}

void CWindowBase::mouseReleaseEvent(QMouseEvent* e) {
    // Any button release ends the drag.
    m_dragging = false;
    QDialog::mouseReleaseEvent(e);
}

void CWindowBase::mouseDoubleClickEvent(QMouseEvent* e) { QDialog::mouseDoubleClickEvent(e); }

}  // namespace kav::ui
