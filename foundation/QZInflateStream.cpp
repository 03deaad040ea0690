/*
 * Inflates a zlib stream on demand through a buffer whose unread bytes lie between m_head and
 * m_tail. Read, Seek, Ensure and Drain all end in Inflate, the one place that calls zlib, counts
 * the output against the limit and notices the end. After a failure m_failed makes further
 * inflating raise again, while bytes already in the buffer can still be read.
 */
#include "foundation/QZInflateStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/QZData.h"

TInflateStream::TInflateStream(const uint8_t* data, int32_t size, int64_t limit) : m_limit(limit) {
    if (inflateInit(&m_z) != Z_OK) throw EZDecompressionError("Error initializing the decompression stream");
    // The input is not copied, so the caller's bytes must outlive this stream.
    m_z.next_in = const_cast<Bytef*>(data);
    m_z.avail_in = uInt(std::max(size, 0));
}

TInflateStream::~TInflateStream() {
    inflateEnd(&m_z);
}

int64_t TInflateStream::Read(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (Ready() > 0) {
            const int64_t n = std::min(count - done, Ready());
            std::memcpy(out + done, m_ahead.data() + m_head, size_t(n));
            m_head += n;
            done += n;
        } else if (m_ended) {
            break;
        } else if (count - done >= kChunk) {
            // Reached only with nothing ahead, so writing straight to the caller cannot overtake
            // buffered bytes.
            done += Inflate(out + done, count - done);
        } else {
            InflateAhead(1);
        }
    }
    m_position += done;
    return done;
}

int64_t TInflateStream::Seek(int64_t offset, TSeekOrigin origin) {
    // A seek from the end or backwards gives a skip of zero or less: nothing moves and the current
    // position is returned.
    int64_t skip = origin == soCurrent ? offset : origin == soBeginning ? offset - m_position : -1;
    while (skip > 0) {
        if (Ready() == 0) {
            if (m_ended) break;
            InflateAhead(1);
        }
        const int64_t n = std::min(skip, Ready());
        m_head += n;
        m_position += n;
        skip -= n;
    }
    return m_position;
}

bool TInflateStream::Ensure(int64_t count) {
    while (Ready() < count && !m_ended)
        InflateAhead(count);
    return Ready() >= count;
}

void TInflateStream::Drain() {
    while (!m_ended && !m_failed) {
        // Drops the unread bytes each round, so the buffer does not grow with the rest of the
        // stream.
        m_head = m_tail = 0;
        InflateAhead(1);
    }
}

void TInflateStream::InflateAhead(int64_t want) {
    if (m_head > 0) {
        // The two ranges may overlap, which memcpy does not allow.
        std::memmove(m_ahead.data(), m_ahead.data() + m_head, size_t(Ready()));
        m_tail -= m_head;
        m_head = 0;
    }
    // The room grows with what came (doubling), never to a length the stream only claims.
    if (m_tail == int64_t(m_ahead.size()) || int64_t(m_ahead.size()) < std::min(want, kChunk))
        m_ahead.resize(size_t(std::max({kChunk, int64_t(m_ahead.size()) * 2, std::min(want, kChunk)})));
    m_tail += Inflate(m_ahead.data() + m_tail, int64_t(m_ahead.size()) - m_tail);
}

int64_t TInflateStream::Inflate(uint8_t* out, int64_t room) {
    if (m_failed) throw EZDecompressionError("Invalid compressed data");
    // The one byte past the limit lets a stream of exactly the limit finish: with limit 100 and
    // 100 produced, step is 1 and zlib can still report the end.
    const int64_t step =
        std::min<int64_t>({room, m_limit + 1 - m_produced, int64_t(std::numeric_limits<int32_t>::max())});
    m_z.next_out = out;
    m_z.avail_out = uInt(step);
    const int rc = inflate(&m_z, Z_NO_FLUSH);
    const int64_t produced = step - int64_t(m_z.avail_out);
    m_produced += produced;
    if (m_produced > m_limit) Fail("Decompressed data too large");
    if (rc == Z_STREAM_END) {
        m_ended = true;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) {
        // Z_BUF_ERROR with nothing produced: the input ended before the compressed stream did.
        Fail(m_z.msg ? m_z.msg
                     : (rc == Z_BUF_ERROR ? "Unexpected end of compressed data" : "Invalid compressed data"));
    }
    return produced;
}

void TInflateStream::Fail(const char* message) {
    // Set before the throw, so that Drain stops and a later Inflate raises.
    m_failed = true;
    throw EZDecompressionError(message);
}
