// The modify-price window "修改出价" (CModifyPriceWnd): a new price for every chosen keyword, or a
// raise or cut by an amount. The checks are the core's (kav::ValidateModifyPrice).
#pragma once

#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CModifyPriceWnd;
}

namespace kav::ui {

class CModifyPriceWnd : public CWindowBase {
    Q_OBJECT
public:
    CModifyPriceWnd(QWidget* owner, int count);
    ~CModifyPriceWnd() override;

    // After a close with 1: CModifyPrice's mode (1 set, 2 raise, 3 lower) and value.
    int Mode() const { return m_mode; }
    double Value() const { return m_value; }
    void ApplySkin() override;

private:
    void OnOk();
    void SetMode(bool newPrice);

    std::unique_ptr<Ui::CModifyPriceWnd> m_ui;
    int m_count = 0;
    int m_mode = 0;
    double m_value = 0;
};

}  // namespace kav::ui
