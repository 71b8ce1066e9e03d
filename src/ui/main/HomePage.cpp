/*
 * Fills the home page from the saved accounts and keeps its notices list. CHomePage::Reload reads
 * the accounts from the application database and turns each into an AccountRow. CAccountListView
 * keeps those rows and fills each item widget from the generated form by object name. A start
 * button emits the row's account name, which the page passes on unchanged. AddNotice puts each
 * notice at the top of a list capped at 50 items, and a double click opens the notice's stored
 * address when it is marked openable.
 */
#include "ui/main/HomePage.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>

#include "app/AccountList.h"
#include "app/AppPaths.h"
#include "ui/report/NoticeWnd.h"
#include "ui/toolkit/Skin.h"
#include "ui_account_item.h"
#include "ui_home_page.h"

namespace kav::ui {

CAccountListView::CAccountListView(QWidget* parent) : CWidgetList(parent) {}

// Old items go first. FillItem reads from m_rows by index, so m_rows must hold the new list. An
// empty list adds no items at all.
void CAccountListView::SetRows(const QList<AccountRow>& rows) {
    Clear();
    m_rows = rows;
    if (!rows.isEmpty()) AddItems(static_cast<int>(rows.size()));
}

// The form object is local and is dropped on return; its widgets stay as children of ITEM, and
// FillItem finds them by object name. WA_StyledBackground lets a style sheet paint the background
// of this plain QWidget.
QWidget* CAccountListView::CreateItem() {
    auto* item = new QWidget;
    Ui::CAccountItem form;
    form.setupUi(item);
    item->setAttribute(Qt::WA_StyledBackground);
    return item;
}

// An index outside m_rows returns false and leaves ITEM untouched. The name is captured by value,
// so the click reports the row this item was filled with.
bool CAccountListView::FillItem(QWidget* item, int index) {
    if (index < 0 || index >= m_rows.size()) return false;
    const AccountRow& row = m_rows[index];
    item->findChild<QLabel*>("label_acc_name")->setText(row.name);
    item->findChild<QLabel*>("label_acc_state")->setText(row.state);
    auto* start = item->findChild<QPushButton*>("btn_acc_start");
    start->setProperty("account", row.name);
    connect(start, &QPushButton::clicked, this, [this, name = row.name] { emit startClicked(name); });
    return true;
}

CHomePage::CHomePage(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::CHomePage>()) {
    m_ui->setupUi(this);
    connect(m_ui->Layout_tuiguangaccount, &CAccountListView::startClicked, this, &CHomePage::startClicked);
    connect(m_ui->btn_tgacc_add, &QPushButton::clicked, this, &CHomePage::addClicked);
    connect(m_ui->btn_tgacc_add_pluss, &QPushButton::clicked, this, &CHomePage::addClicked);
    // Refresh reloads with the account last passed to Reload, kept in the "started" property, so
    // the started marker survives a manual refresh.
    connect(m_ui->btn_tgacc_brush, &QPushButton::clicked, this, [this] { Reload(property("started").toString()); });

    // The notices of the notice server, under the accounts.
    auto* title = new QLabel("最新通知", this);
    title->setObjectName("label_notices_title");
    m_notices = new QListWidget(this);
    m_notices->setObjectName("list_notices");
    m_notices->setMaximumHeight(150);
    m_notices->setFrameShape(QFrame::NoFrame);
    // This placeholder has no Qt::UserRole + 2 flag, which is how AddNotice tells it apart from a
    // real notice.
    m_notices->addItem("暂无通知");
    m_ui->homeLayout->addWidget(title);
    m_ui->homeLayout->addWidget(m_notices);
    connect(m_notices, &QListWidget::itemDoubleClicked, this, [](QListWidgetItem* item) {
        if (item->data(Qt::UserRole + 1).toBool()) OpenNoticeAddress(item->data(Qt::UserRole).toString());
    });
}

void CHomePage::AddNotice(const QString& title, const QString& content, const QString& url, bool openable) {
    // The placeholder is removed only when it is the list's sole item and lacks the notice flag.
    // It is not put back later.
    if (m_notices->count() == 1 && !m_notices->item(0)->data(Qt::UserRole + 2).toBool()) delete m_notices->takeItem(0);
    // The text reads as "MM-dd HH:mm  title  —  content", with line breaks in the content turned
    // into spaces. The copy keeps CONTENT itself unchanged, because replace changes the string it
    // works on.
    auto* item = new QListWidgetItem(
        QStringLiteral("%1  %2  —  %3")
            .arg(QDateTime::currentDateTime().toString("MM-dd HH:mm"), title, QString(content).replace('\n', ' ')));
    // The roles are Qt::UserRole for the address, + 1 for whether a double click opens it, and + 2
    // to mark a real notice.
    item->setData(Qt::UserRole, url);
    item->setData(Qt::UserRole + 1, openable);
    item->setData(Qt::UserRole + 2, true);
    item->setToolTip(openable ? url : content);
    // The newest notice goes first. Anything past 50 items is trimmed from the bottom, so the
    // oldest are dropped.
    m_notices->insertItem(0, item);
    while (m_notices->count() > 50) delete m_notices->takeItem(m_notices->count() - 1);
}

CHomePage::~CHomePage() = default;

CAccountListView* CHomePage::List() const { return m_ui->Layout_tuiguangaccount; }

// STARTED is stored so the refresh button can repeat this call. A row's state is one of three
// texts: the started account, a saved password, or no saved password.
void CHomePage::Reload(const QString& started) {
    setProperty("started", started);
    std::vector<kav::SavedAccount> accounts;
    kav::ListSavedAccounts(kav::AppPaths().appDbPath, &accounts);
    QList<AccountRow> rows;
    for (const auto& a : accounts) {
        const QString name = QString::fromStdString(a.name);
        QString state = name == started ? "当前已启动的账户" : (a.hasPassword ? "已保存登录密码" : "未保存登录密码");
        rows.append({name, state});
    }
    m_ui->Layout_tuiguangaccount->SetRows(rows);
    // The list and the empty-list widget are never both visible. The add button shows only while
    // there are accounts.
    m_ui->Layout_tuiguangaccount->setVisible(!rows.isEmpty());
    m_ui->Layout_no_tuiguangaccount->setVisible(rows.isEmpty());
    m_ui->btn_tgacc_add->setVisible(!rows.isEmpty());
}

}  // namespace kav::ui
