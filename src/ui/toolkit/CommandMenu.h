// The keyword pages' menus: one action per command, named as the command, each run once the menu
// has closed (so that a command's own box does not open over the menu).
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QMenu;
class QWidget;

namespace kav::ui {

struct CommandMenuItem {
    const char* name;  // nullptr: a separator
    const char* text;
};

// A menu named OBJECT_NAME under PARENT with ITEMS; RUN gets the name of the chosen item.
QMenu* BuildCommandMenu(QWidget* parent, const QString& objectName, const std::vector<CommandMenuItem>& items,
                        std::function<void(const QString& name)> run);

}  // namespace kav::ui
