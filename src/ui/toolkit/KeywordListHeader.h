// The keyword list's header: sortable columns (descending first) and a check box for all rows in
// the first column's header.
#pragma once

#include <QHeaderView>
#include <vector>

namespace kav::ui {

// A header click's order: the first click on a column sorts descending, the next ascending.
enum SortDirection : int { SortDescending = 1, SortAscending = 2 };
// The header's check box: no row ticked, every row, some.
enum HeaderCheck : int { HeaderNoneTicked = 0, HeaderAllTicked = 1, HeaderSomeTicked = 2 };

class CKeywordListHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CKeywordListHeader(QWidget* parent = nullptr);
    // A HeaderCheck.
    void SetCheckState(int state);
    int CheckState() const { return m_state; }
    void SetCheckBoxShown(bool shown) { m_checkBox = shown; }
    // The check box's rectangle in the first column's header.
    QRect CheckBoxRect() const;
    void SetSortable(int column, bool sortable);

signals:
    void checkBoxClicked();
    // A SortDirection, as the header shows it after the click.
    void sortClicked(int column, int direction);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int m_state = 0;
    bool m_checkBox = true;
    std::vector<bool> m_sortable;
    std::vector<int> m_direction;
    int m_pressed = -1;
};

}  // namespace kav::ui
