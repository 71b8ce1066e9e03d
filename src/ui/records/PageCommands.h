// Commands of the smart pricing page whose windows live with the tags, search and records.
#pragma once

#include <QWidget>

namespace kav {
struct STRUCT_TJLOG_KEYWORD;
}

namespace kav::ui {

class CSmartPricingPage;

// "设置分组" on the ticked keywords.
void SetWordTag(CSmartPricingPage* page);
// "删除分组" on the ticked keywords.
void RemoveWordTag(CSmartPricingPage* page);
// The advanced search window; its condition narrows the page's list.
void OpenAdvancedSearch(CSmartPricingPage* page);
// The bid log window of one keyword (the list's log link).
void OpenBidLog(QWidget* owner, const kav::STRUCT_TJLOG_KEYWORD& keyword);
// Closes every open bid log window (they show keywords of the account that was started).
void CloseBidLogWindows();
// The statistics window of the last bidding run.
void OpenStatistics(QWidget* owner);

class CBidStatisticsWnd;
// The one statistics window (made on first use when CREATE).
CBidStatisticsWnd* StatisticsWindow(QWidget* owner, bool create);

}  // namespace kav::ui
