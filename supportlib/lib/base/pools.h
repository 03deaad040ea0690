#pragma once
// Size-classed memory pools. Per-frame work takes its small objects from here instead of the C heap: a block
// is handed out and returned with a few pointer operations under the one pool mutex.
//
// A pool hands out blocks of one size from chunks. A chunk is one allocation: the data blocks end to end,
// then one header per block. A header links the free list (pointing to itself while its block is handed out)
// and names its chunk. Pools only grow until they hold 100 MiB worth of blocks; past that, a chunk that falls
// entirely free is released when the pool would still keep more free blocks than the chunk holds.
#include <cstdint>
#include <vector>

namespace kcr {

class CMutex;

class CPool {
  public:
    // Blocks counted against 100 MiB with an 8-byte header each.
    static constexpr uint32_t kReleaseBytes = 104857600;
    static constexpr int kGrowthNumerator = 1300;
    static constexpr int kGrowthDenominator = 1024;

    // Builds the pool and its first chunk; count is raised to the minimum of the size class.
    CPool(int blockSize, int chunkCount);
    ~CPool();
    CPool(const CPool&) = delete;
    CPool& operator=(const CPool&) = delete;

    // One block; throws CException when the pool cannot grow (after logging "Malloc error[...]").
    void* Alloc();
    // Returns a block of this pool. An address that is not a handed-out block of this pool is refused with
    // CException and leaves the pool unchanged.
    void Free(void* address);

    int GetBlockSize() const { return m_blockSize; }
    int GetCapacity() const { return m_capacity; }
    int GetUsed() const { return m_used; }
    int GetReleaseThreshold() const { return m_releaseThreshold; }
    int GetNextChunkCount() const { return m_nextChunkCount; }
    // Block counts of the chunks, newest first.
    std::vector<int> GetChunkCounts() const;

  private:
    struct Chunk;
    struct Header {
        Header* next; // next free header; the header itself while its block is handed out
        Chunk* chunk;
    };
    struct Chunk {
        unsigned char* data;
        Header* headers;
        int count;
        int inUse;
        int blockSize;
        Chunk* next; // the chunk list, newest first
    };

    Chunk* NewChunk(int count);
    void ReleaseChunk(Chunk* chunk);

    int m_blockSize;
    int m_capacity = 0;
    int m_used = 0;
    int m_releaseThreshold;
    Chunk* m_chunks = nullptr;
    Header* m_freeList = nullptr;
    int m_nextChunkCount;
    int m_releaseCounter = 0;
};

// The pool mutex ("Mutex"): every pool operation is done holding it. It is recursive, so code that holds it
// may allocate again.
CMutex& GetPoolMutex();

// The pool of blockSize bytes, created on first request with chunkCount (later counts are ignored).
// The caller holds the pool mutex. A block size below 1 is refused with CException.
CPool* GetPool(int blockSize, int chunkCount);

// Convenience: take the pool mutex, get the pool and allocate / return one block.
void* PoolAlloc(int blockSize, int chunkCount = 10);
void PoolFree(void* address, int blockSize);

// Built when the library is loaded and torn down when it is unloaded (every chunk of every pool is freed,
// blocks still handed out included).
void InitPools();
void DonePools();

} // namespace kcr
