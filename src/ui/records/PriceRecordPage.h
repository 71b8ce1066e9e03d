// The bid history page "记录": the last three days of bid changes.
#pragma once

#include "ui/main/PageBase.h"

namespace kav::ui {

class CPriceRecordPage : public CPageBase {
    Q_OBJECT
public:
    explicit CPriceRecordPage(QWidget* parent = nullptr);
};

}  // namespace kav::ui
