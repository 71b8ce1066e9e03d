// The report page "统计": today's figures, the account facts, the trend and invalid-click charts and the top keywords.
#pragma once

#include "ui/main/PageBase.h"

namespace kav::ui {

class CAccountInfoPage : public CPageBase {
    Q_OBJECT
public:
    explicit CAccountInfoPage(QWidget* parent = nullptr);
};

}  // namespace kav::ui
