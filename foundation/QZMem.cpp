/*
 * Wraps memory blocks of the kcr library in shared objects and offers a byte stream over them.
 * Each TQZMem owns one block handle and reaches it through QZLibCall; the CreateQZMem functions
 * all end in CreateQZMemFromBlock, which builds the wrapper. TQZMemStream keeps only a position
 * and asks the block for its size and address on each operation, so several streams can share one
 * block, each with its own position. A failed allocation shows as a null pointer for a nonzero
 * size and is raised as EQZMemOutOfMemory.
 */
#include "foundation/QZMem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZLib.h"
#include "supportlib/lib/base/qzmem.h"

#include "foundation/QZFormat.h"

namespace {

// Holds exactly one block at a time and destroys it at the end; only Detach changes which block
// that is.
class TQZMem : public IQZMem {
  public:
    explicit TQZMem(kcr::CQZMem* block) : m_block(block) {}
    ~TQZMem() override {
        try {
            QZLibCall([&] { kcr::D_QZMEM_Destroy(m_block); });
        } catch (const std::exception& e) {
            // A destructor must not throw, so a failure is logged and goes no further.
            DebugPrintProcException(e);
        }
    }

    kcr::CQZMem* GetCQZMem() override { return m_block; }
    bool IsShared() override {
        return QZLibCall([&] { return kcr::D_QZMEM_IsShared(m_block); });
    }
    uint8_t* GetMemory() override {
        return static_cast<uint8_t*>(QZLibCall([&] { return kcr::D_QZMEM_GetPtr(m_block); }));
    }
    const uint8_t* GetPtr() override { return GetMemory(); }
    int32_t GetSize() override {
        return QZLibCall([&] { return kcr::D_QZMEM_GetSize(m_block); });
    }
    void SetSize(int32_t size) override {
        if (size == GetSize()) return;
        QZLibCall([&] { kcr::D_QZMEM_SetSize(m_block, size); });
        // The resize call gives no result here, so the pointer is what tells whether it worked. A
        // size of 0 may rightly have no memory.
        if (size > 0 && !GetMemory())
            throw EQZMemOutOfMemory(Format("QZMem.SetSize failed (Size=%d)", {size}));
    }
    bool IsReplaced() override {
        return QZLibCall([&] { return kcr::D_QZMEM_IsReplaced(m_block); });
    }
    void Map(const IQZMemPtr& source, int32_t offset, int32_t size) override {
        kcr::CQZMem* sourceBlock = source ? source->GetCQZMem() : nullptr;
        if (!sourceBlock) {
            // Mapping nothing makes this block empty, as mapping an empty block does.
            QZLibCall([&] { kcr::D_QZMEM_SetSize(m_block, 0); });
            return;
        }
        QZLibCall([&] { kcr::D_QZMEM_Map(m_block, sourceBlock, offset, size); });
    }
    void LoadFromFile(const std::string& fileName) override {
        std::ifstream in(fileName, std::ios::binary);
        if (!in) throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, std::strerror(errno)}));
        in.seekg(0, std::ios::end);
        auto size = int64_t(in.tellg());
        in.seekg(0);
        // Checked before the cast below, which would otherwise cut a larger length down to a wrong
        // 32-bit size.
        if (size > INT32_MAX) throw EQZMemOutOfMemory(Format("QZMem.SetSize failed (Size=%d)", {size}));
        SetSize(int32_t(size));
        if (size > 0 && !in.read(reinterpret_cast<char*>(GetMemory()), size))
            throw EReadError("Stream read error");
    }
    void SaveToFile(const std::string& fileName) override {
        std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
        if (!out)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, std::strerror(errno)}));
        out.write(reinterpret_cast<const char*>(GetPtr()), GetSize());
        if (!out) throw EWriteError("Stream write error");
    }
    kcr::CQZMem* Detach() override {
        // The replacement is created first: if that throws, m_block is unchanged and still owned.
        // Afterwards the caller owns the returned block, and this object goes on with the fresh
        // one.
        kcr::CQZMem* fresh = QZLibCall([] { return kcr::D_QZMEM_Create1(); });
        return std::exchange(m_block, fresh);
    }

  private:
    kcr::CQZMem* m_block;
};

} // namespace

IQZMemPtr CreateQZMem() {
    return CreateQZMemFromBlock(QZLibCall([] { return kcr::D_QZMEM_Create1(); }));
}

IQZMemPtr CreateQZMemSized(int32_t size) {
    // Negative sizes are refused before they reach the library; 0 is valid and skips the pointer
    // check below.
    if (size < 0) throw EQZMemOutOfMemory(Format("CreateQZMem failed (Size=%d)", {size}));
    auto mem = CreateQZMemFromBlock(QZLibCall([&] { return kcr::D_QZMEM_Create2(size); }));
    if (size > 0 && !mem->GetMemory())
        throw EQZMemOutOfMemory(Format("CreateQZMem failed (Size=%d)", {size}));
    return mem;
}

IQZMemPtr CreateQZMemMap(const IQZMemPtr& source, int32_t offset, int32_t size) {
    auto mem = CreateQZMem();
    mem->Map(source, offset, size);
    return mem;
}

// Takes ownership of the block, which the wrapper's destructor destroys, so the caller must not
// destroy it too. A null block is replaced by a new one, so the wrapper always has a block to work
// on.
IQZMemPtr CreateQZMemFromBlock(kcr::CQZMem* block) {
    if (!block) block = QZLibCall([] { return kcr::D_QZMEM_Create1(); });
    return std::make_shared<TQZMem>(block);
}

TQZMemStream::TQZMemStream(IQZMemPtr mem) : m_mem(mem ? std::move(mem) : CreateQZMem()) {}

int64_t TQZMemStream::Read(void* buffer, int64_t count) {
    // Reads what is left when less than count remains: at position 8 of 10 bytes, a request for 5
    // returns 2. The difference turns negative if the block was shrunk elsewhere below the
    // position, which also ends as 0 bytes read.
    int64_t n = std::min<int64_t>(count, int64_t(m_mem->GetSize()) - m_position);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_mem->GetPtr() + m_position, size_t(n));
    m_position += int32_t(n);
    return n;
}

int64_t TQZMemStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Blocks are sized by 32-bit counts.
    if (int64_t(m_position) + count > INT32_MAX) throw EWriteError("Stream write error");
    // Grows the block just enough and never shrinks it: 4 bytes written at position 8 of a 10-byte
    // block make it 12, while a write inside the block leaves its size alone.
    if (int64_t(m_position) + count > m_mem->GetSize()) m_mem->SetSize(int32_t(m_position + count));
    // The address is fetched after the resize, since growing may move the memory.
    std::memcpy(m_mem->GetMemory() + m_position, buffer, size_t(count));
    m_position += int32_t(count);
    return count;
}

int64_t TQZMemStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t size = m_mem->GetSize();
    int64_t target = m_position;
    switch (origin) {
    case TSeekOrigin::soBeginning:
        target = offset;
        break;
    case TSeekOrigin::soCurrent:
        target = m_position + offset;
        break;
    // From the end the stream lands at size + offset, like every other stream; subtracting the
    // offset would send a caller's "last 4 bytes" seek (-4) past the end.
    case TSeekOrigin::soEnd:
        target = size + offset;
        break;
    }
    // Keeps the position within the block, so seeking past the end stops at the end and does not
    // grow it. With 10 bytes, -4 from the end gives 6, and +5 from the end gives 10.
    m_position = int32_t(std::clamp<int64_t>(target, 0, size));
    return m_position;
}

void TQZMemStream::SetSize(int64_t newSize) {
    m_mem->SetSize(int32_t(newSize));
    // After a shrink the position is pulled back to the new end, so that the next write continues
    // there; growing leaves it where it was.
    if (m_position > newSize) m_position = int32_t(std::max<int64_t>(newSize, 0));
}
