// The turning mark of the busy box.
#pragma once

#include <QTimer>
#include <QWidget>

namespace kav::ui {

class CBusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit CBusySpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer m_turnTimer;
    int m_step = 0;
};

}  // namespace kav::ui
