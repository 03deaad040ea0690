#pragma once
// Helpers for the driver's forms in tests: the forms live on the runner thread (the driver's own Qt GUI
// thread), so everything that looks at them runs there; a wait for a form is bounded.
#include <gtest/gtest.h>

#include <QApplication>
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
    std::filesystem::create_directories("codec_forms_pictures");
    form->grab().toImage().save(QString::fromStdString("codec_forms_pictures/" + name + ".png"));
}

// Writes the driver's branding file with a company name into the data folder (empty: removes it).
inline void WriteCodecBranding(const std::string& dataFolder, const std::string& company) {
    const std::filesystem::path file =
        std::filesystem::path(dataFolder) / CodecBrandingFileName(CodecModuleFileName());
    std::filesystem::remove(file);
    if (company.empty()) return;
    ConvertKeys();
    IQZDataPtr tree = CreateQZData();
    tree->SetNewQZData("Texts")->SetString("CompanyName", company);
    tree->SaveToEncryptedFile(file.string(), CrypKey2);
}
