#pragma once
// The event log's model: the lines the main window's list shows.
#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

namespace kivo {

// The event log's lines, oldest first. Append is a data operation only: the
// view hears of new lines when Publish runs (once per event-loop turn), so many
// lines cost one layout and one repaint. Once the list is full, a new line drops
// the oldest by moving every line up one row: the rows stay where they are, so
// the view repaints instead of laying out 2000 rows again.
class TLogModel : public QAbstractTableModel {
public:
    TLogModel(int ACapacity, QObject* AParent)
        : QAbstractTableModel(AParent), FCapacity(ACapacity) {}

    // The rows the view has been told of; Count() is every line held.
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override {
        return AParent.isValid() ? 0 : FPublished;
    }
    int Count() const { return static_cast<int>(FLines.size()); }
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override {
        return AParent.isValid() ? 0 : 2;
    }
    QVariant data(const QModelIndex& AIndex, int ARole) const override {
        if ((ARole != Qt::DisplayRole && ARole != Qt::ForegroundRole) || !AIndex.isValid() ||
            AIndex.row() >= rowCount())
            return {};
        const auto& line = FLines[static_cast<size_t>(AIndex.row())];
        if (ARole == Qt::ForegroundRole)
            return IsErrorLine(line.second) ? QVariant(QColor(255, 0, 0)) : QVariant();
        return AIndex.column() == 0 ? line.first : line.second;
    }
    // An error line, in any of the four languages, is shown in red.
    static bool IsErrorLine(const QString& AText) {
        for (const char* mark : {"FOUT: ", "ERREUR : ", "ERROR: ", "FEHLER: "})
            if (AText.startsWith(QLatin1String(mark)))
                return true;
        return false;
    }
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
        if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 ||
            ASection > 1)
            return {};
        return FHeaders[ASection];
    }
    void SetHeaders(const QString& ATime, const QString& AEvent) {
        FHeaders[0] = ATime;
        FHeaders[1] = AEvent;
        emit headerDataChanged(Qt::Horizontal, 0, 1);
    }
    // Drops the oldest lines while the list is full, then appends. True when
    // the view has not been told of a change yet (the first line since Publish).
    bool Append(QString AStamp, QString AText);
    // Tells the view of every line appended since the last call, as one change.
    void Publish();
    bool Unpublished() const { return FUnpublished; }
    // The rows the one view of this model shows, first and last: after a shift
    // only those are told, since a tree view measures every row it is told of.
    std::function<std::pair<int, int>()> FVisibleRows;
    const std::pair<QString, QString>* Line(int ARow) const {
        return ARow >= 0 && ARow < Count() ? &FLines[static_cast<size_t>(ARow)] : nullptr;
    }

private:
    const int FCapacity;
    std::deque<std::pair<QString, QString>> FLines;
    int FPublished = 0;        // rows the view knows, never more than FLines holds
    bool FShifted = false;     // lines moved up since the last Publish
    bool FUnpublished = false; // anything appended since the last Publish
    QString FHeaders[2];
};

} // namespace kivo
