#pragma once
// Memory blocks: the library's unit of byte data. A block (CQZMem) is a view (offset and size) of a
// reference-counted buffer, so several blocks share one buffer without copying; a block that must grow past
// its buffer moves to a buffer of its own.
//
// Programs outside the library hold blocks only through the D_QZMEM_ exports below; the class itself is for
// the library's own code.
#include <cstdint>
#include <memory>

#include "supportlib/qzlib_export.h"

namespace kcr {

struct CQZMemBuffer;

class CQZMem {
  public:
    // An empty block: no buffer, offset 0, size 0, no data.
    CQZMem();
    // size bytes in a new buffer of its own; the bytes are not initialised. When they cannot be allocated the
    // block reports the size but holds no data (GetPtr() is null). A negative size is refused.
    explicit CQZMem(int size);
    // A second view of the same buffer, offset and size (no copy).
    CQZMem(const CQZMem& other);
    // Wraps caller memory without owning it (the caller keeps it alive). A negative size is refused.
    CQZMem(void* bytes, int size);
    virtual ~CQZMem();
    CQZMem& operator=(const CQZMem&) = delete;

    // Views size bytes of buffer from offset (null buffer: the block becomes empty). A view past the buffer's
    // end is refused and the block keeps its previous view. Returns the view's address (null without data).
    unsigned char* AttachView(CQZMemBuffer* buffer, int offset, int size);
    // Views what source views. Returns the view's address; null when source is empty.
    unsigned char* Assign(const CQZMem& source);
    // Views size bytes of source's buffer starting offset bytes after source's own start.
    void Map(const CQZMem& source, int offset, int size);
    // Within the buffer's room only the size changes (shared bytes stay shared); beyond it the view moves to
    // a new buffer holding a copy of the old bytes, and IsReplaced() becomes true. The new buffer's room is
    // at least half as large again as the old size, so growing step by step costs amortised linear time.
    void SetSize(int size);
    // A new block with a buffer of its own holding a copy of the bytes.
    std::unique_ptr<CQZMem> Clone() const;
    // Copies this block's bytes to the start of target's view; target must be at least as large.
    void CopyTo(CQZMem& target) const;
    // Replaces the bytes with the payload of a file: a 16-byte header whose little-endian 32-bit value at
    // offset 4 is the length of header plus payload, then the payload.
    bool LoadFromFile(const char* fileName);

    unsigned char* GetPtr() const;
    int GetSize() const { return m_size; }
    int GetRefCount() const;
    bool IsShared() const { return GetRefCount() > 1; }
    bool IsReplaced() const { return m_replaced; }

  private:
    void DropBuffer();
    // Bytes of the view that really exist: none for a block whose allocation failed.
    int AvailableBytes() const;

    CQZMemBuffer* m_buffer = nullptr;
    int32_t m_offset = 0;
    int32_t m_size = 0;
    unsigned char* m_data = nullptr;
    bool m_replaced = false;
};

// ---- Exports ----
// Those that can fail report it as LibraryError (see base_exports.h). Every block argument must be non-null
// (Destroy accepts null); the accessors answer for a null block as for an empty one.

QZLIB_EXPORT CQZMem* D_QZMEM_Create1();
QZLIB_EXPORT CQZMem* D_QZMEM_Create2(int size);
QZLIB_EXPORT CQZMem* D_QZMEM_Create3(CQZMem* source);
QZLIB_EXPORT void D_QZMEM_Destroy(CQZMem* block);
QZLIB_EXPORT void* D_QZMEM_Assign(CQZMem* target, CQZMem* source);
QZLIB_EXPORT void D_QZMEM_Map(CQZMem* target, CQZMem* source, int offset, int size);
QZLIB_EXPORT void D_QZMEM_SetSize(CQZMem* block, int size);
QZLIB_EXPORT void* D_QZMEM_GetPtr(CQZMem* block);
QZLIB_EXPORT int D_QZMEM_GetSize(CQZMem* block);
QZLIB_EXPORT int D_QZMEM_GetRefCount(CQZMem* block);
QZLIB_EXPORT bool D_QZMEM_IsShared(CQZMem* block);
QZLIB_EXPORT bool D_QZMEM_IsReplaced(CQZMem* block);
QZLIB_EXPORT bool D_QZMEM_LoadFromFile(CQZMem* block, const char* fileName);

} // namespace kcr
