#pragma once
// One offscreen QApplication per test program, on a screen of a chosen dpi with
// Qt's own scaling off, so lengths in pixels are the ones the program computes.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace kivo::test {

// Closes the application before main returns: Qt must not be torn down by the
// destructors of statics.
class TShellAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override { App().reset(); }
    static std::unique_ptr<QApplication>& App() {
        static std::unique_ptr<QApplication> app;
        return app;
    }
};

inline QApplication& ShellApp(int ADpi = 96) {
    static int argc = 1;
    static char name[] = "kivo-test";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication>& app = TShellAppEnvironment::App();
    if (!app) {
        ::testing::AddGlobalTestEnvironment(new TShellAppEnvironment);
        std::string config = "/tmp/kivo-offscreen-" + std::to_string(::getpid()) + ".json";
        if (std::FILE* f = std::fopen(config.c_str(), "w")) {
            std::fprintf(f,
                         "{\"screens\":[{\"name\":\"s\",\"x\":0,\"y\":0,\"width\":1920,"
                         "\"height\":1080,\"logicalDpi\":%d,\"logicalBaseDpi\":96,\"dpr\":1}]}",
                         ADpi);
            std::fclose(f);
        }
        const std::string platform = "offscreen:configfile=" + config;
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
        app = std::make_unique<QApplication>(argc, argv);
        std::remove(config.c_str());
    }
    return *app;
}

} // namespace kivo::test
