#pragma once
// Tests that need a QApplication include this: the program's main (tests/main/QZTestMain.cpp) then runs every
// test inside one, offscreen unless a platform is chosen, so the tests run without a screen (test discovery
// runs the program at build time).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>
#include "tests/QZTestOutput.h"

#include "tests/main/QZTestApp.h"

// Writes a picture of the widget beside the test's output (the working folder), for a person to look at.
inline void SaveWidgetPng(QWidget* widget, const std::string& name) {
    if (!widget) return;
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    widget->grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}

QZ_TEST_APPLICATION(QApplication, qz::test::kWidgetsTestApp)
