/*
 * A modal dialog that edits one bidding strategy and saves it to a set of target keywords. The
 * constructor fills the choice lists, connects the device, mode, range-preset and region controls
 * to their handlers, and loads the defaults through FillForm, then the stored strategy of the
 * prefill keyword if one is given. FillForm and Form convert between the widgets and a
 * StrategyForm, and OnRegionMode and OnProvince fill the province and city lists as they are
 * needed. OnOk validates the form, asks whether the keywords should join a running bid, saves
 * under a busy box, emits strategySaved for each saved keyword and closes with BoxOk.
 */
#include "ui/bidding/StrategyWnd.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>

#include "app/MainEngine.h"
#include "common/Settings.h"
#include "ranking/RankingCore.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui_setcelv_wnd.h"

namespace kav::ui {

// Skins 2 and 3 have their own text and highlight colours; every other skin value gets the default
// pair.
TipColors BiddingTipColors(int skin) {
    switch (skin) {
        case 2:
            return {"#CAD3DB", "#FF4040"};
        case 3:
            return {"#BED3E7", "#FF4040"};
        default:
            return {"#2B3645", "#EE1515"};
    }
}

QString BiddingTipHtml(int count, const QString& what) {
    const TipColors c = BiddingTipColors(SkinManager::Instance().Current());
    // The two-argument arg fills %1 and %2 with the colours, then %3 gets the count and %4 the
    // action; for example 12 and "设置策略" give "将对选中的 12 个词设置策略" with the count highlighted.
    const QString markup = QStringLiteral("<f 4><c %1>将对选中的<c %2> %3 </c>个词%4</c></f>")
                               .arg(c.text, c.highlight)
                               .arg(count)
                               .arg(what);
    return MarkupToHtml(markup, SkinManager::Instance().Fonts());
}

namespace {
// Item 0 means free typing; every other item is "high~low" and is split into the two edits.
const char* const kRangePresets[] = {"自定义", "1~3", "2~4", "3~5"};
}

CStrategyWnd::CStrategyWnd(QWidget* owner, const std::string& dbPath, std::vector<kav::StrategyTarget> targets,
                           const std::string& prefillId)
    : CWindowBase("CSetCeLvWnd", owner),
      m_ui(std::make_unique<Ui::CStrategyWnd>()),
      m_dbPath(dbPath),
      m_targets(std::move(targets)),
      m_regions(kav::RegionLookup::FromApi(kav::Settings::Instance().Str("current_location"))) {
    m_ui->setupUi(this);
    setModal(true);
    setFixedSize(490, 540);
    InitBase(true);
    SetCaption("设置策略");

    // Rank items 第1名..第5名 sit at indexes 0..4, the range FillForm clamps fixedIndex into.
    for (int i = 1; i <= 5; ++i) m_ui->combo_guding->addItem(QStringLiteral("第%1名").arg(i));
    for (QComboBox* c : {m_ui->combo_qujian1, m_ui->combo_qujian2})
        for (const char* p : kRangePresets) c->addItem(p);
    for (const std::string& t : kav::LoopTimeChoices()) m_ui->combo_looptime->addItem(QString::fromStdString(t));
    m_ui->combo_region->addItems({"使用计划地域", "指定地域"});
    m_ui->combo_tiaoci_type->addItems({"抢占排名", "节约成本"});
    m_ui->combo_notreached->addItems({"最优排名", "还原出价", "保持最高价"});

    // Toggling the computer option off switches the side labels and the fixed-position list to the
    // mobile layout.
    connect(m_ui->opt_pc, &QRadioButton::toggled, this, [this](bool on) { SetDevice(on ? 1 : 2); });
    connect(m_ui->opt_guding, &QRadioButton::toggled, this, &CStrategyWnd::SetFixedMode);
    connect(m_ui->opt_loop, &QRadioButton::toggled, m_ui->combo_looptime, &QWidget::setEnabled);
    // Picking "2~4" writes "2" into the start edit and "4" into the end edit; QStringList::value
    // gives an empty text for a missing part.
    auto preset = [](QComboBox* combo, QLineEdit* start, QLineEdit* end) {
        connect(combo, &QComboBox::currentIndexChanged, combo, [combo, start, end](int i) {
            if (i <= 0) return;  // "自定义" leaves the edits for typing
            const QStringList parts = combo->itemText(i).split('~');
            start->setText(parts.value(0));
            end->setText(parts.value(1));
        });
    };
    preset(m_ui->combo_qujian1, m_ui->edit_heightpm1, m_ui->edit_lowpm1);
    preset(m_ui->combo_qujian2, m_ui->edit_heightpm2, m_ui->edit_lowpm2);
    // Bound to activated, so only a user's choice calls OnRegionMode; FillForm calls it itself.
    connect(m_ui->combo_region, &QComboBox::activated, this, &CStrategyWnd::OnRegionMode);
    connect(m_ui->combo_province, &QComboBox::currentIndexChanged, this, &CStrategyWnd::OnProvince);
    connect(m_ui->btn_setcelv_ok, &QPushButton::clicked, this, &CStrategyWnd::OnOk);
    connect(m_ui->btn_setcelv_cancel, &QPushButton::clicked, this, [this] { done(2); });

    // Initial state: computer, range 1~3 on both sides, 30 minutes, the first item elsewhere.
    FillForm(kav::StrategyForm{});
    // A prefill keyword replaces the defaults with its stored strategy; a failed load with an
    // error text shows it, and the defaults stay.
    if (!prefillId.empty()) {
        STRUCT_CELV celv;
        std::string err;
        if (kav::LoadStrategy(m_dbPath, prefillId, &celv, &err))
            FillForm(kav::StrategyFormFromCelv(celv, m_regions));
        else if (!err.empty())
            CMessageBox::Show(this, QStringLiteral("初始化地区-读取数据库发生错误[%1],请检查").arg(err.c_str()));
    }
    ApplySkin();
}

CStrategyWnd::~CStrategyWnd() = default;

void CStrategyWnd::ApplySkin() {
    CWindowBase::ApplySkin();
    // The tip is rebuilt here so its colours come from the skin current at this call.
    if (m_ui && m_ui->label_setcelv_tip)
        m_ui->label_setcelv_tip->setText(BiddingTipHtml(static_cast<int>(m_targets.size()), "设置策略"));
}

void CStrategyWnd::SetDevice(int device) {
    // Mobile (2) offers 顶部 and 底部; any other device offers only 左侧. The selection is reset to the
    // first item, so callers set the side afterwards.
    const bool mobile = device == 2;
    m_ui->label_pos1->setText(mobile ? "顶部" : "左侧");
    m_ui->label_pos2->setText(mobile ? "底部" : "右侧");
    m_ui->combo_gudingpos->clear();
    if (mobile)
        m_ui->combo_gudingpos->addItems({"顶部", "底部"});
    else
        m_ui->combo_gudingpos->addItem("左侧");
    m_ui->combo_gudingpos->setCurrentIndex(0);
}

void CStrategyWnd::SetFixedMode(bool fixed) {
    // Fixed mode enables the rank and side choices and disables both range groups; range mode does
    // the reverse.
    m_ui->combo_guding->setEnabled(fixed);
    m_ui->combo_gudingpos->setEnabled(fixed);
    for (QWidget* w : {static_cast<QWidget*>(m_ui->combo_qujian1), static_cast<QWidget*>(m_ui->edit_heightpm1),
                       static_cast<QWidget*>(m_ui->edit_lowpm1), static_cast<QWidget*>(m_ui->combo_qujian2),
                       static_cast<QWidget*>(m_ui->edit_heightpm2), static_cast<QWidget*>(m_ui->edit_lowpm2)})
        w->setEnabled(!fixed);
}

void CStrategyWnd::OnRegionMode(int index) {
    const bool specified = index == 1;
    // Clearing with signals blocked keeps OnProvince from running on a half-cleared list.
    m_ui->combo_province->blockSignals(true);
    m_ui->combo_province->clear();
    m_ui->combo_province->blockSignals(false);
    m_ui->combo_city->clear();
    if (specified) {
        std::vector<std::string> ids;
        for (const auto& t : m_targets) ids.push_back(t.wordId);
        std::string planRegion, message;
        // When the check refuses, the choice is reset to the plan's region and this method runs
        // again with 0, which only clears and disables the lists.
        if (!kav::SpecifiedRegionAllowed(m_dbPath, ids, &planRegion, &message)) {
            CMessageBox::Show(this, QString::fromStdString(message));
            m_ui->combo_region->setCurrentIndex(0);
            OnRegionMode(0);
            return;
        }
        m_ui->combo_province->blockSignals(true);
        for (const auto& [code, name] : kav::SpecifiedRegionProvinces(planRegion))
            m_ui->combo_province->addItem(QString::fromStdString(name), QString::fromStdString(code));
        m_ui->combo_province->blockSignals(false);
        // Adding items with signals blocked already selects item 0, so going through -1 forces
        // currentIndexChanged and OnProvince fills the first province's cities.
        m_ui->combo_province->setCurrentIndex(-1);
        m_ui->combo_province->setCurrentIndex(0);
    }
    m_ui->combo_province->setEnabled(specified);
    m_ui->combo_city->setEnabled(specified);
}

void CStrategyWnd::OnProvince(int index) {
    m_ui->combo_city->clear();
    // Index -1 (a cleared list) leaves the city list empty.
    if (index < 0) return;
    const std::string name = m_ui->combo_province->itemText(index).toStdString();
    const std::string code = m_ui->combo_province->itemData(index).toString().toStdString();
    for (const auto& [city, cityCode] : kav::RankCityChoices(name, code))
        m_ui->combo_city->addItem(QString::fromStdString(city), QString::fromStdString(cityCode));
    m_ui->combo_city->setCurrentIndex(0);
}

kav::StrategyForm CStrategyWnd::Form() const {
    kav::StrategyForm f;
    // Device, region mode, prioritytype and notReached are 1-based codes: for example, the second
    // not-reached item "还原出价" gives 2 and "指定地域" gives regionMode 2.
    f.device = m_ui->opt_mobile->isChecked() ? 2 : 1;
    f.fixedMode = m_ui->opt_guding->isChecked();
    f.fixedIndex = m_ui->combo_guding->currentIndex();
    f.fixedSide = m_ui->combo_gudingpos->currentText().toStdString();
    f.heightpm1 = m_ui->edit_heightpm1->text().toStdString();
    f.lowpm1 = m_ui->edit_lowpm1->text().toStdString();
    f.heightpm2 = m_ui->edit_heightpm2->text().toStdString();
    f.lowpm2 = m_ui->edit_lowpm2->text().toStdString();
    f.minprice = m_ui->edit_minprice->text().toStdString();
    f.maxprice = m_ui->edit_maxprice->text().toStdString();
    f.regionMode = m_ui->combo_region->currentIndex() == 1 ? 2 : 1;
    f.cityText = m_ui->combo_city->currentText().toStdString();
    f.loop = m_ui->opt_loop->isChecked();
    f.loopText = m_ui->combo_looptime->currentText().toStdString();
    f.prioritytype = m_ui->combo_tiaoci_type->currentIndex() + 1;
    f.notReached = m_ui->combo_notreached->currentIndex() + 1;
    return f;
}

void CStrategyWnd::FillForm(const kav::StrategyForm& f) {
    (f.device == 2 ? m_ui->opt_mobile : m_ui->opt_pc)->setChecked(true);
    // SetDevice rebuilds the side list, so it must run before fixedSide is looked up; a side not
    // in the list keeps the first item.
    SetDevice(f.device);
    (f.fixedMode ? m_ui->opt_guding : m_ui->opt_qujian)->setChecked(true);
    SetFixedMode(f.fixedMode);
    m_ui->combo_guding->setCurrentIndex(std::clamp(f.fixedIndex, 0, 4));
    if (int i = m_ui->combo_gudingpos->findText(QString::fromStdString(f.fixedSide)); i >= 0)
        m_ui->combo_gudingpos->setCurrentIndex(i);
    auto range = [](QComboBox* combo, QLineEdit* start, QLineEdit* end, const std::string& a, const std::string& b) {
        const int i = combo->findText(QString::fromStdString(a + "~" + b));
        // "2" and "4" find "2~4" at index 2; an unknown pair selects "自定义" and the edits still get
        // the values.
        combo->setCurrentIndex(i > 0 ? i : 0);
        start->setText(QString::fromStdString(a));
        end->setText(QString::fromStdString(b));
    };
    range(m_ui->combo_qujian1, m_ui->edit_heightpm1, m_ui->edit_lowpm1, f.heightpm1, f.lowpm1);
    range(m_ui->combo_qujian2, m_ui->edit_heightpm2, m_ui->edit_lowpm2, f.heightpm2, f.lowpm2);
    m_ui->edit_minprice->setText(QString::fromStdString(f.minprice));
    m_ui->edit_maxprice->setText(QString::fromStdString(f.maxprice));
    (f.loop ? m_ui->opt_loop : m_ui->opt_once)->setChecked(true);
    m_ui->combo_looptime->setEnabled(f.loop);
    if (int i = m_ui->combo_looptime->findText(QString::fromStdString(f.loopText)); i >= 0)
        m_ui->combo_looptime->setCurrentIndex(i);
    m_ui->combo_tiaoci_type->setCurrentIndex(std::clamp(f.prioritytype - 1, 0, 1));
    m_ui->combo_notreached->setCurrentIndex(std::clamp(f.notReached - 1, 0, 2));
    m_ui->combo_region->setCurrentIndex(f.regionMode == 2 ? 1 : 0);
    // setCurrentIndex does not emit activated, so the province and city lists are built here
    // directly.
    OnRegionMode(m_ui->combo_region->currentIndex());
    if (f.regionMode == 2 && !f.cityText.empty()) {
        // The stored region: a province item of that name, or the province whose cities hold it.
        const QString city = QString::fromStdString(f.cityText);
        for (int p = 0; p < m_ui->combo_province->count(); ++p) {
            // Each selection fills that province's cities through OnProvince; the first province
            // listing the stored city wins, and when none does, the last province stays selected.
            m_ui->combo_province->setCurrentIndex(p);
            if (int c = m_ui->combo_city->findText(city); c >= 0) {
                m_ui->combo_city->setCurrentIndex(c);
                break;
            }
        }
    }
}

void CStrategyWnd::OnOk() {
    const kav::StrategyCheck check = kav::ValidateStrategyForm(Form(), m_regions);
    if (!check.ok) {
        CMessageBox::Show(this, QString::fromStdString(check.message));
        // The check can name a widget by object name, which then takes the focus.
        if (!check.focus.empty())
            if (auto* w = findChild<QWidget*>(QString::fromStdString(check.focus))) w->setFocus();
        return;
    }
    bool addToRun = false;
    if (CMainEngine::Instance().IsTaskRunning(TaskKind::Bidding)) {
        // Only while a bidding task runs is the user asked; OK makes the saved keywords join the
        // run.
        addToRun = CMessageBox::Show(this,
                                     "您当前正在调价，设置策略后是否将这些关键词加入到稍后的调价中？\r\n\r\n<c "
                                     "#ff3b34>加入请点击确定，否则请点击取消。</c>",
                                     "确认加入到调价", 0, CMessageBox::OkCancel) == BoxOk;
    }
    struct SaveResult {
        bool ok = false;
        std::string err;
        std::vector<std::pair<std::string, std::string>> saved;
    };
    // Members are copied to locals so the busy-box lambda captures values rather than this.
    const std::string dbPath = m_dbPath;
    const auto targets = m_targets;
    const auto regions = m_regions;
    const STRUCT_CELV celv = check.celv;
    const std::optional<SaveResult> result = CBusyBox::Run(this, "正在将策略应用到所选关键词，请稍等....", [=] {
        SaveResult r;
        r.ok = kav::SaveStrategies(
            dbPath, targets, celv, regions, addToRun, &r.err,
            [&r](const std::string& id, const std::string& text) { r.saved.emplace_back(id, text); });
        return r;
    });
    if (!result) return;  // the client is closing
    if (!result->ok) {
        // Only a region-match failure shows its own text; every other failure shows the generic
        // save failure.
        CMessageBox::Show(this, QString::fromStdString(result->err == kav::kMsgRegionMatchFailed
                                                           ? result->err
                                                           : std::string(kav::kMsgStrategySaveFailed)));
        return;
    }
    // One strategySaved per saved keyword, emitted before the success box and the close with
    // BoxOk.
    for (const auto& [id, text] : result->saved)
        emit strategySaved(QString::fromStdString(id), QString::fromStdString(text));
    CMessageBox::Show(this, kav::kMsgStrategySaved);
    done(BoxOk);
}

}  // namespace kav::ui
