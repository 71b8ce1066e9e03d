/*
 * Asks for the name of one account, trims its blanks and adds it to the saved accounts in the
 * application database. The window ends with result 1 once the add succeeded and with result 2 on
 * cancel, and Name() then holds the added name.
 */
#include "ui/main/AddAccountWnd.h"

#include <QPushButton>

#include "api/Regions.h"
#include "app/AccountList.h"
#include "app/AppPaths.h"
#include "ui_add_account_wnd.h"

namespace kav::ui {

CAddAccountWnd::CAddAccountWnd(QWidget* owner)
    : CWindowBase("CAddAccountWnd", owner), m_ui(std::make_unique<Ui::CAddAccountWnd>()) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase();
    SetCaption("添加360推广账户");
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CAddAccountWnd::Accept);
    connect(m_ui->edit_addacc_name, &QLineEdit::returnPressed, this, &CAddAccountWnd::Accept);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { done(2); });
}

CAddAccountWnd::~CAddAccountWnd() = default;

// When the add fails, the reason it reports is shown under the field and the window stays open for
// another try. m_name is set only after a successful add, so Name() stays empty after a cancel.
void CAddAccountWnd::Accept() {
    std::string err;
    const std::string name = kav::TrimBlanks(m_ui->edit_addacc_name->text().toStdString());
    if (!kav::AddSavedAccount(kav::AppPaths().appDbPath, name, &err)) {
        m_ui->label_addacc_tip->setText(QString::fromStdString(err));
        m_ui->edit_addacc_name->setFocus();
        return;
    }
    m_name = QString::fromStdString(name);
    done(1);
}

}  // namespace kav::ui
