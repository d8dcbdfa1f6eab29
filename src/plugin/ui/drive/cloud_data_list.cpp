/*
 * Presents the window model's rows through one CloudRowModel that is shared by a QTableView
 * (report) and a QListView (icons) in a stacked layout, with one of them shown at a time. The
 * model reads each row from drive::CloudDriveModel on every data() call and keeps only the check
 * marks itself, so Reload must follow any change in the row count. The delegates are friends of
 * the list and read its refreshing_, report_ and thumbnails_ state, so SetRefreshing,
 * SetReportView and SetThumbnails change what they paint. Clicks, double clicks and context menus
 * from both views become row-based signals, and none is sent while the list is refreshing.
 */
#include "ui/drive/cloud_data_list.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>

#include "ui/drive/dialog_metrics.h"
#include "ui/drive/drive_images.h"
#include "ui/drive_model/drive_model.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/drive_strings.h"

namespace tolva::ui {

namespace {

constexpr int kColumns = 5;
// Starting widths of the report columns, in pixels, indexed like the headings: name, size, date,
// state, synchronise.
constexpr int kColumnWidths[kColumns] = {300, 100, 150, 100, 100};

// A resource that is missing still takes its slot as a null pixmap, so icon indexes stay aligned
// with `ids`; Pick then treats that slot as no icon.
std::vector<QPixmap> LoadIcons(const int* ids, std::size_t count, int size) {
    std::vector<QPixmap> icons;
    icons.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        icons.push_back(DriveIcon(ids[i], size));
    }
    return icons;
}

// Returns nullptr for a negative index, an index past the end, or a slot whose picture failed to
// load, so callers can give no decoration instead of an empty pixmap.
const QPixmap* Pick(const std::vector<QPixmap>& icons, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= icons.size() ||
        icons[static_cast<std::size_t>(index)].isNull()) {
        return nullptr;
    }
    return &icons[static_cast<std::size_t>(index)];
}

}  // namespace

// Loads 16 small icons at 16 pixels and 12 large ones at 64 pixels once, up front; data() hands
// out copies from these vectors.
CloudRowModel::CloudRowModel(const drive::CloudDriveModel& rows, QObject* parent)
    : QAbstractTableModel(parent),
      rows_(rows),
      small_(LoadIcons(drive::SmallImageIcons(), 16, 16)),
      large_(LoadIcons(drive::LargeImageIcons(), 12, 64)) {}

int CloudRowModel::rowCount(const QModelIndex& parent) const {
    // Flat table: only the invisible root has children, and the count comes live from the window
    // model.
    return parent.isValid() ? 0 : static_cast<int>(rows_.Rows().size());
}

int CloudRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant CloudRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.Rows().size()) {
        return {};
    }
    const drive::Row& row = rows_.Rows()[static_cast<std::size_t>(index.row())];
    const CloudFileInfo* record = row.record;
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            // Columns 0 to 2 are the preformatted name, size and date strings; columns 3 and 4
            // show pictures only.
            return column == 0   ? QString::fromStdString(row.name)
                   : column == 1 ? QString::fromStdString(row.size)
                   : column == 2 ? QString::fromStdString(row.date)
                                 : QVariant();
        case Qt::DecorationRole: {
            const QPixmap* icon = nullptr;
            if (column == 0) {
                // The report view uses the 16-pixel type icon and the icon view uses the 64-pixel
                // one, so toggling report_ changes column 0's picture.
                icon = Pick(report_ ? small_ : large_, row.image);
            } else if (column == 3 && record != nullptr && !record->isFolder && row.showState) {
                icon = Pick(small_, drive::StateImage(record->syncState));
            } else if (column == 4 && record != nullptr) {
                // Folders get the grey synchronise arrows and files the blue ones; rows without a
                // record get nothing.
                icon = Pick(small_, record->isFolder ? drive::images::kSmallSyncGrey
                                                     : drive::images::kSmallSyncBlue);
            }
            return icon != nullptr ? QVariant(*icon) : QVariant();
        }
        case Qt::CheckStateRole:
            // Check boxes exist only in the report view; in icon mode the role yields nothing, so
            // no box is drawn.
            if (column == 0 && report_) {
                return IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
            }
            return {};
        case Qt::ToolTipRole:
            return record != nullptr ? UiText(drive::HoverTip(*record)) : QVariant();
        case Qt::TextAlignmentRole:
            return column == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                               : QVariant(Qt::AlignCenter);
        default:
            return {};
    }
}

QVariant CloudRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return Qt::AlignCenter;
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    static constexpr const drive::DriveString* kHeadings[kColumns] = {
        &drive::kColumnName, &drive::kColumnSize, &drive::kColumnDate, &drive::kColumnState,
        &drive::kColumnSync};
    // The heading text is looked up on each call; section has already been checked to lie in 0..4.
    return QString::fromStdString(drive::Text(*kHeadings[section]));
}

Qt::ItemFlags CloudRowModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Only the name column of the report view can be checked; this matches the CheckStateRole
    // answer in data().
    if (index.column() == 0 && report_) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

const drive::Row* CloudRowModel::RowAt(int row) const {
    const auto& rows = rows_.Rows();
    return row >= 0 && static_cast<std::size_t>(row) < rows.size()
               ? &rows[static_cast<std::size_t>(row)]
               : nullptr;
}

bool CloudRowModel::IsChecked(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < checked_.size() &&
           checked_[static_cast<std::size_t>(row)];
}

// Toggles the stored mark. The passed value is not read, so the new state is always the opposite
// of the row's current one. Rows past checked_ (present in the window model but not yet seen by
// Reload) are refused.
bool CloudRowModel::setData(const QModelIndex& index, const QVariant& /*value*/, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0 ||
        static_cast<std::size_t>(index.row()) >= checked_.size()) {
        return false;
    }
    const auto row = static_cast<std::size_t>(index.row());
    const bool now = !checked_[row];
    const CloudFileInfo* record = rows_.Rows()[row].record;
    if (record != nullptr && record->parentId == -1) {
        // The row that stands for all of them sets every row as it turns itself.
        std::fill(checked_.begin(), checked_.end(), now);
        // The whole check column is announced in one signal, rows 0 to last; checked_ is non-empty
        // here, so the range is valid.
        emit dataChanged(this->index(0, 0), this->index(rowCount() - 1, 0), {role});
    } else {
        checked_[row] = now;
        emit dataChanged(index, index, {role});
    }
    return true;
}

// The reset brackets the resize of checked_, so views never ask for a row the marks vector lacks.
// Every mark is cleared.
void CloudRowModel::Reload() {
    beginResetModel();
    checked_.assign(rows_.Rows().size(), false);
    endResetModel();
}

void CloudRowModel::RowChanged(int row) {
    if (row >= 0 && row < rowCount()) {
        // Announces all five columns, because name, size, date, state picture and tip can all
        // change together.
        emit dataChanged(index(row, 0), index(row, kColumns - 1));
    }
}

// A reset rather than dataChanged, since flags, check state and the column-0 icon size all depend
// on report_.
void CloudRowModel::SetReportView(bool report) {
    if (report_ != report) {
        beginResetModel();
        report_ = report;
        endResetModel();
    }
}

// A row's tip names its file, which the service or the user named: shown as the text it is, never
// read as markup (a tooltip takes any text that looks like HTML for HTML).
class PlainTipDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Tool-tip events are handled here; any other help event goes to the base class.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event == nullptr || event->type() != QEvent::ToolTip || view == nullptr) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        const QString tip = index.data(Qt::ToolTipRole).toString();
        // An empty tip hides any tip still shown, and returning false lets the view deal with the
        // event.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
            return false;
        }
        QToolTip::showText(
            event->globalPos(),
            Qt::convertFromPlainText(WrappedTip(tip.toStdString()), Qt::WhiteSpacePre), view);
        return true;
    }
};

// Report rows: the state and synchronise pictures centred in their columns; nothing at all
// while the list is refilled.
class ReportDelegate final : public PlainTipDelegate {
public:
    explicit ReportDelegate(CKtCloudDataList& list) : PlainTipDelegate(&list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // During a refresh the report cells stay blank: not even the selection background is
        // drawn.
        if (list_.refreshing_) {
            return;
        }
        // Name, size and date columns use the standard drawing, including the check box and the
        // small icon.
        if (index.column() < 3) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QVariant picture = index.data(Qt::DecorationRole);
        cell.icon = QIcon();
        // The picture is taken out of the option, so the style draws only background, selection
        // and grid; the picture is then drawn by hand.
        cell.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        if (picture.canConvert<QPixmap>()) {
            const QPixmap pixmap = picture.value<QPixmap>();
            // Centred horizontally and 5 pixels below the cell's top. For example, a 100-pixel
            // column and a 16-pixel picture give x + 42.
            painter->drawPixmap(option.rect.x() + (option.rect.width() - pixmap.width()) / 2,
                                option.rect.y() + 5, pixmap);
        }
    }

private:
    CKtCloudDataList& list_;
};

// Icon view items: the thumbnail or the large picture, the label below it and the state dot.
class IconDelegate final : public PlainTipDelegate {
public:
    explicit IconDelegate(CKtCloudDataList& list) : PlainTipDelegate(&list), list_(list) {}

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& /*index*/) const override {
        // Uniform cells 104 pixels wide, tall enough for the 64-pixel picture, 8 pixels of gaps
        // and two text lines; a 12-pixel font height gives 96.
        return {104, 64 + 8 + 2 * option.fontMetrics.height()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // In report mode this delegate is never the one shown, and during a refresh the standard
        // drawing is used.
        if (list_.refreshing_ || list_.report_) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QRect area = option.rect;
        // The picture box is 64 × 64, centred across the cell and 2 pixels below its top edge.
        const QRect icon(area.x() + (area.width() - 64) / 2, area.y() + 2, 64, 64);
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const bool focus = (option.state & QStyle::State_HasFocus) != 0;
        // Selection colours follow the icon view's focus, not the cell state, so an unfocused view
        // shows a muted selection.
        const bool active = list_.icons_->hasFocus();

        const drive::Row* row = list_.model_.RowAt(index.row());
        const CloudFileInfo* record = row != nullptr ? row->record : nullptr;
        bool drawn = false;
        // Thumbnails are looked up by the record's refid and used only for files; an entry that is
        // missing or null falls back to the type icon.
        if (record != nullptr && !record->isFolder && list_.thumbnails_ != nullptr) {
            const auto it = list_.thumbnails_->find(record->refid);
            if (it != list_.thumbnails_->end() && !it->second.isNull()) {
                const int size = list_.thumbnailSize_;
                // Drawn as a thumbnailSize_ square, centred across the box and flush with its top.
                painter->drawPixmap(icon.x() + (icon.width() - size) / 2, icon.y(), size, size,
                                    it->second);
                drawn = true;
            }
        }
        if (!drawn) {
            const QVariant picture = index.data(Qt::DecorationRole);
            if (picture.canConvert<QPixmap>()) {
                const QPixmap pixmap = picture.value<QPixmap>();
                QPixmap shown = pixmap;
                if (selected && active) {
                    QStyleOption style;
                    style.initFrom(list_.icons_);
                    // While the focused view has this item selected, the style's selected-mode
                    // version of the icon is drawn; the offset still uses the original width.
                    shown = list_.style()->generatedIconPixmap(QIcon::Selected, pixmap, &style);
                }
                painter->drawPixmap(icon.x() + (icon.width() - pixmap.width()) / 2, icon.y(),
                                    shown);
            }
        }

        // The label fills the rest of the cell, starting 4 pixels below the picture box.
        const QRect label(area.x(), icon.bottom() + 4, area.width(),
                          area.bottom() - icon.bottom() - 4);
        const QPalette& palette = option.palette;
        // Selected in a focused view: highlight colour. Selected in an unfocused view: button
        // colour. Not selected: base colour.
        const QColor background = selected ? (active ? palette.color(QPalette::Highlight)
                                                     : palette.color(QPalette::Button))
                                           : palette.color(QPalette::Base);
        const QColor text = selected && active ? palette.color(QPalette::HighlightedText)
                                               : palette.color(QPalette::ButtonText);
        const QString name = index.data(Qt::DisplayRole).toString();
        // The name is cut in the middle to fit the label less 3 pixels of margin on each side, so
        // both the start and the extension remain visible.
        const QString elided =
            option.fontMetrics.elidedText(name, Qt::ElideMiddle, label.width() - 6);
        const QRect textBox = option.fontMetrics.boundingRect(
            label.adjusted(3, 0, -3, 0), Qt::AlignHCenter | Qt::AlignTop, elided);
        // Only the text's own bounding box is filled, widened by 2 pixels on each side and 1
        // below, not the whole label strip.
        painter->fillRect(textBox.adjusted(-2, 0, 2, 1), background);
        painter->setPen(text);
        painter->drawText(label.adjusted(3, 0, -3, 0), Qt::AlignHCenter | Qt::AlignTop, elided);
        // The focus frame uses that same widened text box.
        if (focus && active) {
            QStyleOptionFocusRect rectOption;
            rectOption.rect = textBox.adjusted(-2, 0, 2, 1);
            rectOption.palette = palette;
            list_.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &rectOption, painter,
                                         list_.icons_);
        }

        // The state column's picture (none for folders and states without one).
        const QVariant dot =
            list_.model_.data(list_.model_.index(index.row(), 3), Qt::DecorationRole);
        if (dot.canConvert<QPixmap>()) {
            // The state dot sits at the picture box's lower right, 24 pixels in from the right
            // edge and 16 up from the bottom; for a box at x 20 it is drawn at x 60.
            painter->drawPixmap(icon.right() + 1 - 24, icon.bottom() + 1 - 16,
                                dot.value<QPixmap>());
        }
    }

private:
    CKtCloudDataList& list_;
};

CKtCloudDataList::CKtCloudDataList(const drive::CloudDriveModel& rows, QWidget* parent)
    : QWidget(parent), model_(rows, this) {
    // The table is added first and the icon view second; SetReportView switches between them by
    // widget, not by index.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    table_ = new QTableView(this);
    table_->setModel(&model_);
    // Each delegate is parented to this list, so the list owns it and the reference it holds
    // remains valid.
    table_->setItemDelegate(new ReportDelegate(*this));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows are selected whole, so a selected row has one index per column; SelectedRows keeps only
    // column 0.
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed 26-pixel rows until SetItemHeight changes them; the user cannot resize rows.
    table_->verticalHeader()->setDefaultSectionSize(26);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    for (int column = 0; column < kColumns; ++column) {
        table_->setColumnWidth(column, kColumnWidths[column]);
    }
    table_->setContextMenuPolicy(Qt::CustomContextMenu);

    icons_ = new QListView(this);
    icons_->setModel(&model_);
    icons_->setItemDelegate(new IconDelegate(*this));
    icons_->setViewMode(QListView::IconMode);
    icons_->setMovement(QListView::Static);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setFlow(QListView::LeftToRight);
    icons_->setWrapping(true);
    // Uniform sizes let the view use the first item's size hint for every item, which the
    // delegate's fixed hint allows.
    icons_->setUniformItemSizes(true);
    icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    icons_->setSpacing(4);
    icons_->setContextMenuPolicy(Qt::CustomContextMenu);

    stack_->addWidget(table_);
    stack_->addWidget(icons_);

    // The two views send the same signals, so the window does not need to know which one is shown.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(table_), static_cast<QAbstractItemView*>(icons_)}) {
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            if (!refreshing_ && index.isValid()) {
                emit RowActivated(index.row());
            }
        });
        connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
            if (!refreshing_ && index.isValid()) {
                emit RowClicked(index.row(), index.column());
            }
        });
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            if (!refreshing_) {
                // A right click on empty space yields an invalid index, so the row is sent as -1
                // together with the global position.
                emit ContextMenuAt(view->indexAt(at).row(), view->viewport()->mapToGlobal(at));
            }
        });
    }
}

void CKtCloudDataList::SetReportView(bool report) {
    // The list's own flag is what the icon delegate and SelectedRows read; the model keeps a
    // separate flag for its data and flags.
    report_ = report;
    model_.SetReportView(report);
    stack_->setCurrentWidget(report ? static_cast<QWidget*>(table_) : icons_);
}

void CKtCloudDataList::SetRefreshing(bool refreshing) {
    refreshing_ = refreshing;
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(table_), static_cast<QAbstractItemView*>(icons_)}) {
        // Clicks pass through the viewports while refreshing, and update() makes the delegates
        // repaint in their refreshing mode.
        view->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, refreshing);
        view->viewport()->update();
    }
}

void CKtCloudDataList::SetThumbnails(const ThumbnailMap* thumbnails, int size) {
    // Only the pointer is kept, so the map must live as long as it is set, or be replaced by
    // nullptr. Nothing is repainted here; Repaint() redraws both views.
    thumbnails_ = thumbnails;
    thumbnailSize_ = size;
}

void CKtCloudDataList::SetItemHeight(int height) {
    // Affects only the report rows; icon cells take their height from the delegate.
    table_->verticalHeader()->setDefaultSectionSize(height);
}

void CKtCloudDataList::ResetContents() {
    model_.Reload();
}

void CKtCloudDataList::RowChanged(int row) {
    model_.RowChanged(row);
}

void CKtCloudDataList::Repaint() {
    table_->viewport()->update();
    icons_->viewport()->update();
}

std::vector<int> CKtCloudDataList::SelectedRows() const {
    // Selections are separate per view, so the result reflects only the view currently shown.
    const QAbstractItemView* view =
        report_ ? static_cast<QAbstractItemView*>(table_) : static_cast<QAbstractItemView*>(icons_);
    std::vector<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
        if (index.column() == 0) {
            rows.push_back(index.row());
        }
    }
    // Returned in ascending row order, whatever order the user selected them in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace tolva::ui
