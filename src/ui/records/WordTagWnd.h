// The keyword tag windows: "设置分组" on the ticked keywords, removing their tags, and renaming or
// deleting a tag from the tag tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CSetWordTagWnd;
class CRenameWordTagWnd;
}  // namespace Ui

namespace kav::ui {

class CSmartPricingPage;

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

// A new name for a tag: "重命名分组".
class CRenameWordTagWnd : public CWindowBase {
    Q_OBJECT
public:
    CRenameWordTagWnd(QWidget* owner, const QString& tag);
    ~CRenameWordTagWnd() override;
    bool Apply();

private:
    std::unique_ptr<Ui::CRenameWordTagWnd> m_ui;
    QString m_tag;
};

// The tag commands of the page and of the tag tree (each reports with a message box).
void SetWordTagOn(CSmartPricingPage* page);
void RemoveWordTagOn(CSmartPricingPage* page);
void RenameWordTag(QWidget* owner, const QString& tag);
void DeleteWordTag(QWidget* owner, const QString& tag);

}  // namespace kav::ui
