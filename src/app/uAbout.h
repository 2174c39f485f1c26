#pragma once
// The About box: the program's icon, name, version and copyright line.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace kivo {

// The compiled-in program icon.
extern const char* const MainIconResource;
// Makes the compiled-in icon available (safe to call more than once).
void InitMainIcon();

class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    // AIconResource is the compiled-in icon; AIconFile the icon beside the program
    // (empty: "KIVO-IO.ico" in the program folder). Texts follow CurrentLanguage.
    explicit TfrmAbout(QWidget* AOwner = nullptr, QString AIconResource = MainIconResource,
                       QString AIconFile = QString());

    QLabel* imgLogo = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblAuthor = nullptr;
    QPushButton* btnClose = nullptr;

private:
    void FormCreate();
    void LoadLogo();

    QString FIconResource;
    QString FIconFile;
};

} // namespace kivo
