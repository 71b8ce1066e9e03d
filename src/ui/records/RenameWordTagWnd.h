// The window "重命名分组": a new name for a tag of the tag tree.
#pragma once

#include <QString>
#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CRenameWordTagWnd;
}  // namespace Ui

namespace kav::ui {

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

}  // namespace kav::ui
