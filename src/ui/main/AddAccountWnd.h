// The window "添加360推广账户": the name of an account to add to the saved accounts.
#pragma once

#include <QString>
#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CAddAccountWnd;
}  // namespace Ui

namespace kav::ui {

// Asks for the name of an account to add to the list.
class CAddAccountWnd : public CWindowBase {
    Q_OBJECT
public:
    explicit CAddAccountWnd(QWidget* owner);
    ~CAddAccountWnd() override;
    QString Name() const { return m_name; }

private:
    void Accept();
    std::unique_ptr<Ui::CAddAccountWnd> m_ui;
    QString m_name;
};

}  // namespace kav::ui
