// The area window "查询排名" (CRankQueryWnd): device and region of a rank query for the chosen
// keywords. The choices and their resolution are the core's (ranking/RankingCore.h).
#pragma once

#include <QTimer>
#include <memory>
#include <string>

#include "ranking/RankingCore.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CRankQueryWnd;
}

namespace kav::ui {

class CRankQueryWnd : public CWindowBase {
    Q_OBJECT
public:
    CRankQueryWnd(QWidget* owner, int count);
    ~CRankQueryWnd() override;

    // After a close with 1: the rank query's device and region.
    const STRUCT_RANKING_PARAM& Param() const { return m_param; }
    // The combos are filled 200 ms after the window opens; tests may fill them at once.
    void FillChoices();
    void ApplySkin() override;

private:
    void OnProvince(int index);
    void OnOk();

    std::unique_ptr<Ui::CRankQueryWnd> m_ui;
    int m_count = 0;
    std::string m_current;  // the user's current location ("" none)
    int m_lastProvince = -1;
    QTimer m_fill;
    STRUCT_RANKING_PARAM m_param;
};

}  // namespace kav::ui
