#pragma once
// The main of a test program that needs a QApplication: offscreen unless a platform is chosen, so the
// tests run without a screen (test discovery runs the program at build time). Include it in exactly one
// source of the program; it replaces GoogleTest's own main.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>
#include "tests/QZTestOutput.h"

// Writes a picture of the widget beside the test's output (the working folder), for a person to look at.
inline void SaveWidgetPng(QWidget* widget, const std::string& name) {
    if (!widget) return;
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    widget->grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
