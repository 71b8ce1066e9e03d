/*
 * Runs the advanced search dialog. The constructor fills the type list, ticks the result options
 * named in the page's current filter and restores the last choices, which a process-wide
 * Remembered holds. Changing the type refills the action list and switches the content tab.
 * Confirm saves the choices and builds the filter value through GaojiBuildValue. It then either
 * shows the error and stays open, or passes action, type and value to the callback and closes with
 * 1; cancel closes with 2.
 */
#include "ui/records/AdvancedSearchWnd.h"

#include "records/BidRecords.h"
#include "ui/toolkit/MessageBox.h"
#include "ui_gaoji_search_wnd.h"

namespace kav::ui {

namespace {
// Starts at type 0, action 0 and no text, the same state ForgetChoices restores.
struct Remembered {
    int type = 0;
    int action = 0;
    QString text;
};
Remembered& Choices() {
    static Remembered r;
    return r;
}
}  // namespace

void CAdvancedSearchWnd::ForgetChoices() { Choices() = Remembered{}; }

CAdvancedSearchWnd::CAdvancedSearchWnd(QWidget* owner, const QString& resultFilter, Callback callback)
    : CWindowBase("CGaojiSearchWnd", owner),
      m_ui(std::make_unique<Ui::CAdvancedSearchWnd>()),
      m_done(std::move(callback)) {
    m_ui->setupUi(this);
    for (const char* t : kav::kGaojiTypes) m_ui->combo_type->addItem(QString::fromUtf8(t));
    m_options = {m_ui->opt_fuhemubiao,      m_ui->opt_chaochumubiao,      m_ui->opt_weidamubiao,
                 m_ui->opt_shougongtingzhi, m_ui->opt_xiugaichujiashibai, m_ui->opt_tiaojiashibai};
    // A box starts ticked when its label appears anywhere inside RESULT_FILTER.
    for (QCheckBox* box : m_options) box->setChecked(resultFilter.contains(box->text()));
    InitBase();
    SetCaption(QStringLiteral("高级搜索"));

    connect(m_ui->combo_type, &QComboBox::currentIndexChanged, this, &CAdvancedSearchWnd::TypeChanged);
    connect(m_ui->btn_search, &QPushButton::clicked, this, &CAdvancedSearchWnd::Confirm);
    connect(m_ui->btn_gaoji_cancel, &QPushButton::clicked, this, [this] { done(2); });

    const Remembered& r = Choices();
    // A remembered type outside the current list falls back to type 0.
    const int type = r.type >= 0 && r.type < m_ui->combo_type->count() ? r.type : 0;
    m_ui->combo_type->setCurrentIndex(type);
    // Called directly because setCurrentIndex emits no change when the index is already the
    // current one, and the action list must be filled before the remembered action is chosen.
    TypeChanged(type);
    if (r.action >= 0 && r.action < m_ui->combo_action->count()) m_ui->combo_action->setCurrentIndex(r.action);
    m_ui->richedit_text->setPlainText(r.text);
}

CAdvancedSearchWnd::~CAdvancedSearchWnd() = default;

void CAdvancedSearchWnd::TypeChanged(int index) {
    m_ui->combo_action->clear();
    for (const auto& a : kav::GaojiActions(index)) m_ui->combo_action->addItem(QString::fromStdString(a));
    // Type index 3 shows content tab 1; every other type shows tab 0.
    m_ui->tab_content->setCurrentIndex(index == 3 ? 1 : 0);
}

bool CAdvancedSearchWnd::Confirm() {
    // The choices are saved before validation, so a search rejected with an error is still
    // remembered for the next opening.
    Remembered& r = Choices();
    r.type = m_ui->combo_type->currentIndex();
    r.action = m_ui->combo_action->currentIndex();
    r.text = m_ui->richedit_text->toPlainText();
    std::vector<std::string> checked;
    for (QCheckBox* box : m_options)
        if (box->isChecked()) checked.push_back(box->text().toStdString());
    std::string value, error;
    if (!kav::GaojiBuildValue(m_ui->combo_type->currentText().toStdString(), r.text.toStdString(), checked, &value,
                              &error)) {
        CMessageBox::Show(this, QString::fromStdString(error));
        return false;
    }
    if (m_done)
        m_done(m_ui->combo_action->currentText(), m_ui->combo_type->currentText(), QString::fromStdString(value));
    done(1);
    return true;
}

}  // namespace kav::ui
