/*
 * Implements the whole-count transfers of the stream base on top of the virtual Read, Write and
 * Seek, and two streams over memory. The growable stream keeps its content length apart from the
 * length of its vector, which may hold spare bytes behind the content. Its position may lie past
 * the content, while the read-only view keeps its position inside the buffer.
 */
#include "foundation/QZStream.h"

#include <algorithm>
#include <cstring>

namespace {

int64_t ClampPosition(int64_t position, int64_t size) { return std::clamp<int64_t>(position, 0, size); }

int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
    switch (origin) {
        case TSeekOrigin::soBeginning: return offset;
        case TSeekOrigin::soCurrent: return position + offset;
        case TSeekOrigin::soEnd: return size + offset;
    }
    return position;
}

}  // namespace

int64_t TStream::GetSize() {
    // Finds the size by moving to the end, so the old position has to be noted first and restored
    // afterwards.
    int64_t position = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // When this raises, the bytes that were read have already reached the buffer and the position
    // has moved past them.
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    std::vector<uint8_t> chunk(size_t(std::min<int64_t>(count, 0x10000)));
    int64_t left = count;
    while (left > 0) {
        // A count of 150000 moves as 65536, 65536 and 18928 bytes. A failure midway leaves the
        // earlier chunks written.
        auto n = int32_t(std::min<int64_t>(left, int64_t(chunk.size())));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    // The position test must precede the unsigned subtraction below, which would wrap to a huge
    // number after a seek past the end.
    if (count <= 0 || m_position >= m_size) return 0;
    size_t n = std::min(size_t(count), m_size - m_position);
    std::memcpy(buffer, m_data.data() + m_position, n);
    m_position += n;
    return int32_t(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    size_t end = m_position + size_t(count);
    if (end > m_size) {
        Reserve(end);
        m_size = end;
    }
    std::memcpy(m_data.data() + m_position, buffer, size_t(count));
    m_position = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Seeking past the end is allowed (a following write fills the gap), before the start is not.
    int64_t target = SeekTarget(offset, origin, int64_t(m_position), int64_t(m_size));
    m_position = size_t(std::max<int64_t>(target, 0));
    return int64_t(m_position);
}

void TMemoryStream::SetSize(int64_t newSize) {
    size_t size = size_t(std::max<int64_t>(newSize, 0));
    Reserve(size);
    m_size = size;
    if (m_position > m_size) m_position = m_size;
}

void TMemoryStream::Reserve(size_t size) {
    if (size <= m_data.size()) return;
    // Grows by at least half: from 100 bytes, a need of 101 gives 150 and a need of 400 gives 400.
    m_data.resize(std::max(size, m_data.size() + m_data.size() / 2));
}

void TMemoryStream::Clear() {
    m_data.clear();
    m_size = 0;
    m_position = 0;
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    // Cuts off the spare bytes of earlier growth, so the caller gets the content alone.
    m_data.resize(m_size);
    std::vector<uint8_t> bytes = std::move(m_data);
    Clear();
    return bytes;
}

int32_t TReadOnlyBufferStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || m_position >= m_size) return 0;
    size_t n = std::min(size_t(count), m_size - m_position);
    std::memcpy(buffer, m_data + m_position, n);
    m_position += n;
    return int32_t(n);
}

int64_t TReadOnlyBufferStream::Seek(int64_t offset, TSeekOrigin origin) {
    m_position = size_t(
        ClampPosition(SeekTarget(offset, origin, int64_t(m_position), int64_t(m_size)), int64_t(m_size)));
    return int64_t(m_position);
}
