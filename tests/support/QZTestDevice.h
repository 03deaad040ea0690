#pragma once
// A test's rendering device: the device records (InitalizeDirectX) when the process has none, the renderer
// taken as validated, and one device of the given size on an offscreen surface of its own (no control), with
// the process-wide values the options name. What Open changed goes back when the holder is reset or ends: the
// program's device first, then the device, the records it made and every value it replaced. A fixture keeps
// one where it kept the device (dx), so dx->, dx.get() and dx.reset() read as before; its SetUp asks for the
// GL application first (REQUIRE_GL_APP skips without an X server), then ASSERT_TRUE(dx.Open(...)).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZUndo.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

struct TQZTestDeviceOptions {
    // The status textures with their pictures, as a display's device has them.
    bool FullStatusTextures = false;
    // Every renderer feature allowed (DirectXFunctions), whatever the card check left.
    bool AllFunctions = false;
    // The data folder is an empty one, so that no client branding is drawn over the pictures.
    bool NoBranding = false;
    // The video surfaces in the back buffer's format (YUVSurfaceFormat), so that they hold RGB rows.
    bool AdapterSurfaces = false;
    // The displays decode to RGB32 (VideoPixelFormat).
    bool RGBDecoding = false;
    // The device is the program's (MainDirectX), as the drag copies and the exporter take it.
    bool Main = false;
};

class TQZTestDevice {
  public:
    TQZTestDevice() = default;
    TQZTestDevice(const TQZTestDevice&) = delete;
    TQZTestDevice& operator=(const TQZTestDevice&) = delete;
    ~TQZTestDevice() { reset(); }

    ::testing::AssertionResult Open(const std::string& name, uint32_t width, uint32_t height,
                                    TQZTestDeviceOptions options = {}) {
        reset();
        if (options.AllFunctions) {
            m_values.Keep(DirectXFunctions);
            DirectXFunctions = AllDirectXFunctions;
        }
        if (options.NoBranding) m_dataFolder.emplace(::testing::TempDir() + "/no-branding");
        if (options.AdapterSurfaces) {
            m_values.Keep(YUVSurfaceFormat);
            YUVSurfaceFormat = AdapterFormat;
        }
        if (options.RGBDecoding) {
            m_values.Keep(VideoPixelFormat);
            VideoPixelFormat = kcr::kPixelFormatRGB;
        }
        m_madeRecords = QZDirectXResources == nullptr;
        InitalizeDirectX();
        m_values.Keep(DirectXValidated);
        DirectXValidated = true;
        m_device = std::make_unique<TQZDirectX>(nullptr, 0, name, false, width, height, false,
                                                options.FullStatusTextures);
        if (!m_device->Usable)
            return ::testing::AssertionFailure()
                   << "the device \"" << name << "\" is unusable: " << m_device->ErrorText;
        if (options.Main) {
            m_main.Keep(MainDirectX);
            MainDirectX = m_device.get();
        }
        return ::testing::AssertionSuccess();
    }

    // The program's device goes back, the device goes, then whatever else Open changed comes back.
    void reset() {
        m_main.Undo();
        m_device.reset();
        if (m_madeRecords) FinalizeDirectX();
        m_madeRecords = false;
        m_values.Undo();
        m_dataFolder.reset();
    }

    // Only the device goes (the program's device back first); the records and the values stay until reset,
    // for a test that makes devices of its own.
    void CloseDevice() {
        m_main.Undo();
        m_device.reset();
    }

    TQZDirectX* get() const { return m_device.get(); }
    TQZDirectX* operator->() const { return m_device.get(); }
    TQZDirectX& operator*() const { return *m_device; }
    explicit operator bool() const { return m_device != nullptr; }

  private:
    std::unique_ptr<TQZDirectX> m_device;
    bool m_madeRecords = false;
    std::optional<TQZScopedDataFolder> m_dataFolder;
    // What Open replaced, put back newest first; the program's device apart, as it goes back first.
    TQZUndoList m_values, m_main;
};
