/*
 * Fills a table with trigger records and turns its rows into clipboard text. TrailRow makes one
 * record into a list of cells, in the column order set by TrailColumnTitles. The constructor sizes
 * the table from those titles and then calls Refresh, which asks the trail for its records and
 * rewrites the cells. Refresh keeps the newest id and the row count it last showed, so that a
 * repeated call can return early. SelectionText reads the table and not the trail, so a copy
 * matches what is on screen.
 */
#include "uTrailWindow.h"

#include "uLanguage.h"
#include "uTrailFormat.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace kivo {

namespace {

QString Q(const std::string& AText) {
    return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

// Player 0 means that the record concerns no player, so the cell stays blank instead of showing a
// zero.
QString PlayerText(const TTrailRecord& R) {
    return R.Player == 0 ? QString() : QString::number(R.Player);
}

QString PeersText(const TTrailRecord& R) {
    QStringList peers;
    for (const TTrailPeer& peer : R.Peers)
        peers << (peer.Name.empty() ? Q(peer.Address) : Q(peer.Name + " (" + peer.Address + ")"));
    return peers.join(QStringLiteral(", "));
}

} // namespace

// The order here must match the cells of TrailRow: Refresh places cells by index alone, and
// SelectionText puts these titles above them.
QStringList TrailColumnTitles() {
    return {Q(LangText("Tijd", "Heure", "Time", "Zeit")),
            Q(LangText("Mengtafel", "Console", "Console", "Mischpult")),
            Q(LangText("Ontvangen", "Reçu", "Received", "Empfangen")),
            Q(LangText("Speler", "Lecteur", "Player", "Player")),
            Q(LangText("Actie", "Action", "Action", "Aktion")),
            Q(LangText("Besluit", "Décision", "Decision", "Entscheidung")),
            Q(LangText("Regel", "Ligne", "Line", "Zeile")),
            Q(LangText("Bereikt", "Atteint", "Reached", "Erreicht")),
            Q(LangText("Naar kabel (ms)", "Vers le câble (ms)", "To wire (ms)", "Zum Kabel (ms)")),
            Q(LangText("Bevestiging", "Accusé", "Acknowledged", "Bestätigung"))};
}

QStringList TrailRow(const TTrailRecord& R) {
    // Characters 0 to 9 are the date and 11 to 22 the time, so the example below becomes
    // "2027-01-04 21:03:07.125". A text shorter than 23 characters is shown whole, which also
    // keeps substr within range.
    const std::string time = IsoLocalTimeMs(R.UnixMs);
    // "2027-01-04T21:03:07.125+01:00": the date and time of day, without the offset.
    const std::string shown =
        time.size() >= 23 ? time.substr(0, 10) + " " + time.substr(11, 12) : time;
    QString console = Q(R.Console);
    if (R.Test)
        console += Q(LangText(" (test)", " (test)", " (test)", " (Test)"));
    QString ack = Q(TrailAckText(R.Ack));
    // A negative AckMs means there is no time to show; 12.34 adds " (12.3 ms)" to the text.
    if (R.AckMs >= 0)
        ack += Q(fmt::format(" ({:.1f} ms)", R.AckMs));
    // WireUs is divided by 1000 for the millisecond column: 850 gives "0.850", and a negative
    // value leaves the cell empty.
    return {Q(shown),
            console,
            Q(R.Input),
            PlayerText(R),
            Q(TrailActionText(R.Action)),
            Q(TrailDecisionText(R.Decision)),
            Q(R.Line),
            PeersText(R),
            R.WireUs < 0 ? QString() : Q(fmt::format("{:.3f}", R.WireUs / 1000)),
            ack};
}

TfrmTrail::TfrmTrail(const TTrail& ATrail, QWidget* AOwner) : QDialog(AOwner), FTrail(ATrail) {
    setObjectName(QStringLiteral("frmTrail"));
    setWindowTitle(Q(
        LangText("Triggerspoor", "Piste des déclenchements", "Trigger trail", "Trigger-Verlauf")));
    auto* layout = new QVBoxLayout(this);
    grdTrail = new QTableWidget(this);
    grdTrail->setObjectName(QStringLiteral("grdTrail"));
    grdTrail->setColumnCount(static_cast<int>(TrailColumnTitles().size()));
    grdTrail->setHorizontalHeaderLabels(TrailColumnTitles());
    grdTrail->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdTrail->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdTrail->verticalHeader()->setVisible(false);
    grdTrail->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grdTrail, 1);
    auto* buttons = new QHBoxLayout;
    lblCount = new QLabel(this);
    buttons->addWidget(lblCount, 1);
    btnCopy = new QPushButton(Q(LangText("&Kopiëren", "&Copier", "&Copy", "&Kopieren")), this);
    btnClose = new QPushButton(Q(LangText("&Sluiten", "&Fermer", "C&lose", "&Schließen")), this);
    buttons->addWidget(btnCopy);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnCopy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(SelectionText()); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    resize(980, 420);
    // Has to come last: it writes to grdTrail and lblCount, which must exist by then, with the
    // columns set.
    Refresh();
}

void TfrmTrail::Refresh() {
    const std::vector<TTrailRecord> records = FTrail.Latest(FTrail.Capacity());
    // An empty trail counts as id 0. It does not take the early return below, so the count label
    // gets its text even when there are no rows.
    const uint64_t newest = records.empty() ? 0 : records.front().Id;
    // Acknowledgements change rows already shown: the few newest are always redrawn.
    if (newest == FShownId && records.size() == FShownSize && records.size() > 0 &&
        records.front().Ack != TTrailAck::Pending)
        return;
    FShownId = newest;
    FShownSize = records.size();
    // Painting is held back while the cells are rewritten, so the table is redrawn once and not
    // cell by cell.
    grdTrail->setUpdatesEnabled(false);
    grdTrail->setRowCount(static_cast<int>(records.size()));
    for (int row = 0; row < static_cast<int>(records.size()); ++row) {
        const QStringList cells = TrailRow(records[static_cast<std::size_t>(row)]);
        for (int col = 0; col < cells.size(); ++col) {
            // Items are created once per cell and get new text on later calls. setItem hands the
            // item to the table, which deletes it when setRowCount drops its row.
            QTableWidgetItem* item = grdTrail->item(row, col);
            if (!item) {
                item = new QTableWidgetItem;
                grdTrail->setItem(row, col, item);
            }
            item->setText(cells[col]);
        }
    }
    grdTrail->setUpdatesEnabled(true);
    lblCount->setText(Q(fmt::sprintf(
        LangText("%d van de laatste %d gebeurtenissen", "%d des %d derniers événements",
                 "%d of the last %d events", "%d der letzten %d Ereignisse"),
        static_cast<int>(records.size()), static_cast<int>(FTrail.Capacity()))));
}

QString TfrmTrail::SelectionText() const {
    QStringList lines{TrailColumnTitles().join(QLatin1Char('\t'))};
    // Without a selection, no row is skipped below and the whole table is copied.
    const bool some = grdTrail->selectionModel() && grdTrail->selectionModel()->hasSelection();
    for (int row = 0; row < grdTrail->rowCount(); ++row) {
        if (some && !grdTrail->selectionModel()->isRowSelected(row, QModelIndex()))
            continue;
        QStringList cells;
        // A cell without an item still adds an empty string, so the later columns stay under their
        // titles.
        for (int col = 0; col < grdTrail->columnCount(); ++col)
            cells << (grdTrail->item(row, col) ? grdTrail->item(row, col)->text() : QString());
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace kivo
