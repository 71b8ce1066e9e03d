/*
 * Paints every cell of the keyword list itself. The row background comes from the list's colours,
 * the cell is drawn by its column kind, and a grid line closes each row's bottom edge. Quality
 * scores become five stars cut from the list's star strip, followed by the score text.
 */
#include "ui/toolkit/KeywordListDelegate.h"

#include <QPainter>
#include <QStyleOption>

#include "ui/toolkit/KeywordListView.h"

namespace kav::ui {

std::array<int, 5> QscoreStars(int score) {
    std::array<int, 5> out{};
    for (int k = 1; k <= 5; ++k) {
        // Score 5 gives full, full, half, empty, empty; score 6 gives three full stars and two
        // empty.
        const int t = 2 * k - 1;
        out[k - 1] = score > t ? 0 : (score == t ? 1 : 2);
    }
    return out;
}

CKeywordListDelegate::CKeywordListDelegate(CKeywordListView* list) : QStyledItemDelegate(list), m_list(list) {}

void CKeywordListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.row();
    const QRect r = option.rect;
    QColor bk = m_list->IsChecked(row) ? m_list->ListColor(ColorTickedRow)
                                       : (row % 2 ? m_list->ListColor(ColorAltRow) : m_list->ListColor(ColorRow));
    p->fillRect(r, bk);
    p->setPen(m_list->ListColor(ColorText));
    const QString text = index.data().toString();
    switch (m_list->ColumnKind(index.column())) {
        case CKeywordListView::CheckBox: {
            QStyleOptionButton opt;
            const int side = 14;
            opt.rect = QRect(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
            opt.state = QStyle::State_Enabled | (m_list->IsChecked(row) ? QStyle::State_On : QStyle::State_Off);
            m_list->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, p, m_list);
            break;
        }
        case CKeywordListView::Qscore: {
            const QPixmap& strip = m_list->StarStrip();
            const int h = strip.height();
            int x = r.left() + 2;
            const int y = r.top() + (r.height() - h) / 2;
            // The strip holds square frames side by side, full, half and empty, each as wide as
            // the strip is high. An empty strip skips the stars, and the text starts near the
            // cell's left.
            if (h > 0) {
                for (int state : QscoreStars(text.toInt())) {
                    p->drawPixmap(QRect(x, y, h, h), strip, QRect(state * h, 0, h, h));
                    x += h;
                }
            }
            p->drawText(QRect(x + 4, r.top(), r.right() - x - 4, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
            break;
        }
        case CKeywordListView::Hyperlink: {
            QFont f = option.font;
            f.setUnderline(true);
            p->save();
            p->setFont(f);
            p->setPen(QColor(0x1E, 0x6F, 0xD9));
            p->drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        option.fontMetrics.elidedText(text, Qt::ElideRight, r.width() - 6));
            p->restore();
            break;
        }
        default: {
            // Uses the model's alignment when it gives one; the text is elided to the cell less
            // its 4-pixel margins.
            const int align = index.data(Qt::TextAlignmentRole).isValid() ? index.data(Qt::TextAlignmentRole).toInt()
                                                                          : int(Qt::AlignVCenter | Qt::AlignLeft);
            p->drawText(r.adjusted(4, 0, -4, 0), align,
                        option.fontMetrics.elidedText(text, Qt::ElideRight, r.width() - 8));
        }
    }
    p->setPen(m_list->ListColor(ColorGrid));
    p->drawLine(r.bottomLeft(), r.bottomRight());
}

}  // namespace kav::ui
