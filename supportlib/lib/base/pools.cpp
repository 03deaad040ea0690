/*
 * Serves fixed-size blocks from chunks and keeps one pool per block size in a registry. PoolAlloc
 * and PoolFree take the registry's mutex, look up the pool with GetPool and call Alloc or Free,
 * which do no locking of their own. A pool's free list is never left empty between calls: Alloc
 * adds a chunk as soon as it takes the last free block, and Free gives a chunk back only while
 * free blocks remain elsewhere. InitPools has to run first; without a registry PoolAlloc and
 * PoolFree throw.
 */
#include "supportlib/lib/base/pools.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/mutex.h"

namespace kcr {

namespace {

// Small block sizes would otherwise reach the C heap for every few blocks.
int MinimumChunkCount(int blockSize, int count) {
    if (blockSize < 16) return std::max(count, 1024);
    if (blockSize < 64) return std::max(count, 512);
    if (blockSize < 256) return std::max(count, 64);
    if (blockSize < 1024) return std::max(count, 16);
    return std::max(count, 1);
}

// Grows by about 27 percent, rounded down: 512 becomes 650, while counts of 1 to 3 stay as they
// are. The product is taken in 64 bits because count * 1300 can exceed an int.
int GrownChunkCount(int count) {
    const int64_t grown = int64_t{count} * CPool::kGrowthNumerator / CPool::kGrowthDenominator;
    return static_cast<int>(std::min<int64_t>(grown, INT32_MAX));
}

// Sizes that are multiples of 4 below this are found by index; every other size through the map.
constexpr int kTableLimit = 0x40000;

struct PoolRegistry {
    CMutex mutex{"Mutex"};
    std::vector<CPool*> table = std::vector<CPool*>(kTableLimit / 4, nullptr);
    std::map<int, CPool*> bySize;
    std::vector<CPool*> all; // in order of creation
};

PoolRegistry* g_registry = nullptr;

PoolRegistry& Registry() {
    if (!g_registry) throw CException("memory pools are not available");
    return *g_registry;
}

} // namespace

// A pool of 16-byte blocks asked for with a count of 10 starts with 512. Its release threshold is
// 104857600 / 24, or 4369066 blocks.
CPool::CPool(int blockSize, int chunkCount)
    : m_blockSize(blockSize),
      m_releaseThreshold(static_cast<int>(kReleaseBytes / static_cast<uint32_t>(blockSize + 8))),
      m_nextChunkCount(MinimumChunkCount(blockSize, chunkCount)) {
    Chunk* chunk = NewChunk(m_nextChunkCount);
    if (!chunk) throw CException("Not enough memory to extend pool");
    m_chunks = chunk;
    m_freeList = chunk->headers;
}

CPool::~CPool() {
    while (m_chunks) {
        Chunk* chunk = m_chunks;
        m_chunks = chunk->next;
        LibFree(chunk->data);
        delete chunk;
    }
}

// Builds a chunk with its headers linked in block order, so header i belongs to block i. The new
// blocks are counted in m_capacity here, but linking the chunk and its headers into the pool is
// left to the caller.
CPool::Chunk* CPool::NewChunk(int count) {
    // Headers follow the data blocks, aligned for their pointers (block sizes need not be multiples of 8).
    const size_t dataBytes = static_cast<size_t>(count) * static_cast<size_t>(m_blockSize);
    const size_t headerOffset = (dataBytes + alignof(Header) - 1) / alignof(Header) * alignof(Header);
    const size_t totalBytes = headerOffset + static_cast<size_t>(count) * sizeof(Header);
    auto* data = static_cast<unsigned char*>(LibMalloc(totalBytes));
    Chunk* chunk = data ? new (std::nothrow) Chunk{} : nullptr;
    if (!chunk) {
        LibFree(data);
        GetLogger()->Print(1, "Malloc error[%zu bytes]: %s", totalBytes, "Not enough memory to extend pool");
        return nullptr;
    }
    chunk->data = data;
    chunk->headers = reinterpret_cast<Header*>(data + headerOffset);
    chunk->count = count;
    chunk->inUse = 0;
    chunk->blockSize = m_blockSize;
    chunk->next = nullptr;
    for (int i = 0; i < count; ++i) {
        chunk->headers[i].next = i + 1 < count ? &chunk->headers[i + 1] : nullptr;
        chunk->headers[i].chunk = chunk;
    }
    m_capacity += count;
    return chunk;
}

void* CPool::Alloc() {
    Header* header = m_freeList;
    header->chunk->inUse++;
    m_freeList = header->next;
    if (!m_freeList) {
        Chunk* chunk = NewChunk(m_nextChunkCount);
        if (!chunk) {
            // No block of a missing chunk is ever handed out: the taken one goes back and the call fails.
            header->chunk->inUse--;
            m_freeList = header;
            throw CException("Not enough memory to extend pool");
        }
        chunk->next = m_chunks;
        m_chunks = chunk;
        m_freeList = chunk->headers;
        m_nextChunkCount = GrownChunkCount(m_nextChunkCount);
    }
    header->next = header;
    m_used++;
    Chunk* chunk = header->chunk;
    return chunk->data + static_cast<size_t>(m_blockSize) * static_cast<size_t>(header - chunk->headers);
}

void CPool::Free(void* address) {
    auto* bytes = static_cast<unsigned char*>(address);
    Chunk* chunk = m_chunks;
    while (chunk && !(bytes >= chunk->data && bytes < chunk->data + static_cast<size_t>(chunk->count) *
                                                                        static_cast<size_t>(m_blockSize)))
        chunk = chunk->next;
    if (!chunk)
        throw CException("Pool of " + std::to_string(m_blockSize) +
                         " bytes: address is not one of its blocks");
    // The distance from the chunk's start gives the header: with 16-byte blocks, offset 48 is
    // header 3, while offset 40 lies inside a block and is refused.
    const size_t offset = static_cast<size_t>(bytes - chunk->data);
    Header* header = &chunk->headers[offset / static_cast<size_t>(m_blockSize)];
    if (offset % static_cast<size_t>(m_blockSize) != 0 || header->next != header)
        throw CException("Pool of " + std::to_string(m_blockSize) +
                         " bytes: address is not a handed-out block");

    header->next = m_freeList;
    m_freeList = header;
    chunk->inUse--;
    if (m_capacity >= m_releaseThreshold) {
        m_releaseCounter++;
        // m_used still counts the returned block here. This chunk had count - 1 free blocks before
        // the return, so more than count means at least two lie in other chunks and the free list
        // cannot run empty.
        if (chunk->inUse == 0 && m_capacity - m_used > chunk->count) ReleaseChunk(chunk);
    }
    m_used--;
}

void CPool::ReleaseChunk(Chunk* chunk) {
    // The headers lie in the chunk's own memory, so each must leave the free list before that
    // memory is freed. This walks the pool's whole free list.
    for (Header** link = &m_freeList; *link;) {
        if ((*link)->chunk == chunk)
            *link = (*link)->next;
        else
            link = &(*link)->next;
    }
    for (Chunk** link = &m_chunks; *link; link = &(*link)->next) {
        if (*link == chunk) {
            *link = chunk->next;
            break;
        }
    }
    m_capacity -= chunk->count;
    LibFree(chunk->data);
    delete chunk;
}

std::vector<int> CPool::GetChunkCounts() const {
    std::vector<int> counts;
    for (const Chunk* chunk = m_chunks; chunk; chunk = chunk->next)
        counts.push_back(chunk->count);
    return counts;
}

CMutex& GetPoolMutex() {
    return Registry().mutex;
}

CPool* GetPool(int blockSize, int chunkCount) {
    if (blockSize < 1) throw CException("Pool block size " + std::to_string(blockSize) + " is not allowed");
    PoolRegistry& registry = Registry();
    // Size 16 uses slot 4 of the table; 18 and 262144 go through the map.
    const bool indexed = blockSize % 4 == 0 && blockSize < kTableLimit;
    CPool* pool = nullptr;
    if (indexed) {
        pool = registry.table[static_cast<size_t>(blockSize / 4)];
    } else if (auto found = registry.bySize.find(blockSize); found != registry.bySize.end()) {
        pool = found->second;
    }
    if (pool) return pool;

    auto created = std::make_unique<CPool>(blockSize, chunkCount);
    // The steps that may throw run while created still owns the pool. With the room reserved, the
    // push_back below cannot fail and leave a pool in the map but not in the list.
    registry.all.reserve(registry.all.size() + 1);
    if (!indexed) registry.bySize.emplace(blockSize, created.get());
    pool = created.release();
    registry.all.push_back(pool);
    if (indexed) registry.table[static_cast<size_t>(blockSize / 4)] = pool;
    return pool;
}

void* PoolAlloc(int blockSize, int chunkCount) {
    CMutexLock lock(GetPoolMutex());
    return GetPool(blockSize, chunkCount)->Alloc();
}

void PoolFree(void* address, int blockSize) {
    CMutexLock lock(GetPoolMutex());
    GetPool(blockSize, 10)->Free(address);
}

void InitPools() {
    if (!g_registry) g_registry = new PoolRegistry;
}

void DonePools() {
    PoolRegistry* registry = g_registry;
    if (!registry) return;
    {
        // The inner scope ends the lock before the registry, which contains the mutex, is deleted.
        // Clearing g_registry under the lock makes later pool calls throw instead of using freed
        // pools.
        CMutexLock lock(registry->mutex);
        for (CPool* pool : registry->all)
            delete pool;
        registry->all.clear();
        registry->bySize.clear();
        g_registry = nullptr;
    }
    delete registry;
}

} // namespace kcr
