#pragma once
// What the settings dialog tests share: one widget application, a temporary
// program folder with its own settings object and an empty COM folder.
#include "uAppSettings.h"
#include "uKeyboard.h"
#include "uLanguage.h"
#include "uSettingsDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kivo::test {

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
    }
    void TearDown() override { FApp.reset(); }

private:
    int FArgc = 1;
    char FName[20] = "test_settingsdlg";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApp;
};

class TSettingsDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kivo-settingsdlg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        std::filesystem::create_directory(FDir / "com");
        setenv("KIVO_IO_COM_DIR", (FDir / "com").c_str(), 1);
        CurrentLanguage = 2; // English texts
        AppSettings = std::make_unique<TAppSettings>(IniPath());
    }
    void TearDown() override {
        AppSettings.reset();
        unsetenv("KIVO_IO_COM_DIR");
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

    std::string IniPath() const { return (FDir / "KIVO-IO.ini").string(); }

    // The user picks position APosition of the type list.
    static void Choose(TfrmSettings& ADialog, int APosition) {
        ADialog.TypeList()->setCurrentIndex(APosition);
        emit ADialog.TypeList()->activated(APosition);
    }

    // Runs AExecute while AWhileOpen acts on the modal dialog once it is shown.
    static bool RunModal(const std::function<bool()>& AExecute,
                         const std::function<void(TfrmSettings&)>& AWhileOpen) {
        QTimer::singleShot(0, [AWhileOpen] {
            auto* dialog = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            AWhileOpen(*dialog);
        });
        return AExecute();
    }

    std::filesystem::path FDir;
};

} // namespace kivo::test
