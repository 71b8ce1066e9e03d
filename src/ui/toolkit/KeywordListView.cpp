/*
 * A QTableView for keyword lists in which ticks, not Qt's selection, mark rows. Selection and
 * editing are off, and mouse, key and header gestures go to the checkable model picked out by
 * qobject_cast in setModel. m_anchor and m_dragStart carry shift-click and drag state between
 * events. The header's box mirrors the tick count through ShowHeaderState, refreshed on reset, row
 * insertion or removal, and checksChanged. Colours come from a seven-part listcolors string that
 * also builds the style sheet, and the skin number picks the star pixmap. With any other model,
 * tick queries answer as if nothing were ticked.
 */
#include "ui/toolkit/KeywordListView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "ui/toolkit/CheckableTableModel.h"
#include "ui/toolkit/KeywordListDelegate.h"

namespace kav::ui {

// The delegate paints the cells. The fixed 26 px row height lets scrolling skip per-row measuring.
CKeywordListView::CKeywordListView(QWidget* parent) : QTableView(parent) {
    m_header = new CKeywordListHeader(this);
    setHorizontalHeader(m_header);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setWordWrap(false);
    setItemDelegate(new CKeywordListDelegate(this));
    // Virtual rows: one fixed height, no per-row header work.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(26);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setMinimumHeight(28);
    // The starting colours and star strip, used until a skin sets listcolors or calls SetSkin.
    SetListColors("#FFF3F7FB,#FF333333,#FFFFFFFF,#FFF9FBFD,#FFD6E8FA,#FF333333,#FFE3E8EE");
    SetSkin(0);
    // A header box click on an empty list does nothing. When every row is ticked it clears all;
    // when none or only some are ticked it ticks all.
    connect(m_header, &CKeywordListHeader::checkBoxClicked, this, [this] {
        if (RowCount() == 0) return;
        if (CheckedCount() == RowCount())
            UncheckAll();
        else
            CheckAll();
    });
    connect(m_header, &CKeywordListHeader::sortClicked, this, &CKeywordListView::sortRequested);
}

void CKeywordListView::setModel(QAbstractItemModel* model) {
    // Drops every connection from the old model to this view, including the ones made below, so an
    // old model can no longer drive this header.
    if (this->model()) disconnect(this->model(), nullptr, this, nullptr);
    QTableView::setModel(model);
    m_ticks = qobject_cast<CCheckableTableModel*>(model);
    // The anchor row may not exist in the new model.
    m_anchor = -1;
    if (model) {
        // A new row set forgets the shift-click anchor; the header's box follows the ticks.
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            m_anchor = -1;
            ShowHeaderState();
        });
        connect(model, &QAbstractItemModel::rowsInserted, this, &CKeywordListView::ShowHeaderState);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &CKeywordListView::ShowHeaderState);
    }
    if (m_ticks) {
        connect(m_ticks, &CCheckableTableModel::checksChanged, this, [this] {
            ShowHeaderState();
            emit checksChanged();
        });
    }
    ShowHeaderState();
}

// With 10 rows: 0 ticked shows none, 10 shows all, and 3 shows some. An empty list shows none
// because the zero test comes first. The viewport repaints so the rows redraw with the new ticks.
void CKeywordListView::ShowHeaderState() {
    const int ticked = CheckedCount();
    m_header->SetCheckState(ticked == 0 ? HeaderNoneTicked
                                        : (ticked == RowCount() ? HeaderAllTicked : HeaderSomeTicked));
    viewport()->update();
}

// m_kinds grows on demand, filled with Text, and negative columns are ignored. Marking a column
// CheckBox also makes it the check column that mouse presses use.
void CKeywordListView::SetColumnKind(int column, CellKind kind) {
    if (column < 0) return;
    if (static_cast<size_t>(column) >= m_kinds.size()) m_kinds.resize(column + 1, Text);
    m_kinds[column] = kind;
    if (kind == CheckBox) m_checkColumn = column;
}

// A column never set, or a negative one, is Text.
CKeywordListView::CellKind CKeywordListView::ColumnKind(int column) const {
    return column >= 0 && static_cast<size_t>(column) < m_kinds.size() ? m_kinds[column] : Text;
}

void CKeywordListView::SetSortable(int column, bool sortable) { m_header->SetSortable(column, sortable); }

int CKeywordListView::RowCount() const { return model() ? model()->rowCount() : 0; }

void CKeywordListView::CheckAll() {
    if (m_ticks) m_ticks->CheckAll();
}

void CKeywordListView::UncheckAll() {
    if (m_ticks) m_ticks->UncheckAll();
}

bool CKeywordListView::IsChecked(int row) const { return m_ticks && m_ticks->IsChecked(row); }

int CKeywordListView::CheckedCount() const { return m_ticks ? m_ticks->CheckedCount() : 0; }

std::vector<int> CKeywordListView::CheckedRows() const { return m_ticks ? m_ticks->CheckedRows() : std::vector<int>{}; }

// Without a checkable model this returns one zero per row, so the size still matches RowCount.
std::vector<uint8_t> CKeywordListView::Checks() const {
    return m_ticks ? m_ticks->Checks() : std::vector<uint8_t>(static_cast<size_t>(RowCount()), 0);
}

// Any ticks set from outside forget the shift-click anchor.
void CKeywordListView::SetChecks(const std::vector<uint8_t>& checks) {
    m_anchor = -1;
    if (m_ticks) m_ticks->SetChecks(checks);
}

// Needs exactly seven non-empty parts; otherwise nothing changes, not even the stored text. Each
// part drops its first character and is read as hex. Eight digits are alpha, red, green, blue from
// the top byte down; other lengths are read as RGB. Only row, grid, header and header-text colours
// go into the style sheet; the rest are read through ListColor.
void CKeywordListView::SetListColors(const QString& text) {
    const QStringList parts = text.split(',', Qt::SkipEmptyParts);
    if (parts.size() != 7) return;
    m_colorText = text;
    for (int i = 0; i < 7; ++i) {
        QString t = parts[i].trimmed().mid(1);
        uint v = t.toUInt(nullptr, 16);
        m_colors[i] = t.size() == 8 ? QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, (v >> 24) & 0xFF)
                                    : QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    setStyleSheet(QStringLiteral("QTableView{background:%1;gridline-color:%2;border:none;}"
                                 "QHeaderView::section{background:%3;color:%4;border:none;border-right:1px solid %2;"
                                 "border-bottom:1px solid %2;padding:0 4px;}")
                      .arg(m_colors[ColorRow].name(), m_colors[ColorGrid].name(), m_colors[ColorHeader].name(),
                           m_colors[ColorHeaderText].name()));
    viewport()->update();
}

QColor CKeywordListView::ListColor(int index) const { return m_colors[index]; }

// Any skin number of 2 or more picks the second pixmap.
void CKeywordListView::SetSkin(int skin) {
    m_stars = QPixmap(skin >= 2 ? ":/skin/img/qscore_hei_purple.png" : ":/skin/img/qscore_default.png");
    viewport()->update();
}

// Starts 3 px inside the cell and is as wide as the text, capped at the cell width less 3 px on
// each side. Both the press hit test and the hand cursor use this rectangle.
QRect CKeywordListView::HyperlinkTextRect(const QModelIndex& index) const {
    const QRect cell = visualRect(index);
    const QString text = index.data().toString();
    const int w = fontMetrics().horizontalAdvance(text);
    return QRect(cell.left() + 3, cell.top(), qMin(w, cell.width() - 6), cell.height());
}

void CKeywordListView::mousePressEvent(QMouseEvent* e) {
    // Taking focus on any press lets select-all reach this list.
    setFocus();
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const int col = columnAt(pos.x());
    if (e->button() != Qt::LeftButton) {
        QTableView::mousePressEvent(e);
        return;
    }
    // Set even on empty space, while the drag start is reset, so a drag begun below the last row
    // ticks nothing.
    m_leftDown = true;
    m_dragStart = -1;
    if (row < 0) return;
    const auto mods = e->modifiers();
    if (m_ticks) {
        // Shift passes the span from the anchor, or from the row itself when there is none, to
        // CheckOnly and leaves the anchor alone. Ctrl, or a press in the check column, toggles one
        // row. A plain press spans just this row and makes it both the anchor and the drag start.
        if (mods & Qt::ShiftModifier) {
            m_ticks->CheckOnly(m_anchor < 0 ? row : m_anchor, row);
        } else if ((mods & Qt::ControlModifier) || col == m_checkColumn) {
            m_ticks->Toggle(row);
        } else {
            m_ticks->CheckOnly(row, row);
            m_anchor = row;
            m_dragStart = row;
        }
    }
    // Fires after the tick gesture, and only when the press lands on the link text, not on the
    // cell's blank part. A column of -1 is Text and never matches.
    if (ColumnKind(col) == Hyperlink && HyperlinkTextRect(model()->index(row, col)).contains(pos))
        emit hyperlinkClicked(row, col);
}

void CKeywordListView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const QModelIndex idx = indexAt(pos);
    const bool overLink =
        idx.isValid() && ColumnKind(idx.column()) == Hyperlink && HyperlinkTextRect(idx).contains(pos);
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // During a left drag begun by a plain press, each move passes the span from the drag start to
    // the row under the pointer. Moving over no row leaves the ticks as they are.
    if (m_leftDown && m_dragStart >= 0 && (e->buttons() & Qt::LeftButton)) {
        const int row = rowAt(pos.y());
        if (row >= 0 && m_ticks) m_ticks->CheckOnly(m_dragStart, row);
    }
}

void CKeywordListView::mouseReleaseEvent(QMouseEvent* e) {
    m_leftDown = false;
    m_dragStart = -1;
    QTableView::mouseReleaseEvent(e);
}

// QTableView's double-click handling is not called. The signal gives column before row, then the
// pointer position.
void CKeywordListView::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const int col = columnAt(pos.x());
    if (row >= 0 && col >= 0) emit cellDoubleClicked(col, row, pos.x(), pos.y());
}

void CKeywordListView::keyPressEvent(QKeyEvent* e) {
    // Select-all ticks every row, since selection is off. Other keys go to QTableView.
    if (e->matches(QKeySequence::SelectAll)) {
        CheckAll();
        return;
    }
    QTableView::keyPressEvent(e);
}

void CKeywordListView::contextMenuEvent(QContextMenuEvent* e) {
    const int row = rowAt(e->pos().y());
    const int col = columnAt(e->pos().x());
    // Only over a row. The column is -1 when the pointer is right of the last column.
    if (row >= 0) emit contextMenuRequested(row, col, e->globalPos());
}

void CKeywordListView::paintEvent(QPaintEvent* e) {
    // With no model or no rows, the grid is replaced by the row colour and the placeholder text,
    // 20 px below the top.
    if (!model() || model()->rowCount() == 0) {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), m_colors[ColorRow]);
        p.setPen(m_colors[ColorText]);
        p.drawText(viewport()->rect().adjusted(0, 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop, kEmptyListText);
        return;
    }
    QTableView::paintEvent(e);
}

}  // namespace kav::ui
