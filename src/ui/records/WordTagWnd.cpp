/*
 * Runs the keyword tag commands: the set-tag dialog, and the remove, rename and delete commands,
 * each of which writes to the started account's database and reports with a message box. Setting
 * and removing do their database work inside CBusyBox::Run. The task gets copies of the database
 * path, tag and ids, so it holds no reference into the dialog or the page. On success the page's
 * rows get the tag (empty after a remove) through ShowTagOnPage, and wordTagsChanged is emitted.
 * When no account is started the database path is empty, and the task counts that as a failure.
 */
#include "ui/records/WordTagWnd.h"

#include "ui/records/RenameWordTagWnd.h"

#include <QKeyEvent>
#include <memory>

#include "app/MainEngine.h"
#include "records/WordTags.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/UiEvents.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui_setwordtag_wnd.h"

namespace kav::ui {

namespace {

// Carries a database task's outcome out of CBusyBox::Run; the storage call fills message, which is
// shown to the user on success.
struct TaskResult {
    bool ok = false;
    std::string message;
};

// The page's rows show the new tag at once (its "关键词分组" column).
void ShowTagOnPage(CSmartPricingPage* page, const std::vector<std::string>& ids, const std::string& tag) {
    if (!page) return;
    page->Logic().SetTag(ids, tag);
    // The viewport is repainted here so the changed tag column shows at once.
    if (page->List()) page->List()->viewport()->update();
}

}  // namespace

CSetWordTagWnd::CSetWordTagWnd(QWidget* owner, CSmartPricingPage* page, std::vector<std::string> ids)
    : CWindowBase("CSetWordTagWnd", owner),
      m_ui(std::make_unique<Ui::CSetWordTagWnd>()),
      m_page(page),
      m_ids(std::move(ids)) {
    m_ui->setupUi(this);
    auto& sm = SkinManager::Instance();
    QColor text = sm.Color("CSetWordTagWnd", "label_tag_tip", "textcolor");
    QColor count = sm.Color("CSetWordTagWnd", "label_tag_tip", "countcolor");
    // A skin colour that is missing or invalid falls back to a fixed default, so the tip always
    // has colours.
    if (!text.isValid()) text = QColor(0x33, 0x33, 0x33);
    if (!count.isValid()) count = QColor(0xDC, 0x4B, 0x38);
    // The tip's count is the number of keywords that will receive the tag, taken from m_ids.
    m_ui->label_tag_tip->setText(
        MarkupToHtml(QString::fromStdString(kav::SetWordTagTip(text.name().toStdString(), count.name().toStdString(),
                                                               static_cast<int>(m_ids.size()))),
                     sm.Fonts()));
    auto& engine = CMainEngine::Instance();
    if (engine.IsAccountStarted()) {
        // If the database throws, the combo stays empty and the user can still type a new tag.
        try {
            for (const auto& t : kav::ListWordTags(engine.AccountDbPath()))
                m_ui->combo_tag_name->addItem(QString::fromStdString(t));
        } catch (const CppSQLite3Exception&) {
        }
    }
    InitBase();
    SetCaption(QStringLiteral("设置分组"));
    m_ui->edit_tag_name->setFocus();

    connect(m_ui->combo_tag_name, &QComboBox::activated, this, [this](int index) {
        // Only items after the first are copied into the edit box; the focus returns to the edit
        // box in every case.
        if (index > 0) m_ui->edit_tag_name->setText(m_ui->combo_tag_name->itemText(index));
        m_ui->edit_tag_name->setFocus();
    });
    connect(m_ui->edit_tag_name, &QLineEdit::returnPressed, this, &CSetWordTagWnd::Apply);
    connect(m_ui->btn_tag_ok, &QPushButton::clicked, this, &CSetWordTagWnd::Apply);
    // Cancel ends the dialog's exec with result 2.
    connect(m_ui->btn_tag_cancel, &QPushButton::clicked, this, [this] { done(2); });
}

CSetWordTagWnd::~CSetWordTagWnd() = default;

QString CSetWordTagWnd::FailureText() const { return m_ui->label_tag_fail->text(); }

void CSetWordTagWnd::keyPressEvent(QKeyEvent* e) {
    // Enter belongs to the edit box (its returnPressed), not to the dialog's default button.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    CWindowBase::keyPressEvent(e);
}

bool CSetWordTagWnd::Apply() {
    // Blanks at both ends are dropped, so a name made only of blanks counts as empty.
    const std::string tag = m_ui->edit_tag_name->text().trimmed().toStdString();
    if (tag.empty()) {
        CMessageBox::Show(this, QStringLiteral("分组名称不能为空！"));
        m_ui->edit_tag_name->setFocus();
        return false;
    }
    const std::string db = CMainEngine::Instance().IsAccountStarted() ? CMainEngine::Instance().AccountDbPath() : "";
    // Copies go into the task so the worker never reads the dialog's members.
    const std::vector<std::string> ids = m_ids;
    // The dialog hides while the busy box runs. It shows again only on failure, keeping the
    // failure text in label_tag_fail for FailureText.
    hide();
    const std::optional<TaskResult> result =
        CBusyBox::Run(parentWidget(), QStringLiteral("正在将分组应用到所选关键词，请稍等...."), [db, tag, ids] {
            TaskResult r;
            r.ok = !db.empty() && kav::SetWordTag(db, tag, ids, &r.message);
            return r;
        });
    // No value means the busy box ended without the task's result; the dialog returns false
    // without showing itself again.
    if (!result) return false;
    if (!result->ok) {
        m_ui->label_tag_fail->setText(QString::fromUtf8(kWordTagSetFailed));
        show();
        CMessageBox::Show(this, QString::fromUtf8(kWordTagSetFailed));
        return false;
    }
    ShowTagOnPage(m_page, ids, tag);
    emit CUiEvents::Instance().wordTagsChanged();
    CMessageBox::Show(parentWidget(), QString::fromStdString(result->message));
    // done(BoxOk) ends the exec started in SetWordTagOn.
    done(BoxOk);
    return true;
}

void SetWordTagOn(CSmartPricingPage* page) {
    const std::vector<std::string> ids = page->CheckedIds();
    if (ids.empty()) {
        CMessageBox::Show(page, QStringLiteral("请先选择要设置分组的关键词！"));
        return;
    }
    CSetWordTagWnd wnd(page->window(), page, ids);
    wnd.CenterOver(page->window());
    wnd.exec();
}

void RemoveWordTagOn(CSmartPricingPage* page) {
    const std::vector<std::string> ids = page->CheckedIds();
    if (ids.empty()) {
        CMessageBox::Show(page, QStringLiteral("请先选择要删除分组的关键词！"));
        return;
    }
    const QString question = QString::fromStdString(kav::RemoveWordTagsQuestion(static_cast<int>(ids.size())));
    // Only an explicit OK goes on; any other answer stops before any database work.
    if (CMessageBox::Show(page, question, kCaptionTip, 0, CMessageBox::OkCancel) != BoxOk) return;
    const std::string db = CMainEngine::Instance().IsAccountStarted() ? CMainEngine::Instance().AccountDbPath() : "";
    const std::optional<TaskResult> result =
        CBusyBox::Run(page, QStringLiteral("正在删除所选关键词的分组，请稍等...."), [db, ids] {
            TaskResult r;
            r.ok = !db.empty() && kav::RemoveWordTags(db, ids, &r.message);
            return r;
        });
    if (!result) return;
    if (result->ok) {
        // An empty tag clears the tag column of the affected rows.
        ShowTagOnPage(page, ids, "");
        emit CUiEvents::Instance().wordTagsChanged();
        CMessageBox::Show(page, QString::fromStdString(result->message));
    } else {
        CMessageBox::Show(page, QStringLiteral("删除分组失败，请重试！"));
    }
}

void RenameWordTag(QWidget* owner, const QString& tag) {
    CRenameWordTagWnd wnd(owner, tag);
    wnd.CenterOver(owner);
    wnd.exec();
}

void DeleteWordTag(QWidget* owner, const QString& tag) {
    if (CMessageBox::Show(owner, QStringLiteral("将删除分组【%1】，其关键词不再属于任何分组，确定继续吗？").arg(tag),
                          kCaptionTip, 0, CMessageBox::OkCancel) != BoxOk)
        return;
    auto& engine = CMainEngine::Instance();
    std::string message;
    // When no account is started the call is skipped and message stays empty, so the generic
    // failure text is shown.
    const bool ok =
        engine.IsAccountStarted() && kav::DeleteWordTag(engine.AccountDbPath(), tag.toStdString(), &message);
    CMessageBox::Show(owner, QString::fromStdString(message.empty() ? "删除分组失败，请重试！" : message));
    if (!ok) return;
    emit CUiEvents::Instance().wordTagsChanged();
    // keywordsChanged is emitted too, because the deleted tag's keywords no longer belong to any
    // group.
    emit CUiEvents::Instance().keywordsChanged();
}

}  // namespace kav::ui
