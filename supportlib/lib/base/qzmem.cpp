/*
 * Lets several blocks look at parts of one reference-counted buffer. A block holds a buffer
 * pointer, an offset and a size; the copy constructor, Assign and Map all end in AttachView, which
 * checks the range and exchanges the reference. Growth beyond the buffer in SetSize moves that one
 * block to a new buffer and leaves the others on the old one. A block may report a size without
 * having bytes, so code that copies asks AvailableBytes first. The exports at the end wrap this
 * for outside callers and pass failures through TranslateExceptions.
 */
#include "supportlib/lib/base/qzmem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "supportlib/base_exports.h"

namespace kcr {

// The shared buffer. Its count changes only atomically, so blocks on different threads may share it; the
// thread that drops the last reference frees it.
struct CQZMemBuffer {
    std::atomic<int32_t> refcount{1};
    int32_t size = 0; // 0 when the allocation failed
    unsigned char* bytes = nullptr;
    bool owned = true;

    void AddRef() { refcount.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        // fetch_sub returns the count before the decrement, so 1 means this was the last
        // reference. The acquire-release order makes the other threads' use of the bytes come
        // before the free.
        if (refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (owned) LibFree(bytes);
        delete this;
    }
};

namespace {

void RefuseNegative(int value, const char* what) {
    if (value < 0)
        throw CException(std::string("Memory block: negative ") + what + " " + std::to_string(value));
}

// A new owned buffer of size bytes; without the bytes when they cannot be allocated.
CQZMemBuffer* NewOwnedBuffer(int size) {
    auto* buffer = new CQZMemBuffer;
    if (size > 0) {
        buffer->bytes = static_cast<unsigned char*>(LibMalloc(static_cast<size_t>(size)));
        buffer->size = buffer->bytes ? size : 0;
    }
    return buffer;
}

} // namespace

CQZMem::CQZMem() = default;

CQZMem::CQZMem(int size) {
    RefuseNegative(size, "size");
    m_buffer = NewOwnedBuffer(size);
    // The size asked for is kept even when the allocation failed; then bytes is null and the
    // buffer's own size is 0, which makes a later copy of this block throw in AttachView.
    m_size = size;
    m_data = m_buffer->bytes;
}

CQZMem::CQZMem(const CQZMem& other) {
    AttachView(other.m_buffer, other.m_offset, other.m_size);
}

CQZMem::CQZMem(void* bytes, int size) {
    RefuseNegative(size, "size");
    m_buffer = new CQZMemBuffer;
    m_buffer->size = size;
    m_buffer->bytes = static_cast<unsigned char*>(bytes);
    m_buffer->owned = false;
    m_size = size;
    m_data = m_buffer->bytes;
}

CQZMem::~CQZMem() {
    DropBuffer();
}

void CQZMem::DropBuffer() {
    if (m_buffer) m_buffer->Release();
    m_buffer = nullptr;
}

unsigned char* CQZMem::AttachView(CQZMemBuffer* buffer, int offset, int size) {
    if (!buffer) {
        DropBuffer();
        m_offset = 0;
        m_size = 0;
        m_data = nullptr;
        m_replaced = false;
        return nullptr;
    }
    RefuseNegative(offset, "offset");
    RefuseNegative(size, "size");
    // Summed in 64 bits so large values cannot wrap. With a buffer of 100 bytes, 60 bytes at
    // offset 40 fit and 61 are refused. Nothing has been changed up to here, so the block keeps
    // its view.
    if (int64_t{offset} + size > buffer->size)
        throw CException("Memory block: view of " + std::to_string(size) + " bytes at " +
                         std::to_string(offset) + " ends past its buffer of " + std::to_string(buffer->size) +
                         " bytes");
    // The new reference first: attaching a block to its own buffer must not free it on the way.
    buffer->AddRef();
    DropBuffer();
    m_buffer = buffer;
    m_offset = offset;
    m_size = size;
    // m_data is the start of the buffer, not of the view; GetPtr adds the offset.
    m_data = buffer->bytes;
    return GetPtr();
}

unsigned char* CQZMem::Assign(const CQZMem& source) {
    return AttachView(source.m_buffer, source.m_offset, source.m_size);
}

void CQZMem::Map(const CQZMem& source, int offset, int size) {
    if (!source.m_buffer) {
        AttachView(nullptr, 0, 0);
        return;
    }
    RefuseNegative(offset, "offset");
    // The offset counts from the source's view: 4 into a source at offset 16 gives 20. The range
    // is checked against the buffer's end, not the source's size.
    const int64_t start = int64_t{source.m_offset} + offset;
    if (start > INT32_MAX) throw CException("Memory block: offset " + std::to_string(offset) + " too large");
    AttachView(source.m_buffer, static_cast<int>(start), size);
}

int CQZMem::AvailableBytes() const {
    if (!m_data) return 0;
    return std::min(m_size, m_buffer->size - m_offset);
}

void CQZMem::SetSize(int size) {
    RefuseNegative(size, "size");
    m_replaced = false;
    // A 10-byte view at offset 16 of a 100-byte buffer can reach 84 bytes in place. The bytes it
    // gains are whatever the buffer holds there, possibly part of another block's view.
    const int room = m_buffer ? m_buffer->size - m_offset : 0;
    if (size <= room) {
        m_size = size;
        return;
    }
    // The room grows geometrically, so a block grown step by step (a stream written piece by piece, output
    // inflated chunk by chunk) copies each byte a bounded number of times instead of once per step. When the
    // larger room cannot be had, exactly the size asked for is tried.
    const int64_t grown = std::min<int64_t>(INT32_MAX, int64_t{m_size} + m_size / 2 + 64);
    // Growing from 100 to 110 bytes gives 100 + 50 + 64 = 214 bytes of room, so a later step to
    // 200 stays in place; growing from 100 to 1000 gets exactly 1000.
    CQZMemBuffer* buffer = NewOwnedBuffer(static_cast<int>(std::max<int64_t>(size, grown)));
    if (!buffer->bytes && grown > size) {
        buffer->Release();
        buffer = NewOwnedBuffer(size);
    }
    if (!buffer->bytes) {
        buffer->Release();
        throw CException("Memory block: " + std::to_string(size) + " bytes cannot be allocated");
    }
    // Only bytes that exist are copied: a block whose allocation failed reports a size but has no bytes.
    if (const int keep = AvailableBytes(); keep > 0)
        std::memcpy(buffer->bytes, GetPtr(), static_cast<size_t>(keep));
    // The old bytes had to be copied before this, since dropping the last reference frees them.
    // Pointers from an earlier GetPtr do not follow the move.
    DropBuffer();
    m_buffer = buffer;
    m_offset = 0;
    m_size = size;
    m_data = buffer->bytes;
    m_replaced = true;
}

std::unique_ptr<CQZMem> CQZMem::Clone() const {
    if (AvailableBytes() < m_size)
        throw CException("Memory block of " + std::to_string(m_size) + " bytes holds no data to copy");
    auto clone = std::make_unique<CQZMem>(m_size);
    if (m_size > 0 && !clone->GetPtr())
        throw CException("Memory block: " + std::to_string(m_size) + " bytes cannot be allocated");
    if (m_size > 0) std::memcpy(clone->GetPtr(), GetPtr(), static_cast<size_t>(m_size));
    return clone;
}

void CQZMem::CopyTo(CQZMem& target) const {
    if (target.m_size < m_size)
        throw CException("Memory block: copy of " + std::to_string(m_size) + " bytes into a block of " +
                         std::to_string(target.m_size));
    if (m_size == 0) return;
    if (AvailableBytes() < m_size || target.AvailableBytes() < m_size)
        throw CException("Memory block of " + std::to_string(m_size) + " bytes holds no data to copy");
    // Both blocks may view the same buffer and overlap, which memcpy does not allow.
    std::memmove(target.GetPtr(), GetPtr(), static_cast<size_t>(m_size));
}

bool CQZMem::LoadFromFile(const char* fileName) {
    const std::string name = fileName ? fileName : "";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
    if (!file) throw CException("Memory block: cannot open file \"" + name + "\"");
    constexpr int kHeaderSize = 16;
    unsigned char header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file.get()) != kHeaderSize)
        throw CException("Memory block: file \"" + name + "\" is shorter than its header");
    // Bytes 20 01 00 00 (hex) give 288, so a payload of 272. A value with the top bit set turns
    // negative and fails the next check.
    const int32_t length = static_cast<int32_t>(uint32_t{header[4]} | uint32_t{header[5]} << 8 |
                                                uint32_t{header[6]} << 16 | uint32_t{header[7]} << 24);
    if (length < kHeaderSize)
        throw CException("Memory block: file \"" + name + "\" gives a length of " + std::to_string(length));

    // The header is outside input: checked against the file's real length before anything is allocated.
    if (std::fseek(file.get(), 0, SEEK_END) != 0 || std::ftell(file.get()) < length)
        throw CException("Memory block: file \"" + name + "\" is shorter than the " + std::to_string(length) +
                         " bytes it gives");
    // The file is read into a separate block first, so a short read leaves this block as it was.
    CQZMem content(length);
    if (!content.GetPtr())
        throw CException("Memory block: " + std::to_string(length) + " bytes cannot be allocated");
    std::rewind(file.get());
    if (std::fread(content.GetPtr(), 1, static_cast<size_t>(length), file.get()) !=
        static_cast<size_t>(length))
        throw CException("Memory block: file \"" + name + "\" is shorter than the " + std::to_string(length) +
                         " bytes it gives");
    CQZMem payload;
    payload.Map(content, kHeaderSize, length - kHeaderSize);

    // With a size of 0, SetSize finds no old bytes to copy if it needs a new buffer. If the
    // present room is enough, the payload goes into the buffer in place and other blocks sharing
    // it see the change.
    m_size = 0;
    m_replaced = false;
    SetSize(length - kHeaderSize);
    payload.CopyTo(*this);
    return true;
}

unsigned char* CQZMem::GetPtr() const {
    return m_data ? m_data + m_offset : nullptr;
}

// An empty block answers 1, so IsShared is false for it.
int CQZMem::GetRefCount() const {
    return m_buffer ? m_buffer->refcount.load(std::memory_order_relaxed) : 1;
}

// ---- Exports ----

namespace {

// Called inside TranslateExceptions, so that a null block is reported like any other failure.
CQZMem& Need(CQZMem* block) {
    if (!block) throw CException("Memory block: null block");
    return *block;
}

} // namespace

CQZMem* D_QZMEM_Create1() {
    return TranslateExceptions([] { return new CQZMem; });
}

CQZMem* D_QZMEM_Create2(int size) {
    return TranslateExceptions([&] { return new CQZMem(size); });
}

CQZMem* D_QZMEM_Create3(CQZMem* source) {
    return TranslateExceptions([&] { return new CQZMem(Need(source)); });
}

// Drops only this block's reference; the buffer lives on while other blocks view it.
void D_QZMEM_Destroy(CQZMem* block) {
    TranslateExceptions([&] { delete block; });
}

void* D_QZMEM_Assign(CQZMem* target, CQZMem* source) {
    return TranslateExceptions([&]() -> void* { return Need(target).Assign(Need(source)); });
}

void D_QZMEM_Map(CQZMem* target, CQZMem* source, int offset, int size) {
    TranslateExceptions([&] { Need(target).Map(Need(source), offset, size); });
}

void D_QZMEM_SetSize(CQZMem* block, int size) {
    TranslateExceptions([&] { Need(block).SetSize(size); });
}

// This and the accessors below skip TranslateExceptions, as nothing in them throws.
void* D_QZMEM_GetPtr(CQZMem* block) {
    return block ? block->GetPtr() : nullptr;
}

int D_QZMEM_GetSize(CQZMem* block) {
    return block ? block->GetSize() : 0;
}

int D_QZMEM_GetRefCount(CQZMem* block) {
    return block ? block->GetRefCount() : 1;
}

bool D_QZMEM_IsShared(CQZMem* block) {
    return block && block->IsShared();
}

bool D_QZMEM_IsReplaced(CQZMem* block) {
    return block && block->IsReplaced();
}

bool D_QZMEM_LoadFromFile(CQZMem* block, const char* fileName) {
    return TranslateExceptions([&] { return Need(block).LoadFromFile(fileName); });
}

} // namespace kcr
