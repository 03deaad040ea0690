#include "foundation/QZMem.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/QZFormat.h"

// Until the support library's blocks are bound, blocks are held by this stand-in with the same view
// model: a shared buffer, an offset and a size.
namespace {

struct Block {
    std::shared_ptr<std::vector<uint8_t>> buffer;
    int32_t offset = 0;
    int32_t size = 0;
    bool replaced = false;
};

uint8_t* BlockPtr(Block& b) { return b.buffer ? b.buffer->data() + b.offset : nullptr; }

void BlockSetSize(Block& b, int32_t n) {
    b.replaced = false;
    int32_t room = b.buffer ? int32_t(b.buffer->size()) - b.offset : 0;
    if (n <= room) {
        b.size = n;
        return;
    }
    auto fresh = std::make_shared<std::vector<uint8_t>>(size_t(n));
    if (b.size > 0) std::memcpy(fresh->data(), BlockPtr(b), size_t(b.size));
    b.buffer = std::move(fresh);
    b.offset = 0;
    b.size = n;
    b.replaced = true;
}

class TQZMem : public IQZMem {
public:
    TQZMem() = default;
    explicit TQZMem(int32_t size) {
        if (size > 0) BlockSetSize(m_block, size);
        m_block.replaced = false;
    }

    kcr::CQZMem* GetCQZMem() override { return nullptr; }
    bool IsShared() override { return m_block.buffer && m_block.buffer.use_count() > 1; }
    uint8_t* GetMemory() override { return BlockPtr(m_block); }
    const uint8_t* GetPtr() override { return BlockPtr(m_block); }
    int32_t GetSize() override { return m_block.buffer ? m_block.size : 0; }
    void SetSize(int32_t size) override {
        if (size == GetSize()) return;
        if (size < 0) throw EQZMemOutOfMemory(Format("QZMem.SetSize failed (Size=%d)", {size}));
        BlockSetSize(m_block, size);
        if (size > 0 && !GetMemory()) throw EQZMemOutOfMemory(Format("QZMem.SetSize failed (Size=%d)", {size}));
    }
    bool IsReplaced() override { return m_block.replaced; }
    void Map(const IQZMemPtr& source, int32_t offset, int32_t size) override {
        auto* src = dynamic_cast<TQZMem*>(source.get());
        if (!src || !src->m_block.buffer) {
            m_block = Block{};
            return;
        }
        int64_t start = int64_t(src->m_block.offset) + offset;
        if (offset < 0 || size < 0 || start + size > int64_t(src->m_block.buffer->size()))
            throw EQZMem(Format("QZMem.Map failed (Offset=%d, Size=%d)", {offset, size}));
        bool replaced = m_block.replaced;
        m_block = Block{src->m_block.buffer, int32_t(start), size, replaced};
    }
    void LoadFromFile(const std::string& fileName) override {
        std::ifstream in(fileName, std::ios::binary);
        if (!in) throw EOSError(Format("Cannot open file \"%s\"", {fileName}));
        in.seekg(0, std::ios::end);
        auto size = int64_t(in.tellg());
        in.seekg(0);
        if (size > INT32_MAX) throw EQZMemOutOfMemory(Format("QZMem.SetSize failed (Size=%d)", {size}));
        SetSize(int32_t(size));
        if (size > 0 && !in.read(reinterpret_cast<char*>(GetMemory()), size))
            throw EReadError("Stream read error");
    }
    void SaveToFile(const std::string& fileName) override {
        std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
        if (!out) throw EOSError(Format("Cannot create file \"%s\"", {fileName}));
        out.write(reinterpret_cast<const char*>(GetPtr()), GetSize());
        if (!out) throw EWriteError("Stream write error");
    }
    kcr::CQZMem* Detach() override {
        m_block = Block{};
        return nullptr;
    }

private:
    Block m_block;
};

}  // namespace

IQZMemPtr CreateQZMem() { return std::make_shared<TQZMem>(); }

IQZMemPtr CreateQZMemSized(int32_t size) {
    if (size < 0) throw EQZMemOutOfMemory(Format("CreateQZMem failed (Size=%d)", {size}));
    auto mem = std::make_shared<TQZMem>(size);
    if (size > 0 && !mem->GetMemory()) throw EQZMemOutOfMemory(Format("CreateQZMem failed (Size=%d)", {size}));
    return mem;
}

IQZMemPtr CreateQZMemMap(const IQZMemPtr& source, int32_t offset, int32_t size) {
    auto mem = CreateQZMem();
    mem->Map(source, offset, size);
    return mem;
}

IQZMemPtr CreateQZMemFromBlock(kcr::CQZMem*) { return CreateQZMem(); }

TQZMemStream::TQZMemStream(IQZMemPtr mem) : m_mem(mem ? std::move(mem) : CreateQZMem()) {}

int32_t TQZMemStream::Read(void* buffer, int32_t count) {
    int32_t n = std::min(count, m_mem->GetSize() - m_position);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_mem->GetPtr() + m_position, size_t(n));
    m_position += n;
    return n;
}

int32_t TQZMemStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (int64_t(m_position) + count > m_mem->GetSize()) m_mem->SetSize(m_position + count);
    std::memcpy(m_mem->GetMemory() + m_position, buffer, size_t(count));
    m_position += count;
    return count;
}

int64_t TQZMemStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t size = m_mem->GetSize();
    int64_t target = m_position;
    switch (origin) {
        case TSeekOrigin::soBeginning: target = offset; break;
        case TSeekOrigin::soCurrent: target = m_position + offset; break;
        // From the end the stream lands at size + offset, like every other stream; subtracting the
        // offset would send a caller's "last 4 bytes" seek (-4) past the end.
        case TSeekOrigin::soEnd: target = size + offset; break;
    }
    m_position = int32_t(std::clamp<int64_t>(target, 0, size));
    return m_position;
}

void TQZMemStream::SetSize(int64_t newSize) {
    m_mem->SetSize(int32_t(newSize));
    if (m_position > newSize) m_position = int32_t(std::max<int64_t>(newSize, 0));
}
