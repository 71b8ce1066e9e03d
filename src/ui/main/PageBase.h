// A page of the main window's tab layout. The main window creates each page once, puts it into its
// host in `tab_main` and tells it about the account, the skin and its showing.
#pragma once

#include <QString>
#include <QWidget>

namespace kav::ui {

class CPageBase : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The engine has started ACCOUNT (the account set-up of the main window).
    virtual void AccountStarted(const QString& account) { Q_UNUSED(account); }
    // The skin changed to SKIN (0..3); lists and charts re-colour themselves.
    virtual void ApplyPageSkin(int skin) { Q_UNUSED(skin); }
    // The page became the shown tab.
    virtual void PageShown() {}

signals:
    // A short text for the main window's status bar (`label_statusbar_tip`).
    void statusTip(const QString& text);
};

}  // namespace kav::ui
