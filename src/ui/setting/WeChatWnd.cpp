/*
 * Builds the modal customer-service window from its designer form and shows the WeChat picture
 * scaled into 140 by 140 pixels, keeping its proportions.
 */
#include "ui/setting/WeChatWnd.h"

#include <QPixmap>

#include "ui_weixin_wnd.h"

namespace kav::ui {

CWeChatWnd::CWeChatWnd(QWidget* owner) : CWindowBase("CWeiXinWnd", owner), m_ui(std::make_unique<Ui::CWeChatWnd>()) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase();
    SetCaption("微信客服");
    m_ui->img_weixin->setPixmap(
        QPixmap(":/skin/img/weixin.png").scaled(140, 140, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

CWeChatWnd::~CWeChatWnd() = default;

}  // namespace kav::ui
