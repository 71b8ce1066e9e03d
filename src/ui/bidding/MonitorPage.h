// The monitor page "监控": the monitored keywords and the monitoring commands.
#pragma once

#include "ui/main/PageBase.h"

namespace kav::ui {

class CMonitorPage : public CPageBase {
    Q_OBJECT
public:
    explicit CMonitorPage(QWidget* parent = nullptr);
};

}  // namespace kav::ui
