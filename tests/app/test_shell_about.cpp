/*
 * Builds the about dialog from chosen icon paths and compares its texts, geometry, logo and result
 * with fixed values. The fixture sets up a 96 dpi application and a temporary folder; the tests
 * write icon files there and hand their paths to the constructor, the program's own icon first and
 * the file beside it second. The texts depend on the global CurrentLanguage, so a test sets it
 * before building a dialog.
 */
#include "TestShellQt.h"
#include "uAbout.h"
#include "uKeyboard.h"
#include "uLanguage.h"
#include "uVersion.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace kivo {
namespace {

class About : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets need the Qt application first, and the pixel values in these tests hold at 96
        // dpi.
        test::ShellApp(96);
        ASSERT_TRUE(FDir.isValid());
    }
    // The language is global and would otherwise carry over into the next test.
    void TearDown() override { CurrentLanguage = 0; }

    // A one-colour icon file of 256 x 256 pixels.
    QString IconFile(const QString& AName, const QColor& AColor) {
        QImage image(256, 256, QImage::Format_ARGB32);
        image.fill(AColor);
        const QString path = FDir.filePath(AName);
        // Not ASSERT_TRUE: that macro returns without a value, which a function returning QString
        // cannot do.
        EXPECT_TRUE(image.save(path));
        return path;
    }
    static QColor LogoCentre(const TfrmAbout& AAbout) {
        // The middle of a 128 x 128 logo. A null pixmap has no such pixel, so callers check the
        // size first.
        return AAbout.imgLogo->pixmap().toImage().pixelColor(64, 64);
    }

    QTemporaryDir FDir;
};

TEST_F(About, LayoutAndTextsInEachLanguage) {
    // The German texts are split after \x9C and \x9F because a hex escape takes in every hex digit
    // that follows: the b and e of "ber" would become part of it.
    const struct {
        uint8_t Lang;
        const char* Caption;
        const char* Version;
        const char* Close;
    } cases[] = {
        {0, "Omtrent KIVO-IO", "Versie " KIVO_PROJECT_VERSION, "Sluiten"},
        {1, "\xC3\x80 propos de KIVO-IO", "Version " KIVO_PROJECT_VERSION, "Fermer"},
        {2, "About KIVO-IO", "Version " KIVO_PROJECT_VERSION, "Close"},
        {3,
         "\xC3\x9C"
         "ber KIVO-IO",
         "Version " KIVO_PROJECT_VERSION,
         "Schlie\xC3\x9F"
         "en"},
    };
    for (const auto& c : cases) {
        CurrentLanguage = c.Lang;
        // No program icon and a file that does not exist, so the result does not depend on an icon
        // on the machine.
        TfrmAbout about(nullptr, QString(), FDir.filePath("none.ico"));
        EXPECT_EQ(about.windowTitle(), QString::fromUtf8(c.Caption));
        EXPECT_EQ(about.lblTitle->text(), "KIVO-IO");
        // The commit the build carries follows the version.
        EXPECT_EQ(about.lblVersion->text(),
                  QString::fromUtf8(c.Version) + " (" + QString::fromStdString(CommitText()) + ")");
        EXPECT_EQ(about.lblAuthor->text(), QString::fromStdString(CopyrightText()));
        EXPECT_EQ(StripMnemonic(about.btnClose->text()), QString::fromUtf8(c.Close));
    }
    // CurrentLanguage is still 3 from the loop, so the geometry is checked with the German texts.
    TfrmAbout about(nullptr, QString(), FDir.filePath("none.ico"));
    EXPECT_EQ(about.size(), QSize(440, 210));
    // The title starts at 24 + 128 + 24 = 176, and the close button ends at 336 + 80 = 416, again
    // 24 short of the width of 440.
    EXPECT_EQ(about.imgLogo->geometry(), QRect(24, 24, 128, 128));
    EXPECT_EQ(about.lblTitle->geometry(), QRect(176, 40, 130, 25));
    EXPECT_TRUE(about.lblTitle->font().bold());
    EXPECT_EQ(about.lblTitle->font().pixelSize(), 19);
    EXPECT_EQ(about.lblVersion->pos(), QPoint(176, 76));
    EXPECT_EQ(about.lblAuthor->pos(), QPoint(176, 100));
    EXPECT_GE(about.lblAuthor->width(), about.lblAuthor->sizeHint().width()); // sized to its text
    EXPECT_EQ(about.btnClose->geometry(), QRect(336, 168, 80, 28));
    EXPECT_TRUE(about.btnClose->isDefault());
    EXPECT_TRUE(about.imgLogo->pixmap().isNull());
}

TEST_F(About, LogoFromTheProgramFirstThenTheFileBesideIt) {
    const QString builtIn = IconFile("builtin.png", Qt::red);
    const QString beside = IconFile("KIVO-IO.ico", Qt::blue);

    TfrmAbout both(nullptr, builtIn, beside);
    EXPECT_EQ(both.imgLogo->pixmap().size(), QSize(128, 128));
    EXPECT_EQ(LogoCentre(both), QColor(Qt::red));

    // A path that cannot be loaded counts like an empty one: the search goes on to the second.
    TfrmAbout fileOnly(nullptr, FDir.filePath("missing.png"), beside);
    EXPECT_EQ(fileOnly.imgLogo->pixmap().size(), QSize(128, 128));
    EXPECT_EQ(LogoCentre(fileOnly), QColor(Qt::blue));

    QFile garbage(FDir.filePath("broken.ico"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an icon");
    // Closed before the dialog reads it, so that the buffered bytes are in the file.
    garbage.close();
    TfrmAbout broken(nullptr, QString(), garbage.fileName());
    EXPECT_TRUE(broken.imgLogo->pixmap().isNull());

    // A FIFO, a device or a file over the cap is no icon, and nothing waits for it.
    const QString fifo = FDir.filePath("fifo.ico");
    // A plain open of a FIFO for reading blocks until a writer comes, and here none does.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QFile big(FDir.filePath("big.ico"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.resize(static_cast<qint64>(IconFileCap) + 1);
    big.close();
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), big.fileName()}) {
        EXPECT_TRUE(ReadIconFile(path.toStdString()).isNull()) << path.toStdString();
        TfrmAbout about(nullptr, QString(), path);
        EXPECT_TRUE(about.imgLogo->pixmap().isNull()) << path.toStdString();
    }
    // The counterpart: a good file is read, so the nulls above do not come from refusing
    // everything.
    EXPECT_FALSE(ReadIconFile(beside.toStdString()).isNull());
}

TEST_F(About, CompiledInIconByDefault) {
    TfrmAbout about(nullptr);
    ASSERT_FALSE(about.imgLogo->pixmap().isNull());
    EXPECT_EQ(about.imgLogo->pixmap().size(), QSize(128, 128));
}

TEST_F(About, CloseButtonEndsWithOk) {
    TfrmAbout about(nullptr, QString(), FDir.filePath("none.ico"));
    // Queued before exec, which blocks: the click runs once the dialog's event loop does.
    QTimer::singleShot(0, &about, [&about] { about.btnClose->click(); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

} // namespace
} // namespace kivo
