#pragma once
// The client-side face of the support library's reference-counted memory blocks: IQZMem/TQZMem, the
// factories and a stream over one block.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/QZBaseException.h"
#include "foundation/QZGuid.h"
#include "foundation/QZStreams.h"

QZ_EXCEPTION_CLASS(EQZMem, Exception)
QZ_EXCEPTION_CLASS(EQZMemOutOfMemory, EQZMem)

namespace kcr {
class CQZMem;
}

class IQZMem;
using IQZMemPtr = std::shared_ptr<IQZMem>;

// {39D7BE1B-4998-4D52-8246-C6A9BA1B9280}
inline constexpr TGUID IID_IQZMem{
    0x39D7BE1B, 0x4998, 0x4D52, {0x82, 0x46, 0xC6, 0xA9, 0xBA, 0x1B, 0x92, 0x80}};

class IQZMem {
  public:
    virtual ~IQZMem() = default;
    // The wrapped library block, for passing to library functions; the wrapper keeps owning it.
    virtual kcr::CQZMem* GetCQZMem() = 0;
    // The block's buffer is referenced by another block.
    virtual bool IsShared() = 0;
    // Address of the first byte; nullptr when the block has no buffer.
    virtual uint8_t* GetMemory() = 0;
    virtual const uint8_t* GetPtr() = 0;
    virtual int32_t GetSize() = 0;
    // Raises EQZMemOutOfMemory "QZMem.SetSize failed (Size=%d)" when the bytes cannot be had.
    virtual void SetSize(int32_t size) = 0;
    // The last resize had to move the bytes to a new buffer.
    virtual bool IsReplaced() = 0;
    // This block becomes a view of size bytes of source's buffer from offset, without copying.
    virtual void Map(const IQZMemPtr& source, int32_t offset, int32_t size) = 0;
    virtual void LoadFromFile(const std::string& fileName) = 0;
    virtual void SaveToFile(const std::string& fileName) = 0;
    // Hands the wrapped block to the caller (who now owns it) and wraps a new empty block instead.
    virtual kcr::CQZMem* Detach() = 0;
};

IQZMemPtr CreateQZMem();
// Raises EQZMemOutOfMemory "CreateQZMem failed (Size=%d)" when size > 0 and no memory came.
IQZMemPtr CreateQZMemSized(int32_t size);
IQZMemPtr CreateQZMemMap(const IQZMemPtr& source, int32_t offset, int32_t size);
// Takes over a block a library call returned; it is destroyed with the wrapper.
IQZMemPtr CreateQZMemFromBlock(kcr::CQZMem* block);

// A stream over one block; writes past the end grow the block.
class TQZMemStream : public TStream {
  public:
    explicit TQZMemStream(IQZMemPtr mem = nullptr);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // The result is clamped into 0..size; from the end the position is size + offset.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() const override { return m_mem->GetSize(); }
    void SetSize(int64_t newSize) override;

    const IQZMemPtr& Mem() const { return m_mem; }

  private:
    IQZMemPtr m_mem;
    int32_t m_position = 0;
};
