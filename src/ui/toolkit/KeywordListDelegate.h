// The keyword list's cells: ticked and alternate row colours, quality-score stars and hyperlinks.
#pragma once

#include <QStyledItemDelegate>
#include <array>

namespace kav::ui {

class CKeywordListView;

// Star k (1..5) of a quality score: 0 full, 1 half, 2 empty (threshold 2k-1).
std::array<int, 5> QscoreStars(int score);

class CKeywordListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CKeywordListDelegate(CKeywordListView* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CKeywordListView* m_list;
};

}  // namespace kav::ui
