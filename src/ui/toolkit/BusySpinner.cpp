/*
 * Draws twelve spokes in the palette's highlight colour and turns them one step every 80 ms, only
 * while the widget is shown.
 */
#include "ui/toolkit/BusySpinner.h"

#include <QPainter>

namespace kav::ui {

CBusySpinner::CBusySpinner(QWidget* parent) : QWidget(parent) {
    m_turnTimer.setInterval(80);
    connect(&m_turnTimer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void CBusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal r = qMin(width(), height()) / 2.0;
    QColor c = palette().color(QPalette::Highlight);
    for (int i = 0; i < 12; ++i) {
        // With m_step 3, spoke 2 gets (2+9)%12 = 11 and alpha 1.0, while spoke 3 gets 0 and alpha
        // 0.15, so the brightest spoke moves on as m_step grows.
        c.setAlphaF(0.15 + 0.85 * ((i + 12 - m_step) % 12) / 11.0);
        p.setPen(QPen(c, r / 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.85));
        p.rotate(30);
    }
}

void CBusySpinner::showEvent(QShowEvent*) { m_turnTimer.start(); }
void CBusySpinner::hideEvent(QHideEvent*) { m_turnTimer.stop(); }

}  // namespace kav::ui
