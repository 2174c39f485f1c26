#pragma once
// The window's view of the trigger trail: a read-only table of the kept records,
// newest first, that can be copied (tab-separated, for a mail or a spreadsheet).
#include "uTrail.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kivo {

// The columns as shown, in the program's language, and one record as a row of them.
QStringList TrailColumnTitles();
QStringList TrailRow(const TTrailRecord& ARecord);

class TfrmTrail : public QDialog {
    Q_OBJECT

public:
    // ATrail must outlive the window (the main window owns both).
    explicit TfrmTrail(const TTrail& ATrail, QWidget* AOwner = nullptr);

    // Shows what the trail holds now; cheap when nothing changed.
    void Refresh();
    // The selected rows (all when none is selected) as tab-separated text with a header.
    QString SelectionText() const;

    QTableWidget* grdTrail = nullptr;
    QLabel* lblCount = nullptr;
    QPushButton* btnCopy = nullptr;
    QPushButton* btnClose = nullptr;

private:
    const TTrail& FTrail;
    uint64_t FShownId = 0; // the newest record shown
    std::size_t FShownSize = 0;
};

} // namespace kivo
