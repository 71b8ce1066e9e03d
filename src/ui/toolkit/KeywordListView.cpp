#include "ui/toolkit/KeywordListView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "ui/toolkit/CheckableTableModel.h"

namespace kav::ui {

std::array<int, 5> QscoreStars(int score) {
    std::array<int, 5> out{};
    for (int k = 1; k <= 5; ++k) {
        const int t = 2 * k - 1;
        out[k - 1] = score > t ? 0 : (score == t ? 1 : 2);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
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
        m_sortable.resize(column + 1, false);
        m_direction.resize(column + 1, 0);
    }
    m_sortable[column] = sortable;
}

void CKeywordListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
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
    std::fill(m_direction.begin(), m_direction.end(), 0);
    m_direction[col] = dir;
    setSortIndicatorShown(true);
    setSortIndicator(col, dir == SortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    emit sortClicked(col, dir);
}

// ---------------------------------------------------------------------------------------------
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
    SetListColors("#FFF3F7FB,#FF333333,#FFFFFFFF,#FFF9FBFD,#FFD6E8FA,#FF333333,#FFE3E8EE");
    SetSkin(0);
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
    if (this->model()) disconnect(this->model(), nullptr, this, nullptr);
    QTableView::setModel(model);
    m_ticks = qobject_cast<CCheckableTableModel*>(model);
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

void CKeywordListView::ShowHeaderState() {
    const int ticked = CheckedCount();
    m_header->SetCheckState(ticked == 0 ? HeaderNoneTicked
                                        : (ticked == RowCount() ? HeaderAllTicked : HeaderSomeTicked));
    viewport()->update();
}

void CKeywordListView::SetColumnKind(int column, CellKind kind) {
    if (column < 0) return;
    if (static_cast<size_t>(column) >= m_kinds.size()) m_kinds.resize(column + 1, Text);
    m_kinds[column] = kind;
    if (kind == CheckBox) m_checkColumn = column;
}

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

std::vector<uint8_t> CKeywordListView::Checks() const {
    return m_ticks ? m_ticks->Checks() : std::vector<uint8_t>(static_cast<size_t>(RowCount()), 0);
}

void CKeywordListView::SetChecks(const std::vector<uint8_t>& checks) {
    m_anchor = -1;
    if (m_ticks) m_ticks->SetChecks(checks);
}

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

void CKeywordListView::SetSkin(int skin) {
    m_stars = QPixmap(skin >= 2 ? ":/skin/img/qscore_hei_purple.png" : ":/skin/img/qscore_default.png");
    viewport()->update();
}

QRect CKeywordListView::HyperlinkTextRect(const QModelIndex& index) const {
    const QRect cell = visualRect(index);
    const QString text = index.data().toString();
    const int w = fontMetrics().horizontalAdvance(text);
    return QRect(cell.left() + 3, cell.top(), qMin(w, cell.width() - 6), cell.height());
}

void CKeywordListView::mousePressEvent(QMouseEvent* e) {
    setFocus();
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const int col = columnAt(pos.x());
    if (e->button() != Qt::LeftButton) {
        QTableView::mousePressEvent(e);
        return;
    }
    m_leftDown = true;
    m_dragStart = -1;
    if (row < 0) return;
    const auto mods = e->modifiers();
    if (m_ticks) {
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
    if (ColumnKind(col) == Hyperlink && HyperlinkTextRect(model()->index(row, col)).contains(pos))
        emit hyperlinkClicked(row, col);
}

void CKeywordListView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const QModelIndex idx = indexAt(pos);
    const bool overLink =
        idx.isValid() && ColumnKind(idx.column()) == Hyperlink && HyperlinkTextRect(idx).contains(pos);
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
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

void CKeywordListView::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const int col = columnAt(pos.x());
    if (row >= 0 && col >= 0) emit cellDoubleClicked(col, row, pos.x(), pos.y());
}

void CKeywordListView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::SelectAll)) {
        CheckAll();
        return;
    }
    QTableView::keyPressEvent(e);
}

void CKeywordListView::contextMenuEvent(QContextMenuEvent* e) {
    const int row = rowAt(e->pos().y());
    const int col = columnAt(e->pos().x());
    if (row >= 0) emit contextMenuRequested(row, col, e->globalPos());
}

void CKeywordListView::paintEvent(QPaintEvent* e) {
    if (!model() || model()->rowCount() == 0) {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), m_colors[ColorRow]);
        p.setPen(m_colors[ColorText]);
        p.drawText(viewport()->rect().adjusted(0, 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop, kEmptyListText);
        return;
    }
    QTableView::paintEvent(e);
}

// ---------------------------------------------------------------------------------------------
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
