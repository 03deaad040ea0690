#pragma once
// A zlib stream inflated as it is read, for reading a tree straight out of a compressed response.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "foundation/QZStreams.h"

// Small reads (item headers, small values) are served from bytes inflated ahead; a read of a chunk or more
// with nothing ahead inflates straight into the reader's bytes, so a large block is written once, where it
// stays. Never more than one byte past the limit is inflated: a stream that would pass it fails with
// EZDecompressionError "Decompressed data too large"; a broken stream fails with EZDecompressionError too.
// Its length is not known ahead: Size() is what may still come within the limit, and a reader that is about
// to allocate for a length read from the stream asks Ensure() first, so that only bytes that really came
// are allocated for.
class TInflateStream final : public TStream {
  public:
    TInflateStream(const uint8_t* data, int32_t size, int64_t limit);
    ~TInflateStream() override;
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    // Only forward from the position: skipped bytes are inflated and dropped.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Size() const override { return m_position + Allowed(); }
    void SetSize(int64_t) override {}

    // Bytes inflated and not yet read.
    int64_t Ready() const { return m_tail - m_head; }
    // Bytes that may still be read within the limit.
    int64_t Allowed() const { return Ready() + (m_limit - m_produced); }
    // Inflates ahead until count bytes are ready; false when the stream ends first.
    bool Ensure(int64_t count);
    // Inflates what the reader left to the end of the stream: a response is whole only when its stream ends
    // properly within the limit, whatever the tree before it held.
    void Drain();

  private:
    static constexpr int64_t kChunk = 0x10000;

    // Inflates once more into the bytes ahead (after moving them to the front), growing them when full.
    void InflateAhead(int64_t want);
    int64_t Inflate(uint8_t* out, int64_t room);
    [[noreturn]] void Fail(const char* message);

    z_stream m_z{};
    const int64_t m_limit;
    int64_t m_produced = 0; // inflated so far
    int64_t m_position = 0; // handed to the reader or skipped
    std::vector<uint8_t> m_ahead;
    int64_t m_head = 0, m_tail = 0; // the bytes ahead not yet read
    bool m_ended = false, m_failed = false;
};
