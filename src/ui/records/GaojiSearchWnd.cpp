/*
 * An advanced search dialog with a type combo, an action combo filled per type, and a stacked area
 * showing either a text box or six result checkboxes. The type, action and text are remembered in
 * a function-static record shared by every dialog until ForgetChoices. The constructor restores
 * them, and Confirm stores them before validation. Confirm builds the search value with
 * GaojiBuildValue and shows its error while staying open, or passes action, type and value to the
 * callback and closes with 1; cancel closes with 2.
 */
#include "ui/records/GaojiSearchWnd.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "records/BidRecords.h"
#include "ui/records/RecordWnd.h"
#include "ui/toolkit/MessageBox.h"

namespace kav::ui {

namespace {
struct Remembered {
    int type = 0;
    int action = 0;
    QString text;
};
// A function-local static, created on first use and shared by every dialog in the process.
Remembered& Choices() {
    static Remembered r;
    return r;
}
// Option controls in the window's order, with their captions.
const char* const kOptionNames[] = {"opt_fuhemubiao",      "opt_chaochumubiao",      "opt_weidamubiao",
                                    "opt_shougongtingzhi", "opt_xiugaichujiashibai", "opt_tiaojiashibai"};
// Paired with kOptionNames by index. A caption is also what the filter string is matched against
// and what Confirm passes for a ticked box.
const char* const kOptionCaptions[] = {"符合目标", "超出目标", "未达目标", "手动停止", "修改出价失败", "调价失败"};
}  // namespace

void CGaojiSearchWnd::ForgetChoices() { Choices() = Remembered{}; }

CGaojiSearchWnd::CGaojiSearchWnd(QWidget* owner, const QString& resultFilter, Callback callback)
    : CWndBaseEx("CGaojiSearchWnd", owner), m_done(std::move(callback)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    AddCaption(root, this);
    auto* body = new QWidget(this);
    body->setObjectName("body");
    body->setAttribute(Qt::WA_StyledBackground, true);
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 12, 16, 8);
    bl->setSpacing(8);
    auto* row = new QHBoxLayout;
    auto* typeLabel = new QLabel(QStringLiteral("查找类型："), body);
    typeLabel->setObjectName("lab_gaoji_type");
    m_type = new QComboBox(body);
    m_type->setObjectName("combo_type");
    // Type index 3 is the one that TypeChanged maps to the checkbox page, so the order of
    // kGaojiTypes matters.
    for (const char* t : kav::kGaojiTypes) m_type->addItem(QString::fromUtf8(t));
    m_action = new QComboBox(body);
    m_action->setObjectName("combo_action");
    row->addWidget(typeLabel);
    row->addWidget(m_type, 1);
    row->addWidget(m_action, 1);
    bl->addLayout(row);

    m_content = new QStackedWidget(body);
    m_content->setObjectName("tab_content");
    auto* textPage = new QWidget(m_content);
    auto* tl = new QVBoxLayout(textPage);
    tl->setContentsMargins(0, 0, 0, 0);
    m_text = new QPlainTextEdit(textPage);
    m_text->setObjectName("richedit_text");
    m_text->setPlaceholderText(QStringLiteral("请输入要搜索的内容"));
    tl->addWidget(m_text, 1);
    auto* note = new QLabel(QStringLiteral("最多查找1000个文本（每行一个）。"), textPage);
    note->setObjectName("lab_gaoji_note");
    tl->addWidget(note);
    m_content->addWidget(textPage);
    auto* optPage = new QWidget(m_content);
    auto* ol = new QGridLayout(optPage);
    // Two boxes per row: box i sits at row i / 2, column i % 2, so box 4 lands at row 2, column 0.
    // The stretch on row 3 keeps the three rows at the top.
    for (int i = 0; i < 6; ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(kOptionCaptions[i]), optPage);
        box->setObjectName(kOptionNames[i]);
        // A box starts ticked when its caption appears anywhere in resultFilter.
        box->setChecked(resultFilter.contains(QString::fromUtf8(kOptionCaptions[i])));
        m_options << box;
        ol->addWidget(box, i / 2, i % 2);
    }
    ol->setRowStretch(3, 1);
    m_content->addWidget(optPage);
    bl->addWidget(m_content, 1);
    root->addWidget(body, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName("footer");
    footer->setAttribute(Qt::WA_StyledBackground, true);
    auto* fl = new QHBoxLayout(footer);
    fl->setContentsMargins(16, 6, 16, 14);
    fl->addStretch(1);
    auto* ok = MakeButton("btn_search", QStringLiteral("确定"), footer);
    auto* cancel = MakeButton("btn_gaoji_cancel", QStringLiteral("取消"), footer);
    fl->addWidget(ok);
    fl->addWidget(cancel);
    root->addWidget(footer);
    InitBase();
    SetCaption(QStringLiteral("高级搜索"));
    resize(420, 330);

    connect(m_type, &QComboBox::currentIndexChanged, this, &CGaojiSearchWnd::TypeChanged);
    connect(ok, &QPushButton::clicked, this, &CGaojiSearchWnd::Confirm);
    connect(cancel, &QPushButton::clicked, this, [this] { done(2); });

    const Remembered& r = Choices();
    // A remembered index outside the combo's items falls back to the first type.
    const int type = r.type >= 0 && r.type < m_type->count() ? r.type : 0;
    m_type->setCurrentIndex(type);
    // Called directly because setting the index the combo already has (0 after filling) emits no
    // change, which would leave the action list empty.
    TypeChanged(type);
    // Restored only after TypeChanged has filled the actions of the restored type, since the index
    // is checked against that list.
    if (r.action >= 0 && r.action < m_action->count()) m_action->setCurrentIndex(r.action);
    m_text->setPlainText(r.text);
}

CGaojiSearchWnd::~CGaojiSearchWnd() = default;

void CGaojiSearchWnd::TypeChanged(int index) {
    m_action->clear();
    for (const auto& a : kav::GaojiActions(index)) m_action->addItem(QString::fromStdString(a));
    // The checkbox page (1) for type index 3, the text page (0) for every other type.
    m_content->setCurrentIndex(index == 3 ? 1 : 0);
}

bool CGaojiSearchWnd::Confirm() {
    Remembered& r = Choices();
    // Saved before validation, so a rejected entry still reappears the next time the dialog opens.
    r.type = m_type->currentIndex();
    r.action = m_action->currentIndex();
    r.text = m_text->toPlainText();
    std::vector<std::string> checked;
    for (QCheckBox* box : m_options)
        if (box->isChecked()) checked.push_back(box->text().toStdString());
    std::string value, error;
    if (!kav::GaojiBuildValue(m_type->currentText().toStdString(), r.text.toStdString(), checked, &value, &error)) {
        CMessageBoxEx::Show(this, QString::fromStdString(error));
        return false;
    }
    // The callback is optional; without one, a valid entry just closes the dialog with 1.
    if (m_done) m_done(m_action->currentText(), m_type->currentText(), QString::fromStdString(value));
    done(1);
    return true;
}

}  // namespace kav::ui
