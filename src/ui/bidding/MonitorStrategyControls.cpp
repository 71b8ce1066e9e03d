// CMonitorPage: the strategy controls (device, region, ranks, prices, hours) and the form they give.
#include "ui/bidding/MonitorPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>

#include "api/ApiManager.h"
#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "bidding/RunRules.h"
#include "common/Settings.h"
#include "ranking/RankingCore.h"
#include "records/CsvExport.h"
#include "ui/bidding/AddMonitorWnd.h"
#include "ui/main/MainWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/records/PageCommands.h"
#include "ui/report/ExportFlow.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_smart_monitor.h"

namespace kav::ui {

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
constexpr const char* kRegionAll = "全部地域";

}  // namespace

// ---- strategy controls -------------------------------------------------------------------------

void CMonitorPage::FillProvinces() {
    QComboBox* p = m_ui->combo_monitor_province;
    // The blocker silences the province combo while it is refilled. Because of that, the cities
    // for the first entry are filled explicitly below.
    const QSignalBlocker block(p);
    p->clear();
    // The first entry is the all-regions choice with data "0". ShowStrategy selects it when no
    // region is saved.
    p->addItem(kRegionAll, "0");
    for (const auto& [name, code] : kav::RankProvinceChoices(kav::Settings::Instance().Str("current_location")))
        p->addItem(U(name), U(code));
    p->setCurrentIndex(0);
    FillCities(0);
}

void CMonitorPage::FillCities(int provinceIndex) {
    QComboBox* c = m_ui->combo_monitor_city;
    c->clear();
    // No province selected (index -1) leaves the city combo empty.
    if (provinceIndex < 0) return;
    const QString name = m_ui->combo_monitor_province->itemText(provinceIndex);
    const QString code = m_ui->combo_monitor_province->itemData(provinceIndex).toString();
    // With all regions chosen, the city combo holds that same single entry, so Form reports the
    // all-regions text as the region.
    if (name == kRegionAll) {
        c->addItem(name, code);
        return;
    }
    for (const auto& [city, cityCode] : kav::RankCityChoices(S(name), S(code))) c->addItem(U(city), U(cityCode));
}

void CMonitorPage::SetDeviceCaptions() {
    // The two range labels follow the device: left and right for PC, top and bottom for mobile.
    const bool pc = m_ui->opt_monitor_device_pc->isChecked();
    m_ui->label_monitor_range1->setText(pc ? "左侧" : "顶部");
    m_ui->label_monitor_range2->setText(pc ? "右侧" : "底部");
}

void CMonitorPage::SetHours(const std::vector<int>& hours) {
    // Hour boxes are found by name for 0 to 23. A missing box is skipped, and hours outside that
    // range are never checked.
    for (int h = 0; h < 24; ++h)
        if (auto* box = findChild<QCheckBox*>(QStringLiteral("chk_monitor_time_%1").arg(h)))
            box->setChecked(std::find(hours.begin(), hours.end(), h) != hours.end());
}

void CMonitorPage::ShowStrategy(const STRUCT_MONITOR_CELV* saved) {
    // Without a saved strategy the defaults are set: PC, minimum price 0.5, first range 1 to 3,
    // the rest empty, and the default hours.
    if (!saved) {
        m_ui->opt_monitor_device_pc->setChecked(true);
        m_ui->edit_monitor_minprice->setText("0.5");
        m_ui->edit_monitor_maxprice->clear();
        m_ui->edit_monitor_heightpm1->setText("1");
        m_ui->edit_monitor_lowpm1->setText("3");
        m_ui->edit_monitor_heightpm2->clear();
        m_ui->edit_monitor_lowpm2->clear();
        m_ui->combo_monitor_tiaoci_type->setCurrentIndex(0);
        m_ui->combo_monitor_notreached->setCurrentIndex(0);
        SetHours(kav::DefaultMonitorHours());
        if (m_ui->combo_monitor_province->count() > 0) m_ui->combo_monitor_province->setCurrentIndex(0);
        SetDeviceCaptions();
        return;
    }
    const STRUCT_CELV& c = saved->celv;
    (c.device == 2 ? m_ui->opt_monitor_device_m : m_ui->opt_monitor_device_pc)->setChecked(true);
    m_ui->edit_monitor_minprice->setText(QString::asprintf("%.2f", c.minprice));
    // A maximum price or rank that is zero or negative is shown as an empty field.
    m_ui->edit_monitor_maxprice->setText(c.maxprice > 0 ? QString::asprintf("%.2f", c.maxprice) : QString());
    auto rank = [](int v) { return v > 0 ? QString::number(v) : QString(); };
    m_ui->edit_monitor_heightpm1->setText(rank(c.heightpm1));
    m_ui->edit_monitor_lowpm1->setText(rank(c.lowpm1));
    m_ui->edit_monitor_heightpm2->setText(rank(c.heightpm2));
    m_ui->edit_monitor_lowpm2->setText(rank(c.lowpm2));
    // Priority type 1 selects the first entry and any other value the second. notReached maps 2 to
    // index 1, 3 to index 2, and anything else to 0.
    m_ui->combo_monitor_tiaoci_type->setCurrentIndex(c.prioritytype == 1 ? 0 : 1);
    m_ui->combo_monitor_notreached->setCurrentIndex(c.notReached == 2 ? 1 : c.notReached == 3 ? 2 : 0);
    std::vector<int> hours;
    const QString time = U(saved->monitorTime);
    // The saved time text holds the hours as bracketed numbers; for example "[8][9][20]" checks
    // hours 8, 9 and 20. The static expression is compiled once.
    static const QRegularExpression item("\\[(\\d+)\\]");
    for (auto it = item.globalMatch(time); it.hasNext();) hours.push_back(it.next().captured(1).toInt());
    SetHours(hours);
    // The region: its province, then the city itself.
    QComboBox* p = m_ui->combo_monitor_province;
    // A region id of 0 selects all regions, as does an empty province combo.
    if (c.regionId == 0 || p->count() == 0) {
        if (p->count() > 0) p->setCurrentIndex(0);
    } else {
        CApiManager& api = CApiManager::Instance();
        const std::string code = std::to_string(c.regionId);
        std::string province = api.GetParentAreaCode(code);
        // With no parent code (empty or "0"), the region itself is taken as the province.
        if (province.empty() || province == "0") province = code;
        const int pi = p->findData(U(province));
        // A province code missing from the combo leaves the province unchanged. The city is then
        // looked up in whatever the city combo holds, and a city that is not found stays
        // unselected.
        if (pi >= 0) p->setCurrentIndex(pi);
        const int ci = m_ui->combo_monitor_city->findData(U(code));
        if (ci >= 0) m_ui->combo_monitor_city->setCurrentIndex(ci);
    }
    SetDeviceCaptions();
}

kav::MonitorForm CMonitorPage::Form() const {
    kav::MonitorForm f;
    f.device = m_ui->opt_monitor_device_m->isChecked() ? 2 : 1;
    // The region is the city combo's displayed text, not its code data.
    f.region = S(m_ui->combo_monitor_city->currentText());
    f.minprice = S(m_ui->edit_monitor_minprice->text());
    f.maxprice = S(m_ui->edit_monitor_maxprice->text());
    f.heightpm1 = S(m_ui->edit_monitor_heightpm1->text());
    f.lowpm1 = S(m_ui->edit_monitor_lowpm1->text());
    f.heightpm2 = S(m_ui->edit_monitor_heightpm2->text());
    f.lowpm2 = S(m_ui->edit_monitor_lowpm2->text());
    f.tiaociType = S(m_ui->combo_monitor_tiaoci_type->currentText());
    f.notReached = S(m_ui->combo_monitor_notreached->currentText());
    f.hours.clear();
    int boxes = 0;
    for (int h = 0; h < 24; ++h) {
        if (auto* box = findChild<QCheckBox*>(QStringLiteral("chk_monitor_time_%1").arg(h))) {
            ++boxes;
            if (box->isChecked()) f.hours.push_back(h);
        }
    }
    // haveHourBoxes is true only when all 24 boxes exist. hours lists the checked hours in
    // ascending order.
    f.haveHourBoxes = boxes == 24;
    return f;
}

}  // namespace kav::ui
