#pragma once
// The list of the cloud drive window: one table model over the window model's rows, shown as a
// report (check boxes, type icon, size, date, state dot, synchronise arrows) or as icons (64-pixel
// type icons or picture thumbnails with a state dot). Rows are read on demand, so ten thousand of
// them cost what the visible ones cost.
#include <cstdint>
#include <map>
#include <vector>

#include <QAbstractTableModel>
#include <QPixmap>
#include <QWidget>

class QListView;
class QStackedLayout;
class QTableView;

namespace tolva::drive {
class CloudDriveModel;
struct Row;
}  // namespace tolva::drive

namespace tolva::ui {

// Content id -> thumbnail picture, owned by the window.
using ThumbnailMap = std::map<std::int32_t, QPixmap>;

class CloudRowModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CloudRowModel(const drive::CloudDriveModel& rows, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // All rows are new (checks cleared).
    void Reload();
    void RowChanged(int row);
    void SetReportView(bool report);
    [[nodiscard]] bool IsChecked(int row) const;
    [[nodiscard]] const drive::Row* RowAt(int row) const;

private:
    const drive::CloudDriveModel& rows_;
    std::vector<QPixmap> small_;
    std::vector<QPixmap> large_;
    std::vector<bool> checked_;
    bool report_ = true;
};

class CKtCloudDataList final : public QWidget {
    Q_OBJECT
public:
    explicit CKtCloudDataList(const drive::CloudDriveModel& rows, QWidget* parent = nullptr);

    void SetReportView(bool report);
    [[nodiscard]] bool IsReportView() const { return report_; }
    // While set, the list draws nothing of its own and ignores clicks.
    void SetRefreshing(bool refreshing);
    [[nodiscard]] bool IsRefreshing() const { return refreshing_; }
    void SetThumbnails(const ThumbnailMap* thumbnails, int size);
    void SetItemHeight(int height);
    void ResetContents();
    void RowChanged(int row);
    void Repaint();

    [[nodiscard]] CloudRowModel& Model() { return model_; }
    [[nodiscard]] QTableView* ReportView() const { return table_; }
    [[nodiscard]] QListView* IconView() const { return icons_; }
    // The rows selected in the view shown.
    [[nodiscard]] std::vector<int> SelectedRows() const;

signals:
    void RowActivated(int row);
    void RowClicked(int row, int column);
    void ContextMenuAt(int row, const QPoint& globalPos);

private:
    friend class ReportDelegate;
    friend class IconDelegate;

    CloudRowModel model_;
    QStackedLayout* stack_ = nullptr;
    QTableView* table_ = nullptr;
    QListView* icons_ = nullptr;
    const ThumbnailMap* thumbnails_ = nullptr;
    int thumbnailSize_ = 16;
    bool report_ = true;
    bool refreshing_ = false;
};

}  // namespace tolva::ui
