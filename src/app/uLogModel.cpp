#include "uLogModel.h"

namespace kivo {

void TLogModel::Append(QString AStamp, QString AText) {
    if (static_cast<int>(FLines.size()) < FCapacity) {
        const int row = static_cast<int>(FLines.size());
        beginInsertRows(QModelIndex(), row, row);
        FLines.emplace_back(std::move(AStamp), std::move(AText));
        endInsertRows();
        return;
    }
    while (static_cast<int>(FLines.size()) >= FCapacity)
        FLines.pop_front();
    FLines.emplace_back(std::move(AStamp), std::move(AText));
    // Only the rows a view shows need telling: the others are read when they come into view.
    if (FVisibleRows) {
        const auto [first, last] = FVisibleRows();
        if (first >= 0 && last >= first)
            emit dataChanged(index(first, 0), index(std::min(last, rowCount() - 1), 1),
                             {Qt::DisplayRole});
    } else {
        emit dataChanged(index(0, 0), index(rowCount() - 1, 1), {Qt::DisplayRole});
    }
}

} // namespace kivo
