// The bid history page "记录": the last three days of bid changes, sorted, searched and refreshed
// every minute while a bidding run is in progress.
#pragma once

#include <QTimer>
#include <memory>
#include "ui/toolkit/CheckableTableModel.h"

#include "records/BidRecords.h"
#include "ui/main/PageBase.h"

namespace Ui {
class CPriceRecordPage;
}

namespace kav::ui {

class CKeywordListView;

// The list's model over the history logic: one virtual row per loaded record.
class CHistoryModel : public CCheckableTableModel {
    Q_OBJECT
public:
    explicit CHistoryModel(CPricingHistoryLogic& logic, QObject* parent = nullptr);
    // The logic has loaded new rows.
    void Reset();
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    CPricingHistoryLogic& m_logic;
    std::vector<STRUCT_TCHISTORY_ROW> m_rows;  // copy of the last load, read by the view
};

class CPriceRecordPage : public CPageBase {
    Q_OBJECT
public:
    explicit CPriceRecordPage(QWidget* parent = nullptr);
    ~CPriceRecordPage() override;

    void AccountStarted(const QString& account) override;
    void ApplyPageSkin(int skin) override;
    // Loads the list, and starts the refresh timer when a bidding run is in progress.
    void PageShown() override;

    // Reloads with the current sort and search (skipped while no account is started).
    void Reload();
    // A header click: COLUMN of the list, DIRECTION 1 descending, 2 ascending.
    void Sort(int column, int direction);
    // "查找" with the box's text.
    void Search();
    // "导出记录": the export flow over the loaded rows.
    void Export();

    CPricingHistoryLogic& Logic() { return m_logic; }
    CKeywordListView* List() const;
    QTimer& RefreshTimer() { return m_refresh; }
    // Tests shorten the minute.
    void SetRefreshInterval(int ms) { m_refresh.setInterval(ms); }

protected:
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void ShowRows();
    std::unique_ptr<Ui::CPriceRecordPage> m_ui;
    CPricingHistoryLogic m_logic;
    CHistoryModel* m_model = nullptr;
    QTimer m_refresh;
    QString m_account;
};

// True while the smart bidding engine has a run in progress (running or paused).
bool BiddingRunInProgress();

}  // namespace kav::ui
