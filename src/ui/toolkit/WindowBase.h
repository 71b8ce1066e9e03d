// The base of every window of the client: frameless with our own caption band, the title label
// "titlewnd", "closebtn" closing with result 2, dragging by the caption band, and re-skinning when
// the skin changes.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <functional>

namespace kav::ui {

inline constexpr int kCaptionHeight = 30;

// What a window's exec() returns: OK (or Enter, or a task that ended), Cancel (or Esc, or the close
// button).
enum BoxResult : int { BoxOk = 1, BoxCancel = 2 };

class CWindowBase : public QDialog {
    Q_OBJECT
public:
    // WND_CLASS names the window's section in the skin files ("CMainWnd", "CLogin360Wnd", ...).
    CWindowBase(const QString& wndClass, QWidget* parent = nullptr);
    ~CWindowBase() override;

    const QString& WndClass() const { return m_wndClass; }
    // Caption in the title label and as the window title.
    void SetCaption(const QString& caption);
    QString Caption() const;
    // Every window of this class alive now, in creation order.
    static QList<CWindowBase*> Windows();
    // Centres the window over OWNER (or the screen when there is none).
    void CenterOver(QWidget* owner);

    // Applies the current skin; windows with colours of their own extend it.
    virtual void ApplySkin();

    // Tests: HOOK runs for every window once it is shown, in the first turn of its event loop (a
    // modal window's exec() is running then). An empty hook removes it.
    static void SetShownHook(std::function<void(CWindowBase*)> hook);

protected:
    // Call after setupUi: finds the caption controls and connects them.
    void InitBase(bool showLogo = false);
    // The close button; the main window has its own close rule.
    virtual void OnCloseButton() { done(BoxCancel); }
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

    QLabel* m_title = nullptr;

private:
    QString m_wndClass;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

}  // namespace kav::ui
