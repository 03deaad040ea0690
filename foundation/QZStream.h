#pragma once
// The stream base through which data trees, memory blocks and files are read and written, and the two
// memory streams the foundation needs itself: a growable memory stream and a read-only view of a buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"

QZ_EXCEPTION_CLASS(EReadError, EStreamError)
QZ_EXCEPTION_CLASS(EWriteError, EStreamError)
QZ_EXCEPTION_CLASS(EFOpenError, EStreamError)
QZ_EXCEPTION_CLASS(EFCreateError, EStreamError)

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Copies up to count bytes; returns how many were copied (fewer at the end, never negative).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Returns how many bytes were stored.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // From the end, the new position is Size + offset (offset is usually <= 0).
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize) = 0;

    int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    // Bytes left between the position and the end.
    int64_t Remaining() { return GetSize() - GetPosition(); }

    // Exactly count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes from source's position (count 0: from its start to its end); returns the count.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable stream over memory it owns.
class TMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return int64_t(m_size); }
    void SetSize(int64_t newSize) override;

    uint8_t* Memory() { return m_data.data(); }
    const uint8_t* Memory() const { return m_data.data(); }
    size_t Size() const { return m_size; }
    void Clear();
    // Hands the content out (the stream is empty afterwards).
    std::vector<uint8_t> TakeBytes();

private:
    void Reserve(size_t size);

    std::vector<uint8_t> m_data;  // capacity grows geometrically; m_size is the content
    size_t m_size = 0;
    size_t m_position = 0;
};

// A read-only stream over a caller's buffer: writes store nothing and report 0, SetSize does nothing.
class TReadOnlyBufferStream : public TStream {
public:
    TReadOnlyBufferStream(const void* buffer, size_t size)
        : m_data(static_cast<const uint8_t*>(buffer)), m_size(size) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return int64_t(m_size); }
    void SetSize(int64_t) override {}

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};
