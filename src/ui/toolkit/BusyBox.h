// The busy box: "请稍等" with a turning mark while a piece of work runs off the UI thread. It
// cannot be closed before the work has ended (Esc, the close button and close requests wait for
// it), so its caller always learns the work's real outcome, and only once the work has ended.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CBusyBox;
}

namespace kav::ui {

class CBusyBox : public CWindowBase {
    Q_OBJECT
public:
    CBusyBox(QWidget* owner, const QString& text, const QString& caption = kCaptionTip);
    ~CBusyBox() override;

    // Shows the box modally, starts WORK after the start delay and closes when WORK has ended.
    // True when WORK ran to its end; false only when the box's event loop was ended from outside
    // (the application quits) first: then nothing of WORK's outcome may be read.
    bool Exec(std::function<void()> work);

    // Runs WORK under a busy box over OWNER. Void work: true once it has ended. Work with a
    // result: the result, or nothing when the box was ended from outside first.
    template <class Work>
    static auto Run(QWidget* owner, const QString& text, Work work, const QString& caption = kCaptionTip) {
        using Result = std::invoke_result_t<Work&>;
        CBusyBox box(owner, text, caption);
        box.CenterOver(owner);
        if constexpr (std::is_void_v<Result>) {
            return box.Exec(std::move(work));
        } else {
            // Written by the worker, read here only after the work has ended.
            auto slot = std::make_shared<std::optional<Result>>();
            std::optional<Result> out;
            if (box.Exec([slot, work]() mutable { slot->emplace(work()); })) out = std::move(*slot);
            return out;
        }
    }

    // The box shows for this long before the work starts (1000 ms).
    void SetStartDelay(int ms) { m_delayMs = ms; }
    // True from the start of Exec until the work has ended.
    bool Working() const { return m_working; }
    void ApplySkin() override;

    // A hook for tests: called with every busy box as it opens (null: none).
    static void SetOpenHook(std::function<void(CBusyBox*)> hook);

protected:
    void done(int result) override;

private:
    std::unique_ptr<Ui::CBusyBox> m_ui;
    int m_delayMs = 1000;
    bool m_working = false;
    bool m_ended = false;
};

}  // namespace kav::ui
