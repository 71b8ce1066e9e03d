// The strategy window "设置策略" (CStrategyWnd): device, fixed position or ranges, price limits,
// region, once or in a loop, priority and what to do when the highest price is not enough, for a
// set of keywords. The checks and the save are the core's (bidding/Strategy.h).
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "bidding/Strategy.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CStrategyWnd;
}

namespace kav::ui {

// Header colours of the bidding windows' tips ("将对选中的 N 个词..."): text and highlight per skin.
struct TipColors {
    const char* text;
    const char* highlight;
};
TipColors BiddingTipColors(int skin);
// "<f 4><c T>将对选中的<c H> N </c>个词WHAT</c></f>" as rich text for the current skin.
QString BiddingTipHtml(int count, const QString& what);

class CStrategyWnd : public CWindowBase {
    Q_OBJECT
public:
    // TARGETS: the chosen keywords with their plans; PREFILL_ID: a keyword whose stored strategy
    // fills the controls ("" none). Closes with 1 after a successful save.
    CStrategyWnd(QWidget* owner, const std::string& dbPath, std::vector<kav::StrategyTarget> targets,
                 const std::string& prefillId = {});
    ~CStrategyWnd() override;

    // The controls as the checks read them.
    kav::StrategyForm Form() const;
    void ApplySkin() override;

signals:
    // A keyword's strategy text after the save (the smart list's strategy column).
    void strategySaved(const QString& wordId, const QString& bidcelv);

private:
    void SetDevice(int device);
    void SetFixedMode(bool fixed);
    void OnRegionMode(int index);
    void OnProvince(int index);
    void FillForm(const kav::StrategyForm& form);
    void OnOk();

    std::unique_ptr<Ui::CStrategyWnd> m_ui;
    std::string m_dbPath;
    std::vector<kav::StrategyTarget> m_targets;
    kav::RegionLookup m_regions;
};

}  // namespace kav::ui
