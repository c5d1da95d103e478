/*
 * Presents a TEventArray as a three-column Qt table, with the newest record in row 0. data checks
 * the index and role, then asks Decoded, which looks in a 256-slot cache keyed by row modulo 256.
 * Only on a miss does it decode the record's date, category and message into QStrings. SetEvents
 * and Clear reset the model around replacing the records and emptying the cache, so no slot keeps
 * texts of the old records.
 */
#include "log/viewer/LogViewModel.h"

#include "log/viewer/LogViewText.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

namespace {

const QString& HeaderText(int column)
{
    // The header texts are converted once, on the first call; headerData has already checked the
    // column.
    static const std::array<QString, TEventLogModel::ColumnCount> texts{
        cp932::ToQString(cp932::Text("日時")),
        cp932::ToQString(cp932::Text("カテゴリー")),
        cp932::ToQString(cp932::Text("メッセージ")),
    };
    return texts[static_cast<std::size_t>(column)];
}

QString ShortStringText(const ShortString& text)
{
    return cp932::ToQString(std::string_view(reinterpret_cast<const char*>(text.bytes + 1), text.Length()));
}

}  // namespace

TEventLogModel::TEventLogModel(QObject* parent) : QAbstractTableModel(parent) {}

void TEventLogModel::SetEvents(TEventArray events)
{
    beginResetModel();
    events_ = std::move(events);
    ForgetDecodedRows();
    endResetModel();
}

void TEventLogModel::Clear()
{
    beginResetModel();
    // Swapping with an empty array releases the records' memory, which clear() alone would keep.
    TEventArray().swap(events_);
    ForgetDecodedRows();
    endResetModel();
}

void TEventLogModel::ForgetDecodedRows()
{
    // Each slot goes back to row -1, which no row has, so the next request decodes afresh.
    for (DecodedRow& entry : decoded_) entry = DecodedRow{};
}

int TEventLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

int TEventLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const TEventLogModel::DecodedRow& TEventLogModel::Decoded(int row) const
{
    // Row 300 uses slot 44; a later request for row 44 replaces it, and row 300 is decoded again
    // when it is next asked for.
    DecodedRow& entry = decoded_[static_cast<std::size_t>(row) % decoded_.size()];
    if (entry.row == row) return entry;
    // Row 0 maps to the last record, the newest.
    const TEventRecord& record = events_[events_.size() - 1 - static_cast<std::size_t>(row)];
    entry.row = row;
    entry.texts[ColumnDateTime] = cp932::ToQString(FormatEventDateTime(record.DateTime));
    entry.texts[ColumnCategory] = ShortStringText(record.Category);
    entry.texts[ColumnMessage] = ShortStringText(record.Message);
    // The observer is called only when a row is actually decoded, never on a cache hit.
    if (decodeObserver_) decodeObserver_(row);
    return entry;
}

QVariant TEventLogModel::data(const QModelIndex& index, int role) const
{
    // rowCount() with the default parent is the number of records.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
        index.column() >= ColumnCount)
        return {};
    // A message wider than its column is cut off on screen; the tool tip shows it whole.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // Display and tool tip roles both return the same full text.
    return Decoded(index.row()).texts[static_cast<std::size_t>(index.column())];
}

QVariant TEventLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles get nothing.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return HeaderText(section);
}
