/*
 * Runs a horizontal header with a tri-state check box in the first section and its own sort
 * clicks. A press on the box emits checkBoxClicked and never reaches the base class. A release on
 * the section that was pressed flips that column's direction, clears every other column's and
 * emits sortClicked once the indicator is set.
 */
#include "ui/toolkit/KeywordListHeader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace kav::ui {

CKeywordListHeader::CKeywordListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignCenter);
}

void CKeywordListHeader::SetCheckState(int state) {
    if (state == m_state) return;
    m_state = state;
    viewport()->update();
}

QRect CKeywordListHeader::CheckBoxRect() const {
    const int x = sectionViewportPosition(logicalIndex(0) >= 0 ? 0 : 0);
    const int side = qMin(height() - 12, 14);
    return QRect(x + 6, (height() - side) / 2, side, side);
}

void CKeywordListHeader::SetSortable(int column, bool sortable) {
    if (column < 0) return;
    if (static_cast<size_t>(column) >= m_sortable.size()) {
        // Columns between the old size and COLUMN start unsortable, with no direction.
        m_sortable.resize(column + 1, false);
        m_direction.resize(column + 1, 0);
    }
    m_sortable[column] = sortable;
}

void CKeywordListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    // The base paint is bracketed by save and restore, so the check box is drawn with the painter
    // state it was handed.
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex == 0 && m_checkBox) {
        QStyleOptionButton opt;
        opt.rect = CheckBoxRect();
        opt.state = QStyle::State_Enabled | (m_state == HeaderAllTicked    ? QStyle::State_On
                                             : m_state == HeaderSomeTicked ? QStyle::State_NoChange
                                                                           : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, painter, this);
    }
}

void CKeywordListHeader::mousePressEvent(QMouseEvent* e) {
    // Remembered so the release can tell a click from a drag across sections; -2 marks a press on
    // the check box, which no section index matches.
    m_pressed = logicalIndexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && m_checkBox && CheckBoxRect().contains(e->position().toPoint())) {
        m_pressed = -2;
        emit checkBoxClicked();
        return;
    }
    QHeaderView::mousePressEvent(e);
}

void CKeywordListHeader::mouseReleaseEvent(QMouseEvent* e) {
    const int col = logicalIndexAt(e->position().toPoint());
    const bool click = e->button() == Qt::LeftButton && col >= 0 && col == m_pressed;
    m_pressed = -1;
    QHeaderView::mouseReleaseEvent(e);
    if (!click || static_cast<size_t>(col) >= m_sortable.size() || !m_sortable[col]) return;
    // First click sorts descending, then it alternates.
    const int dir = m_direction[col] == SortDescending ? SortAscending : SortDescending;
    // Only one column keeps a direction, so leaving a column and clicking it again starts over
    // with descending.
    std::fill(m_direction.begin(), m_direction.end(), 0);
    m_direction[col] = dir;
    setSortIndicatorShown(true);
    setSortIndicator(col, dir == SortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    emit sortClicked(col, dir);
}

}  // namespace kav::ui
