/*
 * A modal window for choosing the device and city of a rank query over a given number of keywords.
 * The combos are not filled in the constructor but by a single-shot 200 ms timer, or by a direct
 * call to FillChoices. A province change refills the city combo. OK passes the chosen texts to
 * ResolveRankArea: on success the result is kept for Param() and the window closes with 1; Cancel
 * closes with 2.
 */
#include "ui/bidding/RankQueryWnd.h"

#include <QComboBox>
#include <QListView>

#include "common/Settings.h"
#include "ui/bidding/StrategyWnd.h"
#include "ui/toolkit/MessageBox.h"
#include "ui_rankingarea_wnd.h"

namespace kav::ui {

CRankQueryWnd::CRankQueryWnd(QWidget* owner, int count)
    : CWindowBase("CRankingAreaWnd", owner),
      m_ui(std::make_unique<Ui::CRankQueryWnd>()),
      m_count(count),
      m_current(kav::Settings::Instance().Str("current_location")) {
    m_ui->setupUi(this);
    setModal(true);
    setFixedSize(325, 225);
    InitBase(true);
    SetCaption("查询排名");
    connect(m_ui->combo_ranking_province, &QComboBox::currentIndexChanged, this, &CRankQueryWnd::OnProvince);
    connect(m_ui->btn_ranking_ok, &QPushButton::clicked, this, &CRankQueryWnd::OnOk);
    connect(m_ui->btn_ranking_cancel, &QPushButton::clicked, this, [this] { done(2); });
    m_fill.setSingleShot(true);
    m_fill.setInterval(200);
    connect(&m_fill, &QTimer::timeout, this, &CRankQueryWnd::FillChoices);
    m_fill.start();
    ApplySkin();
}

CRankQueryWnd::~CRankQueryWnd() = default;

void CRankQueryWnd::ApplySkin() {
    CWindowBase::ApplySkin();
    // The tip shows the keyword count given to the constructor.
    if (m_ui && m_ui->label_ranking_tip) m_ui->label_ranking_tip->setText(BiddingTipHtml(m_count, "进行查排名"));
}

void CRankQueryWnd::FillChoices() {
    // Stopping the timer means a direct call leaves nothing for the timer to do, and the count
    // check makes any later call a no-op.
    m_fill.stop();
    if (m_ui->combo_ranking_device->count() > 0) return;
    for (const std::string& d : kav::RankDeviceChoices())
        m_ui->combo_ranking_device->addItem(QString::fromStdString(d));
    m_ui->combo_ranking_device->setCurrentIndex(0);
    // Signals are blocked while the provinces are added, so the first item added does not call
    // OnProvince.
    m_ui->combo_ranking_province->blockSignals(true);
    for (const auto& [name, code] : kav::RankProvinceChoices(m_current))
        m_ui->combo_ranking_province->addItem(QString::fromStdString(name), QString::fromStdString(code));
    m_ui->combo_ranking_province->blockSignals(false);
    m_lastProvince = -1;
    // Setting -1 and then 0 forces one real change: OnProvince(-1) returns because it matches
    // m_lastProvince, and OnProvince(0) then fills the cities of the first province.
    m_ui->combo_ranking_province->setCurrentIndex(-1);
    m_ui->combo_ranking_province->setCurrentIndex(0);
}

void CRankQueryWnd::OnProvince(int index) {
    // Choosing the same province again keeps the chosen city.
    if (index == m_lastProvince) return;
    m_lastProvince = index;
    m_ui->combo_ranking_city->clear();
    // An index of -1 only clears the city combo.
    if (index < 0) return;
    const std::string name = m_ui->combo_ranking_province->itemText(index).toStdString();
    const std::string code = m_ui->combo_ranking_province->itemData(index).toString().toStdString();
    for (const auto& [city, cityCode] : kav::RankCityChoices(name, code))
        m_ui->combo_ranking_city->addItem(QString::fromStdString(city), QString::fromStdString(cityCode));
    m_ui->combo_ranking_city->setCurrentIndex(0);
}

void CRankQueryWnd::OnOk() {
    STRUCT_RANKING_PARAM param;
    std::string message;
    // If resolution fails, its message is shown and the window stays open with the earlier
    // choices.
    if (!kav::ResolveRankArea(m_ui->combo_ranking_device->currentText().toStdString(),
                              m_ui->combo_ranking_city->currentText().toStdString(), m_current, &param, &message)) {
        CMessageBox::Show(this, QString::fromStdString(message));
        return;
    }
    // m_param is set only on success, so Param() is meaningful only after a close with 1.
    m_param = param;
    done(1);
}

}  // namespace kav::ui
