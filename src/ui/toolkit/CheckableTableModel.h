// A table model whose rows can be ticked: one byte per row, Qt::CheckStateRole on the check column,
// and the list's tick gestures as whole operations (one checksChanged each). The keyword list view
// draws and changes the ticks only through this.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

namespace kav::ui {

class CCheckableTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CCheckableTableModel(QObject* parent = nullptr);

    // The column whose cells answer Qt::CheckStateRole (-1: none).
    void SetCheckColumn(int column) { m_checkColumn = column; }
    int CheckColumn() const { return m_checkColumn; }

    bool IsChecked(int row) const {
        return row >= 0 && static_cast<size_t>(row) < m_ticks.size() && m_ticks[static_cast<size_t>(row)] != 0;
    }
    int CheckedCount() const { return m_checked; }
    std::vector<int> CheckedRows() const;
    // One byte per row (1 ticked).
    const std::vector<uint8_t>& Checks() const { return m_ticks; }
    // Replaces the ticks; a size that is not the row count is ignored.
    void SetChecks(const std::vector<uint8_t>& checks);
    void CheckAll();
    void UncheckAll();
    // Only rows FROM..TO (either order) ticked.
    void CheckOnly(int from, int to);
    void Toggle(int row);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void checksChanged();

protected:
    // For data(): the check state of INDEX (invalid outside the check column).
    QVariant CheckStateData(const QModelIndex& index) const;
    // Ticks the rows of the reset under way keep; without it a reset unticks every row.
    void StageTicks(std::vector<uint8_t> ticks);

private:
    void Changed(int first, int last);
    void Fit();
    void Recount();

    std::vector<uint8_t> m_ticks;
    int m_checked = 0;
    int m_checkColumn = -1;
    std::vector<uint8_t> m_staged;
    bool m_haveStaged = false;
};

}  // namespace kav::ui
