#pragma once
// Test helper for drawing tests: a QApplication on the X server (the test command runs under Xvfb), a skip
// when there is none, and pixel checks that write a PNG of what was drawn when they fail.
#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include "tests/QZTestOutput.h"

#include "tests/main/QZTestMain.h"

// The program's application object when no file of it asks for an offscreen QApplication
// (tests/uikit/QtWidgetsTestMain.h, which draws with GL too under an X server): on the X server when there is
// one, made before any test runs so that no other test's QCoreApplication comes first.
inline int RunGLTests(int& argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return qz::test::RunAllTests(argc, argv);
}
[[maybe_unused]] static const bool kQZGLTestAppRequested =
    qz::test::RequestTestRunner(qz::test::kGLTestApp, &RunGLTests);

inline bool EnsureGLTestApp() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    if (QCoreApplication::instance())
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    static int argc = 1;
    static char name[] = "gltest";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    new QApplication(argc, argv);
    return true;
}

#define REQUIRE_GL_APP()                                                                                     \
    do {                                                                                                     \
        if (!EnsureGLTestApp()) GTEST_SKIP() << "no X server (run under xvfb-run -a)";                       \
    } while (0)

// Writes the picture beside the test's output, named after the test and a tag; returns the path.
inline std::string SaveTestPicture(const QImage& image, const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->test_suite_name() : "test") + "." +
                       (info ? info->name() : "x") + "." + tag + ".png";
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path path = TestOutputDir() / name;
    image.save(QString::fromStdString(path.string()));
    return path.string();
}

// 0xAARRGGBB of a pixel.
inline uint32_t PixelAt(const QImage& image, int x, int y) {
    return image.pixel(x, y);
}

// Expects the pixel's RGB (alpha ignored); on failure writes the picture.
inline ::testing::AssertionResult PixelIs(const QImage& image, int x, int y, uint32_t rgb,
                                          int tolerance = 0) {
    uint32_t got = image.pixel(x, y);
    auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    bool ok = true;
    for (int shift : {16, 8, 0})
        ok = ok && std::abs(channel(got, shift) - channel(rgb, shift)) <= tolerance;
    if (ok) return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof(text), "pixel (%d, %d) is %06X, expected %06X", x, y, got & 0xFFFFFF,
                  rgb & 0xFFFFFF);
    return ::testing::AssertionFailure() << text << "; picture: " << SaveTestPicture(image, "failed");
}
