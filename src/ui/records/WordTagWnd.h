// The window "设置分组" on the ticked keywords, and the tag commands: removing the ticked keywords'
// tags, renaming (CRenameWordTagWnd) or deleting a tag of the tag tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CSetWordTagWnd;
}  // namespace Ui

namespace kav::ui {

class CSmartPricingPage;

inline constexpr const char* kWordTagSetFailed = "关键词分组设置失败，请检查填写数据是否正确！";

class CSetWordTagWnd : public CWindowBase {
    Q_OBJECT
public:
    // PAGE's ticked keywords IDS get the tag (the page's rows follow).
    CSetWordTagWnd(QWidget* owner, CSmartPricingPage* page, std::vector<std::string> ids);
    ~CSetWordTagWnd() override;

    // "确定" or Enter: true when the tag was set and the window closed.
    bool Apply();
    // Text of the last failure shown in the window ("" none).
    QString FailureText() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::unique_ptr<Ui::CSetWordTagWnd> m_ui;
    CSmartPricingPage* m_page;
    std::vector<std::string> m_ids;
};

// The tag commands of the page and of the tag tree (each reports with a message box).
void SetWordTagOn(CSmartPricingPage* page);
void RemoveWordTagOn(CSmartPricingPage* page);
void RenameWordTag(QWidget* owner, const QString& tag);
void DeleteWordTag(QWidget* owner, const QString& tag);

}  // namespace kav::ui
