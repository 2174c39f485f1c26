#include "uLogModel.h"

namespace kivo {

bool TLogModel::Append(QString AStamp, QString AText) {
    while (static_cast<int>(FLines.size()) >= FCapacity) {
        FLines.pop_front();
        // A row the view knows now shows another line; the count it knows stays
        // valid because the list only shrinks to refill at once.
        FShifted = true;
    }
    FLines.emplace_back(std::move(AStamp), std::move(AText));
    const bool first = !FUnpublished;
    FUnpublished = true;
    return first;
}

void TLogModel::Publish() {
    if (!FUnpublished)
        return;
    FUnpublished = false;
    const int known = FPublished;
    const int count = Count();
    if (FShifted && known > 0) {
        int first = 0;
        int last = known - 1;
        if (FVisibleRows) {
            const auto rows = FVisibleRows();
            first = rows.first;
            last = std::min(rows.second, known - 1);
        }
        if (first >= 0 && last >= first)
            emit dataChanged(index(first, 0), index(last, 1), {Qt::DisplayRole});
    }
    FShifted = false;
    if (count > known) {
        beginInsertRows(QModelIndex(), known, count - 1);
        FPublished = count;
        endInsertRows();
    }
}

} // namespace kivo
