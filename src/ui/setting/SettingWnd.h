// The settings window "软件设置".
#pragma once

#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CSettingWnd;
}  // namespace Ui

namespace kav::ui {

inline constexpr const char* kSetTipNoAccount = "提示：您还未登录推广帐号，此页面的设置不会生效！";
inline constexpr const char* kSetSaved = "保存成功！";
inline constexpr const char* kSetFailed = "操作失败，请重试！";
inline constexpr const char* kClearCacheQuestion = "确定要删除所有账户的缓存数据并关闭当前程序吗？";
inline constexpr const char* kClearCacheCaption = "删除缓存数据提示";

class CSettingWnd : public CWindowBase {
    Q_OBJECT
public:
    explicit CSettingWnd(QWidget* owner);
    ~CSettingWnd() override;
    // Writes the settings; false after a database error (the user saw the box).
    bool Save();

signals:
    // Every account's data is gone; the client ends.
    void cacheCleared();

private:
    void Load();
    void ShowSubPage(int index);
    void ClearCache();
    std::unique_ptr<Ui::CSettingWnd> m_ui;
};

}  // namespace kav::ui
