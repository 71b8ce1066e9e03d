/*
 * Runs a modal, fixed-size dialog that either sets one new price or raises or lowers prices by an
 * amount. The two radio buttons are exclusive, and the new-price button's toggle enables only the
 * edit (and, for a change, the raise/lower combo) of the chosen mode. OK maps the choice to a
 * CModifyPrice mode and checks the text with ValidateModifyPrice. Only a valid value is stored in
 * m_mode and m_value, and the dialog then closes with 1. Cancel closes with 2.
 */
#include "ui/bidding/ModifyPriceWnd.h"

#include <QButtonGroup>

#include "bidding/PriceSubmit.h"
#include "ui/bidding/StrategyWnd.h"
#include "ui/toolkit/MessageBox.h"
#include "ui_modifyprice_wnd.h"

namespace kav::ui {

CModifyPriceWnd::CModifyPriceWnd(QWidget* owner, int count)
    : CWindowBase("CModifyPriceWnd", owner), m_ui(std::make_unique<Ui::CModifyPriceWnd>()), m_count(count) {
    m_ui->setupUi(this);
    setModal(true);
    setFixedSize(400, 230);
    InitBase(true);
    SetCaption("修改出价");
    m_ui->combo_zengfutype->addItems({"提高", "降低"});
    // The group makes the radios exclusive, so opt_newprice's toggled signal fires for both
    // choices and gives SetMode the right flag.
    auto* group = new QButtonGroup(this);
    group->addButton(m_ui->opt_newprice);
    group->addButton(m_ui->opt_zengfuprice);
    connect(m_ui->opt_newprice, &QRadioButton::toggled, this, &CModifyPriceWnd::SetMode);
    connect(m_ui->btn_modifyprice_ok, &QPushButton::clicked, this, &CModifyPriceWnd::OnOk);
    connect(m_ui->btn_modifyprice_cancel, &QPushButton::clicked, this, [this] { done(2); });
    m_ui->opt_newprice->setChecked(true);
    // Called directly because setChecked emits no toggle when the button is already checked.
    SetMode(true);
    ApplySkin();
}

CModifyPriceWnd::~CModifyPriceWnd() = default;

void CModifyPriceWnd::ApplySkin() {
    CWindowBase::ApplySkin();
    // The guard skips the tip when the form or its label is not there yet.
    if (m_ui && m_ui->label_modifyprice_tip) m_ui->label_modifyprice_tip->setText(BiddingTipHtml(m_count, "修改出价"));
}

void CModifyPriceWnd::SetMode(bool newPrice) {
    m_ui->edit_newprice->setEnabled(newPrice);
    m_ui->edit_zengfuprice->setEnabled(!newPrice);
    m_ui->combo_zengfutype->setEnabled(!newPrice);
}

void CModifyPriceWnd::OnOk() {
    const bool newPrice = m_ui->opt_newprice->isChecked();
    // Outside new-price mode, the combo text "提高" gives RAISE and any other text gives LOWER.
    const int mode =
        newPrice ? CModifyPrice::SET
                 : (m_ui->combo_zengfutype->currentText() == "提高" ? CModifyPrice::RAISE : CModifyPrice::LOWER);
    QLineEdit* edit = newPrice ? m_ui->edit_newprice : m_ui->edit_zengfuprice;
    double value = 0;
    std::string message;
    // On a failed check the message is shown, focus returns to the edit, and the dialog stays open
    // with the stored mode and value unchanged.
    if (!kav::ValidateModifyPrice(mode, edit->text().toStdString(), &value, &message)) {
        CMessageBox::Show(this, QString::fromStdString(message));
        edit->setFocus();
        return;
    }
    m_mode = mode;
    m_value = value;
    done(1);
}

}  // namespace kav::ui
