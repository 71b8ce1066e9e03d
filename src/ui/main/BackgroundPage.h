// The page "点睛": the ads platform's own web pages.
#pragma once

#include "ui/main/PageBase.h"

namespace kav::ui {

class CBackgroundPage : public CPageBase {
    Q_OBJECT
public:
    explicit CBackgroundPage(QWidget* parent = nullptr);
};

}  // namespace kav::ui
