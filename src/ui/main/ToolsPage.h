// The page "应用": the maker's other products.
#pragma once

#include "ui/main/PageBase.h"

namespace kav::ui {

class CToolsPage : public CPageBase {
    Q_OBJECT
public:
    explicit CToolsPage(QWidget* parent = nullptr);
};

}  // namespace kav::ui
