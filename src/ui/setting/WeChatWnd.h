// The picture window "微信客服": the customer service's WeChat code.
#pragma once

#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CWeChatWnd;
}  // namespace Ui

namespace kav::ui {

class CWeChatWnd : public CWindowBase {
    Q_OBJECT
public:
    explicit CWeChatWnd(QWidget* owner);
    ~CWeChatWnd() override;

private:
    std::unique_ptr<Ui::CWeChatWnd> m_ui;
};

}  // namespace kav::ui
