// The version window "版本信息": the version, the update state and the links to the site.
#pragma once

#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CAboutWnd;
}  // namespace Ui

namespace kav::ui {

class CAboutWnd : public CWindowBase {
    Q_OBJECT
public:
    explicit CAboutWnd(QWidget* owner);
    ~CAboutWnd() override;

private:
    std::unique_ptr<Ui::CAboutWnd> m_ui;
};

}  // namespace kav::ui
