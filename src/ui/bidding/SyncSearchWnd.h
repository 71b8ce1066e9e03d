// The plan search of the download's choice window: the plans whose names hold the text, to tick;
// it closes (and hands the ticks back) when it loses the focus.
#pragma once

#include <QPointer>
#include <QStringList>
#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CSyncSearchWnd;
}  // namespace Ui

namespace kav::ui {

class CSyncAccountWnd;

class CSyncSearchWnd : public CWindowBase {
    Q_OBJECT
public:
    CSyncSearchWnd(CSyncAccountWnd* owner, const QString& text);
    ~CSyncSearchWnd() override;
    // The search itself (100 ms after the window opens).
    void RunSearch();
    QStringList TickedIds() const;

    // Closes and hands the ticked results to the choice window.
    void done(int r) override;

signals:
    void closedWithTicks(const QStringList& ids);

protected:
    void changeEvent(QEvent* e) override;

private:
    std::unique_ptr<Ui::CSyncSearchWnd> m_ui;
    QPointer<CSyncAccountWnd> m_owner;
    QString m_text;
    bool m_wasActive = false;
    bool m_closing = false;
};

}  // namespace kav::ui
