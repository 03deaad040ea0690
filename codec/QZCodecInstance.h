#pragma once
// One open of the driver (DRV_OPEN to DRV_CLOSE), created and freed on the runner thread by the instance
// manager. The compressor uses only its begin count; the decompression fields (reference chain, overlays,
// render target, settings) and the decompress messages come with frame decoding and rendering.
#include <atomic>
#include <cstdint>
#include <memory>

class TQZCodecInstance {
  public:
    // Mode: the ICOPEN dwFlags of the open (1 compress, 2 decompress, 3 fast decompress, others kept).
    explicit TQZCodecInstance(uint32_t mode);
    ~TQZCodecInstance();
    TQZCodecInstance(const TQZCodecInstance&) = delete;
    TQZCodecInstance& operator=(const TQZCodecInstance&) = delete;

    uint32_t Mode() const { return m_mode; }
    bool IsDecompressor() const { return m_mode == 2 || m_mode == 3; }

    // Frames are handed to the runner thread only while on (ICM_DRAW_START / ICM_DRAW_STOP).
    bool Rendering() const { return m_rendering.load(std::memory_order_relaxed); }
    void SetRendering(bool on) { m_rendering.store(on, std::memory_order_relaxed); }

    // Open begin calls; compression and decompression share it.
    std::atomic<int32_t> BeginCount{0};

    // Releases the render target of a decompression instance, as ICM_DECOMPRESS_END does. Nothing holds
    // one until rendering exists.
    void ReleaseRenderTarget();

  private:
    const uint32_t m_mode;
    std::atomic<bool> m_rendering{true};
};

using TQZCodecInstancePtr = std::shared_ptr<TQZCodecInstance>;

// The decompress messages (tried fourth by DriverProc). Until frame decoding exists every message passes
// on (-400), so that the host learns -1 (unsupported).
intptr_t DecompressMessage(TQZCodecInstance* instance, uint32_t message, intptr_t param1, intptr_t param2);
