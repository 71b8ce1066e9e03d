// Client-wide notices between pages and windows that do not own each other.
#pragma once

#include <QObject>

namespace kav::ui {

class CUiEvents : public QObject {
    Q_OBJECT
public:
    static CUiEvents& Instance() {
        static CUiEvents events;
        return events;
    }

signals:
    // The account's structure changed on disk (a download ended, strategies restored): trees and
    // lists load again.
    void accountDataChanged();
    // Strategies or monitoring membership of keywords changed: the keyword lists load again.
    void keywordsChanged();
    // Keyword tags were set, removed or renamed: the tag tree loads again.
    void wordTagsChanged();
};

}  // namespace kav::ui
