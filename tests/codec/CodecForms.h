#pragma once
// Helpers for the driver's forms in tests: the forms live on the runner thread (the driver's own Qt GUI
// thread), so everything that looks at them runs there; a wait for a form is bounded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "codec/QZCodecBranding.h"
#include "codec/QZInstanceMgr.h"
#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include "tests/QZTestOutput.h"

// Runs work on the runner under the instance manager's lock; false when the runner did not get to it within
// the bound (the helper thread is then left waiting, the test has failed anyway).
inline bool RunOnRunnerWithin(const std::function<void()>& work, std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work, done] {
        if (TQZInstanceMgr* instanceMgr = GetInstanceMgr()) instanceMgr->RunOnRunner(work);
        done->set_value();
    }).detach();
    return finished.wait_for(bound) == std::future_status::ready;
}

// A picture of a form for a person to look at, beside the test's output.
inline void SaveFormPicture(QWidget* form, const std::string& name) {
    form->grab().toImage().save(
        QString::fromStdString(TestOutputPath("codec_forms_pictures/" + name + ".png")));
}

// Writes the driver's branding file into the data folder (nil: removes it).
inline void WriteCodecBrandingTree(const std::string& dataFolder, const IQZDataPtr& tree) {
    const std::filesystem::path file =
        std::filesystem::path(dataFolder) / CodecBrandingFileName(CodecModuleFileName());
    std::filesystem::remove(file);
    if (!tree) return;
    ConvertKeys();
    tree->SaveToEncryptedFile(file.string(), CrypKey2);
}

// A branding file with only a company name (empty: no file).
inline void WriteCodecBranding(const std::string& dataFolder, const std::string& company) {
    IQZDataPtr tree;
    if (!company.empty()) {
        tree = CreateQZData();
        tree->SetNewQZData("Texts")->SetString("CompanyName", company);
    }
    WriteCodecBrandingTree(dataFolder, tree);
}

// A picture of one colour as a branding item {"Name", "Extension", "Data"} (format "BMP" or "ICO").
inline void AddBrandingPicture(const IQZDataPtr& pictures, const std::string& name, const char* format,
                               QSize size, QRgb colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    IQZDataPtr picture;
    pictures->AddNewQZData(picture);
    picture->SetString("Name", name);
    picture->SetString("Extension", std::string(".") + (std::string(format) == "ICO" ? "ico" : "bmp"));
    picture->SetRawDataFromBuffer("Data", bytes.constData(), int32_t(bytes.size()));
}

// Everything the forms take from the branding: "CompanyName" Acme, a red header, a green small logo, a blue
// icon, a footer colour and the overlay logo.
inline IQZDataPtr FullCodecBranding() {
    IQZDataPtr tree = CreateQZData();
    tree->SetNewQZData("Texts")->SetString("CompanyName", "Acme");
    tree->SetNewQZData("Colors")->SetInteger("Footer", 0x0000FFFF); // VCL BGR: yellow
    IQZDataPtr pictures = tree->SetNewQZData("Pictures");
    AddBrandingPicture(pictures, "CompanyHeader32", "BMP", {415, 32}, qRgb(255, 0, 0));
    AddBrandingPicture(pictures, "CompanyLogoSmall", "BMP", {400, 300}, qRgb(0, 255, 0));
    AddBrandingPicture(pictures, "CompanyIcon", "ICO", {16, 16}, qRgb(0, 0, 255));
    AddBrandingPicture(pictures, "CodecLogo", "BMP", {64, 32}, qRgb(255, 255, 255));
    return tree;
}
