// The add-monitor-words window "添加监控词": the plan and group tree, the keywords of the ticked
// plans and groups that are not monitored yet, and their addition to the monitored set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CAddMonitorWnd;
}

class QTreeWidgetItem;

namespace kav::ui {

class CKeywordListModel;
class CKeywordListView;
class CTriStateTree;

inline constexpr const char* kAddMonitorCaption = "添加监控词";
inline constexpr const char* kAddMonitorNothing = "请选择要添加到监控中的关键词！";

class CAddMonitorWnd : public CWindowBase {
    Q_OBJECT
public:
    explicit CAddMonitorWnd(QWidget* owner);
    ~CAddMonitorWnd() override;

    CTriStateTree* Tree() const;
    CKeywordListView* List() const;
    // The list again from the ticked tree nodes and the name filter.
    void Reload();
    // `btn_ok`: adds the ticked keywords behind the busy box; closes with 1 when they were added.
    void OnOk();
    std::vector<std::string> CheckedIds() const;
    // The message of the last addition ("" before one).
    QString LastMessage() const { return m_lastMessage; }

private:
    void LoadTree();
    void UpdateCounter();

    std::unique_ptr<Ui::CAddMonitorWnd> m_ui;
    kav::CSmartLogic m_words;
    CKeywordListModel* m_model = nullptr;
    int m_nameColumn = 0;
    QString m_lastMessage;
};

}  // namespace kav::ui
