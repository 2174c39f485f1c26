/*
 * Builds the About dialog and loads the icon it shows. The constructor places the widgets at
 * scaled positions and then calls FormCreate, which fills in the texts in the current language and
 * ends with LoadLogo. The logo comes from the compiled-in resource, or from an icon file when that
 * yields no picture. ReadIconFile does the decoding of such a file and reports failure as a null
 * icon, so a missing logo never stops the dialog.
 */
#include "uAbout.h"

#include "uFile.h"
#include "uKeyboard.h"
#include "uLanguage.h"
#include "uMain.h"
#include "uProgramFolder.h"
#include "uVersion.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

// The icon sits in a static library: its resources are pulled in by hand.
static void InitIconResources() {
    // Q_INIT_RESOURCE has to expand outside any namespace, as it declares an external function;
    // inside kivo the linker would look for that function under the wrong name.
    Q_INIT_RESOURCE(kivo);
}

namespace kivo {

const char* const MainIconResource = ":/kivo/kivo.png";

void InitMainIcon() {
    InitIconResources();
}

QIcon ReadIconFile(const std::string& APath) {
    std::string content;
    int err = 0;
    if (!ReadRegularFile(APath, IconFileCap, content, err) || content.empty())
        return {};
    // QBuffer keeps a pointer to this array and the reader one to the buffer, so both must stay
    // alive until the last image is read.
    QByteArray bytes(content.data(), static_cast<qsizetype>(content.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A few sizes are all an icon holds; a file that claims more is not one.
    reader.setAllocationLimit(64);
    QIcon icon;
    // An image that fails to decode is skipped and the next one still tried. The fixed bound ends
    // the loop even if a file keeps announcing more images.
    for (int i = 0; i < 32; ++i) {
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
        if (!reader.jumpToNextImage())
            break;
    }
    if (icon.availableSizes().isEmpty())
        return {};
    return icon;
}

namespace {

constexpr int LogoSize = 128;

// Returns a null pixmap for an empty path, a missing resource or an unreadable file, which is what
// lets LoadLogo try its next source. The leading colon marks a Qt resource path.
QPixmap IconAt128(const QString& APath) {
    if (APath.isEmpty())
        return {};
    // Only the compiled-in icon is opened by Qt itself; a file goes through ReadIconFile.
    const QIcon icon = APath.startsWith(QLatin1Char(':'))
                           ? (QFileInfo::exists(APath) ? QIcon(APath) : QIcon())
                           : ReadIconFile(APath.toStdString());
    if (icon.isNull())
        return {};
    // QIcon does not enlarge, so an icon whose largest image is 48 pixels gives 48 here; LoadLogo
    // does the enlarging.
    return icon.pixmap(QSize(LogoSize, LogoSize));
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* AOwner, QString AIconResource, QString AIconFile)
    // Customised hints: without them the window system adds minimise and maximise.
    : QDialog(AOwner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FIconResource(std::move(AIconResource)), FIconFile(std::move(AIconFile)) {
    // Must come before FormCreate, whose LoadLogo looks the resource up.
    InitMainIcon();
    if (FIconFile.isEmpty())
        FIconFile = QString::fromStdString(PathJoin(ProgramFolder(), "KIVO-IO.ico"));

    setFixedSize(Scaled(440, this), Scaled(210, this));
    QFont font(QStringLiteral("Segoe UI"));
    // Set in pixels through the same scaling as the geometry, so that text and layout grow
    // together.
    font.setPixelSize(Scaled(12, this));
    setFont(font);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(Scaled(24, this), Scaled(24, this), Scaled(128, this), Scaled(128, this));
    imgLogo->setAlignment(Qt::AlignCenter);

    lblTitle = new QLabel(this);
    lblTitle->setGeometry(Scaled(176, this), Scaled(40, this), Scaled(130, this), Scaled(25, this));
    QFont titleFont = font;
    titleFont.setPixelSize(Scaled(19, this));
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    lblVersion = new QLabel(this);
    // Only the position is set; the size follows from the text, through adjustSize in FormCreate.
    lblVersion->move(Scaled(176, this), Scaled(76, this));
    lblAuthor = new QLabel(this);
    lblAuthor->move(Scaled(176, this), Scaled(100, this));
    for (QLabel* label : {imgLogo, lblTitle, lblVersion, lblAuthor})
        label->setAttribute(Qt::WA_TranslucentBackground);

    btnClose = new QPushButton(this);
    btnClose->setGeometry(Scaled(336, this), Scaled(168, this), Scaled(80, this), Scaled(28, this));
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate();

    // Centred on the screen, also when the main window owns it.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmAbout::FormCreate() {
    // The literal is split after \x9C because b and e are hexadecimal digits and would be read as
    // part of the escape. "Schließen" below is split for the same reason.
    setWindowTitle(
        QString::fromUtf8(LangText("Omtrent KIVO-IO", "\xC3\x80 propos de KIVO-IO", "About KIVO-IO",
                                   "\xC3\x9C"
                                   "ber KIVO-IO")));
    lblTitle->setText(QStringLiteral("KIVO-IO"));
    lblVersion->setText(QString::fromUtf8(LangText("Versie", "Version", "Version", "Version")) +
                        QLatin1Char(' ') + QString::fromStdString(VersionText()) +
                        QStringLiteral(" (") + QString::fromStdString(CommitText()) +
                        QLatin1Char(')'));
    lblVersion->adjustSize();
    lblAuthor->setText(QString::fromStdString(CopyrightText()));
    lblAuthor->adjustSize();
    btnClose->setText(QString::fromUtf8(LangText("Sluiten", "Fermer", "Close",
                                                 "Schlie\xC3\x9F"
                                                 "en")));
    // Runs once the captions are in place, since a later setText would replace them.
    AssignMnemonics(this);
    LoadLogo();
}

void TfrmAbout::LoadLogo() {
    QPixmap logo = IconAt128(FIconResource);
    if (logo.isNull())
        logo = IconAt128(FIconFile);
    if (logo.isNull())
        return;
    // Fits the picture to the scaled label without distortion: with a label of 192 by 192, a 128
    // by 64 picture becomes 192 by 96.
    imgLogo->setPixmap(logo.scaled(imgLogo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace kivo
