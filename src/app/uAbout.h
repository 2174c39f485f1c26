#pragma once
// The About box: the program's icon, name, version and copyright line.
#include <QDialog>
#include <QIcon>
#include <QString>

#include <cstddef>
#include <string>

class QLabel;
class QPushButton;

namespace kivo {

// The compiled-in program icon.
extern const char* const MainIconResource;
// Makes the compiled-in icon available (safe to call more than once).
void InitMainIcon();
// An icon file beside the program, read like the program's other files: only a
// regular file of at most IconFileCap bytes, opened without waiting (a FIFO or a
// device never holds up the start). Every image of an .ico becomes one size of
// the icon. A null icon when it cannot be read or shows nothing.
inline constexpr std::size_t IconFileCap = 4u * 1024u * 1024u;
QIcon ReadIconFile(const std::string& APath);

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
