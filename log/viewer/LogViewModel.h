#pragma once
// The event log viewer's table: the whole log held as its stored records, shown newest first.
// A row's texts are decoded from code page 932 only when the view asks for them, that is for the
// rows on screen, so opening a log of a hundred thousand entries costs no more than reading it.

#include "log/EventRecord.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <functional>

class TEventLogModel : public QAbstractTableModel {
public:
    enum Column { ColumnDateTime, ColumnCategory, ColumnMessage, ColumnCount };

    explicit TEventLogModel(QObject* parent = nullptr);

    // Replaces the rows: row 0 shows the last record of `events` (the newest entry).
    void SetEvents(TEventArray events);
    // Removes every row and releases the records.
    void Clear();
    // The records in file order (oldest first), as the rows stand.
    const TEventArray& Events() const { return events_; }

    // Called with the row each time a row's texts are decoded. Tests and benchmarks watch it.
    void SetDecodeObserver(std::function<void(int row)> observer) { decodeObserver_ = std::move(observer); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct DecodedRow {
        int row = -1;
        std::array<QString, ColumnCount> texts;
    };
    const DecodedRow& Decoded(int row) const;
    void ForgetDecodedRows();

    TEventArray events_;
    // Decoded rows by row number modulo its size: a view asks for each cell in several roles and
    // at every repaint, and this keeps a screenful (and more) of rows decoded once.
    mutable std::array<DecodedRow, 256> decoded_;
    std::function<void(int row)> decodeObserver_;
};
