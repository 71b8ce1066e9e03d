#include "ui/records/PageCommands.h"

#include "ui/bidding/SmartPricingPage.h"

namespace kav::ui {

void SetWordTag(CSmartPricingPage* page) { Q_UNUSED(page); }
void RemoveWordTag(CSmartPricingPage* page) { Q_UNUSED(page); }
void OpenAdvancedSearch(CSmartPricingPage* page) { Q_UNUSED(page); }
void OpenBidLog(QWidget* owner, const kav::STRUCT_TJLOG_KEYWORD& keyword) {
    Q_UNUSED(owner);
    Q_UNUSED(keyword);
}
void OpenStatistics(QWidget* owner) { Q_UNUSED(owner); }

}  // namespace kav::ui
