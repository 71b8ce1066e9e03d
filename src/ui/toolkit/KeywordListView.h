// The keyword list control: a table over a checkable model (the ticks, not Qt's selection, live in
// the model), a header check box for all rows, the tick gestures, quality-score star cells and
// hyperlink cells. Rows are virtual: the model answers for the visible rows only.
#pragma once

#include <QPixmap>
#include <QTableView>
#include <array>
#include <cstdint>
#include <vector>

#include "ui/toolkit/KeywordListHeader.h"

namespace kav::ui {

class CCheckableTableModel;

// The list's colours, in the order of its listcolors property.
enum ListColorRole : int { ColorHeader, ColorHeaderText, ColorRow, ColorAltRow, ColorTickedRow, ColorText, ColorGrid };

inline constexpr const char* kEmptyListText = "没有展示内容";

class CKeywordListView : public QTableView {
    Q_OBJECT
    // Seven colours, comma-separated: header background, header text, row, alternate row, ticked
    // row, text, grid. Set by the skin.
    Q_PROPERTY(QString listcolors READ ListColors WRITE SetListColors)
public:
    enum CellKind { Text, CheckBox, Qscore, Hyperlink };
    explicit CKeywordListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void SetColumnKind(int column, CellKind kind);
    CellKind ColumnKind(int column) const;
    void SetCheckColumn(int column) { m_checkColumn = column; }
    int CheckColumn() const { return m_checkColumn; }
    void SetSortable(int column, bool sortable);

    // The ticks, kept by a checkable model (none with any other model).
    CCheckableTableModel* Ticks() const { return m_ticks; }
    int RowCount() const;
    void CheckAll();
    void UncheckAll();
    bool IsChecked(int row) const;
    int CheckedCount() const;
    std::vector<int> CheckedRows() const;
    // One byte per row (1 ticked), for the page logic's counters and id lists.
    std::vector<uint8_t> Checks() const;
    // Replaces the ticks; a size that is not the row count is ignored.
    void SetChecks(const std::vector<uint8_t>& checks);
    int Anchor() const { return m_anchor; }

    QString ListColors() const { return m_colorText; }
    void SetListColors(const QString& text);
    QColor ListColor(int index) const;
    // 0/1 use the light star strip, 2/3 the dark one.
    void SetSkin(int skin);
    const QPixmap& StarStrip() const { return m_stars; }
    // The rectangle of a hyperlink cell's text.
    QRect HyperlinkTextRect(const QModelIndex& index) const;

signals:
    void checksChanged();
    void sortRequested(int column, int direction);
    void cellDoubleClicked(int column, int row, int x, int y);
    void contextMenuRequested(int row, int column, const QPoint& globalPos);
    void hyperlinkClicked(int row, int column);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The header's box follows the ticks.
    void ShowHeaderState();

    CCheckableTableModel* m_ticks = nullptr;
    int m_checkColumn = -1;
    int m_anchor = -1;
    int m_dragStart = -1;
    bool m_leftDown = false;
    std::vector<CellKind> m_kinds;
    CKeywordListHeader* m_header = nullptr;
    QString m_colorText;
    std::array<QColor, 7> m_colors;
    QPixmap m_stars;
};

}  // namespace kav::ui
