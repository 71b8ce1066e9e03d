/*
 * Opens the smart pricing page's secondary windows. The advanced search window is modal and writes
 * its condition into the page's filter. Bid log windows are modeless and tracked in a static list
 * of QPointers so they can all be closed at once. There is a single statistics window, kept in a
 * static QPointer and placed over the owner's main list the first time it is shown.
 */
#include "ui/records/PageCommands.h"

#include <QAbstractItemView>
#include <QPointer>
#include <algorithm>

#include "ui/bidding/SmartPricingPage.h"
#include "ui/records/AdvancedSearchWnd.h"
#include "ui/records/BidLogWnd.h"
#include "ui/records/BidStatisticsWnd.h"
#include "ui/records/WordTagWnd.h"

namespace kav::ui {

void SetWordTag(CSmartPricingPage* page) { SetWordTagOn(page); }

void RemoveWordTag(CSmartPricingPage* page) { RemoveWordTagOn(page); }

void OpenAdvancedSearch(CSmartPricingPage* page) {
    const kav::KeywordFilter current = page->Logic().Filter();
    // The window is prefilled only when the current search is of type "调价结果"; any other search
    // opens it blank.
    const QString results = current.searchType == "调价结果" ? QString::fromStdString(current.searchValue) : QString();
    // The callback sets the action, type and value and leaves the rest of the filter alone. The
    // page's list is then reloaded.
    CAdvancedSearchWnd wnd(page->window(), results,
                           [page](const QString& action, const QString& type, const QString& value) {
                               kav::KeywordFilter f = page->Logic().Filter();
                               f.searchAction = action.toStdString();
                               f.searchType = type.toStdString();
                               f.searchValue = value.toStdString();
                               page->Logic().SetFilter(f);
                               page->ReloadList();
                           });
    wnd.CenterOver(page->window());
    wnd.exec();
}

namespace {
QList<QPointer<CBidLogWnd>>& BidLogWindows() {
    static QList<QPointer<CBidLogWnd>> windows;
    return windows;
}
}  // namespace

void CloseBidLogWindows() {
    QList<QPointer<CBidLogWnd>> windows;
    // Takes the list out first, so the loop runs on a local copy and the registry is empty
    // afterwards.
    windows.swap(BidLogWindows());
    for (const auto& w : windows)
        if (w) w->close();
}

void OpenBidLog(QWidget* owner, const kav::STRUCT_TJLOG_KEYWORD& keyword) {
    // Modeless, any number at a time; each shows the log as it was when opened.
    auto* wnd = new CBidLogWnd(keyword, owner ? owner->window() : nullptr);
    // QPointer entries become null when their window is destroyed. Pruning them here keeps the
    // list from growing with each window opened.
    BidLogWindows().removeAll(nullptr);
    BidLogWindows().append(wnd);
    wnd->CenterOver(owner ? owner->window() : nullptr);
    wnd->show();
}

CBidStatisticsWnd* StatisticsWindow(QWidget* owner, bool create) {
    // When create is false and no window exists, the result is null. A destroyed window nulls the
    // pointer, so the next call with create makes a new one.
    static QPointer<CBidStatisticsWnd> wnd;
    if (!wnd && create) wnd = new CBidStatisticsWnd(owner ? owner->window() : nullptr);
    return wnd;
}

void OpenStatistics(QWidget* owner) {
    CBidStatisticsWnd* wnd = StatisticsWindow(owner, true);
    if (!wnd->isVisible()) {
        // Over the owner's list, at its top right: never over the page's buttons above it.
        if (owner && owner->isVisible()) {
            // Uses the owner itself when it is an item view. Otherwise it takes the first visible
            // child view covering more than a quarter of the owner. Example: for an 800x600 owner
            // the cutoff is 120000, so a 400x400 view (160000) qualifies.
            QAbstractItemView* list = qobject_cast<QAbstractItemView*>(owner);
            for (QAbstractItemView* v : owner->findChildren<QAbstractItemView*>()) {
                if (list) break;
                if (v->isVisible() && v->width() * v->height() > owner->width() * owner->height() / 4) list = v;
            }
            QWidget* area = list ? list->viewport() : owner;
            // 24 px in from the area's right edge; 8 px below the list viewport's top, or 48 px
            // below the owner's top when no list was found.
            const QPoint at = area->mapToGlobal(QPoint(area->width() - wnd->width() - 24, list ? 8 : 48));
            const QPoint left = owner->window()->mapToGlobal(QPoint(0, 0));
            // The x value is clamped to the window's left edge, so a window wider than the area is
            // not pushed off to the left.
            wnd->move(std::max(at.x(), left.x()), at.y());
        }
        wnd->show();
    }
    // Raised, ticked and given a started worker on every call, even when it was already visible.
    wnd->raise();
    wnd->Tick();
    wnd->StartWorker();
}

}  // namespace kav::ui
