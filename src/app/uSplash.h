#pragma once
// The start window: program name, version and copyright for about a second
// before the main window is built.
#include <QDialog>

class QLabel;
class QTimer;

namespace kivo {

class TfrmSplash : public QDialog {
    Q_OBJECT

public:
    // Builds the whole window; AIntervalMs is how long it stays once its timer runs.
    explicit TfrmSplash(QWidget* AOwner = nullptr, int AIntervalMs = 1000);

    // Shows a splash modally until its timer closes it; returns the dialog result.
    static int Execute(QWidget* AOwner = nullptr, int AIntervalMs = 1000);

    QLabel* TitleLabel() const { return FTitleLabel; }
    QLabel* VersionLabel() const { return FVersionLabel; }
    QLabel* InfoLabel() const { return FInfoLabel; }
    QLabel* CopyrightLabel() const { return FCopyrightLabel; }
    QTimer* Timer() const { return FTimer; }

private:
    void TimerTick();

    QLabel* FTitleLabel = nullptr;
    QLabel* FVersionLabel = nullptr;
    QLabel* FInfoLabel = nullptr;
    QLabel* FCopyrightLabel = nullptr;
    QTimer* FTimer = nullptr;
};

// Height of "Ag" in AFont on a scratch image of ADpi dots per inch.
int TextLineHeight(const QFont& AFont, double ADpi);

} // namespace kivo
