#pragma once
// Streams: the stream base class the foundation serialises through, and streams over a string, over a
// byte array and over a caller's fixed buffer. Data trees are written to and read from memory through
// them; the wire layer frames its packets with them.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"

QZ_EXCEPTION_CLASS(EReadError, EStreamError)
QZ_EXCEPTION_CLASS(EWriteError, EStreamError)
QZ_EXCEPTION_CLASS(EFOpenError, EStreamError)
QZ_EXCEPTION_CLASS(EFCreateError, EStreamError)

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
  public:
    virtual ~TStream() = default;
    // Copies up to count bytes; returns how many were copied (fewer at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() const = 0;
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    virtual void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t GetPosition() { return Position(); }
    int64_t GetSize() const { return Size(); }
    // Bytes left between the position and the end.
    int64_t Remaining() { return Size() - Position(); }
    // Exactly count bytes, else EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (all of it from its start when count is 0); returns the count.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// Read, Write, Seek and SetSize over a growable container of bytes. The position may be set past the
// end (SetPosition); a write there fills the gap with zero bytes.
template <typename Container> class TQZContainerStream : public TStream {
  public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // The position lands at Offset, Position + Offset or Size + Offset, clamped to 0 .. Size.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() const override { return int64_t(m_data.size()); }
    void SetSize(int64_t newSize) override;
    void SetPosition(int64_t position) override { m_position = position < 0 ? 0 : position; }

  protected:
    explicit TQZContainerStream(Container data) : m_data(std::move(data)) {}
    Container m_data;
    int64_t m_position = 0;
};

extern template class TQZContainerStream<std::string>;
extern template class TQZContainerStream<std::vector<uint8_t>>;

class TQZStringStream : public TQZContainerStream<std::string> {
  public:
    explicit TQZStringStream(std::string s = {}) : TQZContainerStream(std::move(s)) {}
    const std::string& DataString() const { return m_data; }
    std::string TakeDataString() { return std::move(m_data); }
};

class TQZByteStream : public TQZContainerStream<std::vector<uint8_t>> {
  public:
    explicit TQZByteStream(std::vector<uint8_t> bytes = {}) : TQZContainerStream(std::move(bytes)) {}
    const std::vector<uint8_t>& Bytes() const { return m_data; }
    std::vector<uint8_t> TakeBytes() { return std::move(m_data); }
};

// A stream over a buffer that the caller owns and sizes; it never grows.
class TQZStaticBufferStream : public TStream {
  public:
    QZ_EXCEPTION_CLASS(EQZStaticBufferStream, Exception)

    TQZStaticBufferStream(void* buffer, int64_t size)
        : m_buffer(static_cast<uint8_t*>(buffer)), m_size(size) {}
    int64_t Read(void* buffer, int64_t count) override;
    // Raises "Static buffer overwrite" rather than writing past the buffer.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() const override { return m_size; }
    // Always raises "Invalid operation: SetSize".
    void SetSize(int64_t newSize) override;

  private:
    uint8_t* m_buffer;
    int64_t m_size;
    int64_t m_position = 0;
};

// A growable stream over memory it owns.
class TMemoryStream : public TQZByteStream {
  public:
    uint8_t* Memory() { return m_data.data(); }
    const uint8_t* Memory() const { return m_data.data(); }
    void Clear() {
        m_data.clear();
        m_position = 0;
    }
};

// A read-only stream over a caller's buffer: writes store nothing and report 0, SetSize does nothing.
class TReadOnlyBufferStream : public TStream {
  public:
    TReadOnlyBufferStream(const void* buffer, size_t size)
        : m_data(static_cast<const uint8_t*>(buffer)), m_size(int64_t(size)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() const override { return m_size; }
    void SetSize(int64_t) override {}
    // The caller's buffer (a reader may take bytes from it directly, then Seek to where it stopped).
    const uint8_t* Data() const { return m_data; }

  private:
    const uint8_t* m_data;
    int64_t m_size;
    int64_t m_position = 0;
};
