/*
 * Builds a menu whose actions, when triggered, queue RUN on the menu's parent instead of calling
 * it at once, so the command runs after the menu has closed.
 */
#include "ui/toolkit/CommandMenu.h"

#include <QMenu>
#include <QPointer>

namespace kav::ui {

QMenu* BuildCommandMenu(QWidget* parent, const QString& objectName, const std::vector<CommandMenuItem>& items,
                        std::function<void(const QString& name)> run) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(objectName);
    for (const CommandMenuItem& it : items) {
        if (!it.name) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromUtf8(it.text));
        a->setObjectName(it.name);
        const QString name = it.name;
        QObject::connect(a, &QAction::triggered, menu, [menu, name, run] {
            // The queued call is skipped when the menu has been deleted by the time it runs.
            QPointer<QMenu> alive(menu);
            QMetaObject::invokeMethod(
                menu->parent(),
                [alive, name, run] {
                    if (alive) run(name);
                },
                Qt::QueuedConnection);
        });
    }
    return menu;
}

}  // namespace kav::ui
