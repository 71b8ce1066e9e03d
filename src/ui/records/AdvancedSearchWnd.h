// The advanced search window of the smart pricing page: a name type with a list of texts, or the
// bidding result with its options; the confirmed filter narrows the page's keyword list.
#pragma once

#include <QCheckBox>
#include <QList>
#include <functional>
#include <memory>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CAdvancedSearchWnd;
}

namespace kav::ui {

class CAdvancedSearchWnd : public CWindowBase {
    Q_OBJECT
public:
    // ACTION, TYPE and VALUE of a confirmed search.
    using Callback = std::function<void(const QString& action, const QString& type, const QString& value)>;
    // RESULT_FILTER: the page's current result filter (its options start ticked when named there).
    CAdvancedSearchWnd(QWidget* owner, const QString& resultFilter, Callback callback);
    ~CAdvancedSearchWnd() override;

    // "确定": true when the window closed with a search.
    bool Confirm();

    // The choices remembered for the next opening (for the life of the process).
    static void ForgetChoices();

private:
    void TypeChanged(int index);

    std::unique_ptr<Ui::CAdvancedSearchWnd> m_ui;
    // The result options in the window's order.
    QList<QCheckBox*> m_options;
    Callback m_done;
};

}  // namespace kav::ui
