/*
 * Implements the stream base's exact transfers and the streams over growable containers, a fixed
 * writable buffer and a read-only buffer. Each stream's Seek goes through one helper that clamps
 * the target to the content, and reads and writes then advance the position by the bytes moved.
 * Running out of data gives a short count from Read, which ReadBuffer turns into an exception.
 */
#include "foundation/QZStreams.h"

#include <algorithm>
#include <cstring>

namespace {

int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
    int64_t target = offset;
    if (origin == soCurrent)
        target = position + offset;
    else if (origin == soEnd)
        target = size + offset;
    // With size 10, 5 past the end lands on 10 and 3 before the start lands on 0.
    return std::clamp<int64_t>(target, 0, size);
}

} // namespace

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        // The rewind matters because the chunks below are read from the source's current position.
        source.SetPosition(0);
        count = source.Size();
    }
    uint8_t chunk[65536];
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min<int64_t>(left, sizeof chunk);
        source.ReadBuffer(chunk, n);
        WriteBuffer(chunk, n);
        left -= n;
    }
    return count;
}

template <typename Container> int64_t TQZContainerStream<Container>::Read(void* buffer, int64_t count) {
    // SetPosition can put the position past the end, which makes n negative; the read then returns
    // 0 and leaves the position alone.
    const int64_t n = std::min(count, Size() - m_position);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_data.data() + m_position, size_t(n));
    m_position += n;
    return n;
}

template <typename Container>
int64_t TQZContainerStream<Container>::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (m_position == Size()) {
        // Appending, as a writer mostly does: no zero-fill of bytes about to be overwritten.
        const auto* bytes = static_cast<const typename Container::value_type*>(buffer);
        m_data.insert(m_data.end(), bytes, bytes + count);
        m_position += count;
        return count;
    }
    // With size 4, position 10 and count 3, the container grows to 13 and bytes 4 to 9 are zero. A
    // write inside the content keeps the tail behind it.
    if (Size() < m_position + count) m_data.resize(size_t(m_position + count));
    std::memcpy(m_data.data() + m_position, buffer, size_t(count));
    m_position += count;
    return count;
}

template <typename Container>
int64_t TQZContainerStream<Container>::Seek(int64_t offset, TSeekOrigin origin) {
    m_position = SeekTarget(m_position, Size(), offset, origin);
    return m_position;
}

template <typename Container> void TQZContainerStream<Container>::SetSize(int64_t newSize) {
    m_data.resize(size_t(std::max<int64_t>(newSize, 0)));
    if (m_position > Size()) m_position = Size();
}

// The member bodies are visible only here and the header declares these instantiations extern, so
// another container type needs its own line in both places.
template class TQZContainerStream<std::string>;
template class TQZContainerStream<std::vector<uint8_t>>;

int64_t TQZStaticBufferStream::Read(void* buffer, int64_t count) {
    const int64_t n = std::min(count, m_size - m_position);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_buffer + m_position, size_t(n));
    m_position += n;
    return n;
}

int64_t TQZStaticBufferStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return count;
    // Checked before copying, so a refused write changes neither buffer nor position. With size 8
    // and position 6, 2 bytes fit and 3 raise.
    if (m_position + count > m_size) throw EQZStaticBufferStream("Static buffer overwrite");
    std::memcpy(m_buffer + m_position, buffer, size_t(count));
    m_position += count;
    return count;
}

int64_t TQZStaticBufferStream::Seek(int64_t offset, TSeekOrigin origin) {
    m_position = SeekTarget(m_position, m_size, offset, origin);
    return m_position;
}

void TQZStaticBufferStream::SetSize(int64_t) {
    throw EQZStaticBufferStream("Invalid operation: SetSize");
}

int64_t TReadOnlyBufferStream::Read(void* buffer, int64_t count) {
    const int64_t n = std::min(count, m_size - m_position);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_data + m_position, size_t(n));
    m_position += n;
    return n;
}

int64_t TReadOnlyBufferStream::Seek(int64_t offset, TSeekOrigin origin) {
    m_position = SeekTarget(m_position, m_size, offset, origin);
    return m_position;
}
