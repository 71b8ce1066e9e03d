// The home page "我的": the saved 360 accounts with their start buttons, and adding an account.
#pragma once

#include <QListWidget>
#include <QWidget>
#include <memory>

#include "ui/toolkit/WidgetList.h"

namespace Ui {
class CHomePage;
}  // namespace Ui

namespace kav::ui {

struct AccountRow {
    QString name;
    QString state;
};

// The account list: one item per account from the "account_item" template.
class CAccountListView : public CWidgetList {
    Q_OBJECT
public:
    explicit CAccountListView(QWidget* parent = nullptr);
    void SetRows(const QList<AccountRow>& rows);
    const QList<AccountRow>& Rows() const { return m_rows; }

signals:
    void startClicked(const QString& name);

protected:
    QWidget* CreateItem() override;
    bool FillItem(QWidget* item, int index) override;

private:
    QList<AccountRow> m_rows;
};

class CHomePage : public QWidget {
    Q_OBJECT
public:
    explicit CHomePage(QWidget* parent = nullptr);
    ~CHomePage() override;
    // The notices list: the newest first; a double click opens the notice's web address.
    void AddNotice(const QString& title, const QString& content, const QString& url, bool openable);
    QListWidget* Notices() const { return m_notices; }
    // Reads the saved accounts again; STARTED is marked as running in this window.
    void Reload(const QString& started = {});
    CAccountListView* List() const;

signals:
    void startClicked(const QString& name);
    void addClicked();

private:
    std::unique_ptr<Ui::CHomePage> m_ui;
    QListWidget* m_notices = nullptr;
};

}  // namespace kav::ui
