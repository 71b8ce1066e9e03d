/*
 * Renames a word tag. The dialog prefills the current name, trims the new one and rejects it if
 * empty, then asks the records layer to rename the tag in the started account's database. The
 * result message is shown either way. Only on success are the tag and keyword change events sent
 * and the dialog closed with result 1; cancel closes it with 2.
 */
#include "ui/records/RenameWordTagWnd.h"

#include <QPushButton>

#include "app/MainEngine.h"
#include "records/WordTags.h"
#include "ui/main/UiEvents.h"
#include "ui/records/WordTagWnd.h"
#include "ui/toolkit/MessageBox.h"
#include "ui_renamewordtag_wnd.h"

namespace kav::ui {

CRenameWordTagWnd::CRenameWordTagWnd(QWidget* owner, const QString& tag)
    : CWindowBase("CRenameWordTagWnd", owner), m_ui(std::make_unique<Ui::CRenameWordTagWnd>()), m_tag(tag) {
    m_ui->setupUi(this);
    m_ui->label_tag_rename->setText(QStringLiteral("将分组【%1】重命名为：").arg(tag));
    m_ui->edit_tag_newname->setText(tag);
    InitBase();
    SetCaption(QStringLiteral("重命名分组"));
    connect(m_ui->btn_rename_ok, &QPushButton::clicked, this, &CRenameWordTagWnd::Apply);
    // Cancel closes with 2, so a caller can tell it apart from success, which closes with 1.
    connect(m_ui->btn_rename_cancel, &QPushButton::clicked, this, [this] { done(2); });
}

CRenameWordTagWnd::~CRenameWordTagWnd() = default;

bool CRenameWordTagWnd::Apply() {
    // Surrounding spaces are trimmed, so a name of only spaces counts as empty.
    const std::string to = m_ui->edit_tag_newname->text().trimmed().toStdString();
    if (to.empty()) {
        CMessageBox::Show(this, QStringLiteral("分组名称不能为空！"));
        return false;
    }
    auto& engine = CMainEngine::Instance();
    std::string message;
    int changed = 0;
    // With no started account, the rename is never attempted. ok is then false and message stays
    // empty.
    const bool ok = engine.IsAccountStarted() &&
                    kav::RenameWordTag(engine.AccountDbPath(), m_tag.toStdString(), to, &message, &changed);
    // Shown on failure as well as success. An empty message shows the generic failure text.
    CMessageBox::Show(this, QString::fromStdString(message.empty() ? kWordTagSetFailed : message));
    if (!ok) return false;
    // Sent only after a successful rename, so the tag tree and keyword list reload only when
    // something changed.
    emit CUiEvents::Instance().wordTagsChanged();
    emit CUiEvents::Instance().keywordsChanged();
    done(1);
    return true;
}

}  // namespace kav::ui
