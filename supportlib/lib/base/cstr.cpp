/*
 * Keeps a growable, terminated text whose storage comes from one of two sources. Allocate picks a
 * pool block or a heap block and reports the usable capacity, Release returns it the way it came,
 * and Adopt takes a new one over. Release finds the right source and block size from m_pooled and
 * m_capacity alone, so both must change together with m_data. Methods that need more room allocate
 * first and release afterwards, so a failed allocation leaves the text as it was.
 */
#include "supportlib/lib/base/cstr.h"

#include <cstring>
#include <string>
#include <utility>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/pools.h"

namespace kcr {

namespace {

// The one empty text every empty CStr points at. Nothing writes into it (an empty text has no capacity),
// so it lies in read-only memory: a write through it would fault instead of changing every empty text.
constexpr char kEmptyText[1] = {0};
// The cast only fits the constant to the type of m_data. The address also serves as the mark for
// "owns no storage", which Release and SetLength test.
char* EmptyText() {
    return const_cast<char*>(kEmptyText);
}

constexpr int kSmallestClass = 16;

} // namespace

CStr::Storage CStr::Allocate(int length) {
    if (length < 0) throw CException("CStr: negative length " + std::to_string(length));
    if (length >= kLargestClass) {
        const size_t bytes = static_cast<size_t>(length) + kHeapSlack + 1;
        auto* data = static_cast<char*>(LibMalloc(bytes));
        if (!data) throw CException("CStr: " + std::to_string(bytes) + " bytes cannot be allocated");
        return {data, false, length + kHeapSlack};
    }
    int block = kSmallestClass;
    // The block must be larger than the length, since the terminator takes one character: length
    // 15 fits the 16-byte block, length 16 moves on to 32 with a capacity of 31.
    while (block <= length)
        block *= 2;
    return {static_cast<char*>(PoolAlloc(block, 10)), true, block - 1};
}

void CStr::Release() {
    if (m_data == kEmptyText) return;
    if (!m_pooled) {
        LibFree(m_data);
    } else if (m_capacity >= kLargestClass) {
        GetLogger()->Print(2, "CStr: str_capacity_ = %d is not poolable ==> memory leak orrured.\n",
                           m_capacity);
    } else {
        int block = kSmallestClass;
        // Repeats the search in Allocate from the capacity, which is one below the block size, so
        // a capacity of 31 gives back 32, the pool the block came from.
        while (block <= m_capacity)
            block *= 2;
        PoolFree(m_data, block);
    }
    m_data = EmptyText();
    m_pooled = true;
    m_length = 0;
    m_capacity = 0;
}

void CStr::Adopt(Storage storage) {
    m_data = storage.data;
    m_pooled = storage.pooled;
    m_capacity = storage.capacity;
}

CStr::CStr() : m_data(EmptyText()), m_pooled(true), m_length(0), m_capacity(0) {}

CStr::CStr(const char* text) : CStr() {
    const size_t length = text ? std::strlen(text) : 0;
    // Leaves room for the slack and the terminator, so length + kHeapSlack + 1 in Allocate still
    // fits an int.
    if (length > INT32_MAX - kHeapSlack - 1) throw CException("CStr: text too long");
    if (length == 0) return;
    SetLength(static_cast<int>(length));
    std::memcpy(m_data, text, length);
}

CStr::CStr(const CStr& other) : CStr() {
    if (other.m_length == 0) return;
    SetLength(other.m_length);
    std::memcpy(m_data, other.m_data, static_cast<size_t>(m_length));
}

CStr::CStr(CStr&& other) noexcept
    : m_data(std::exchange(other.m_data, EmptyText())), m_pooled(std::exchange(other.m_pooled, true)),
      m_length(std::exchange(other.m_length, 0)), m_capacity(std::exchange(other.m_capacity, 0)) {}

CStr::~CStr() {
    try {
        Release();
    } catch (...) {
        // A return refused by the pools has logged itself already.
    }
}

CStr& CStr::operator=(const CStr& other) {
    if (this != &other) {
        // The copy is made before anything changes, so a throw leaves this text intact; after the
        // swap the copy's destructor frees the old storage.
        CStr copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CStr& CStr::operator=(CStr&& other) noexcept {
    if (this != &other) {
        std::swap(m_data, other.m_data);
        std::swap(m_pooled, other.m_pooled);
        std::swap(m_length, other.m_length);
        std::swap(m_capacity, other.m_capacity);
    }
    return *this;
}

void CStr::SetLength(int length) {
    if (length < 0) throw CException("CStr: negative length " + std::to_string(length));
    if (length > m_capacity) {
        const Storage storage = Allocate(length);
        Release();
        Adopt(storage);
    }
    if (m_data == kEmptyText) return; // length 0 of the shared empty text
    m_length = length;
    m_data[length] = 0;
}

void CStr::Resize(int length) {
    if (length > m_capacity) {
        const Storage storage = Allocate(length);
        std::memcpy(storage.data, m_data, static_cast<size_t>(m_length));
        const int kept = m_length;
        Release();
        Adopt(storage);
        m_length = kept;
    }
    SetLength(length);
}

void CStr::Append(const CStr& other) {
    const int64_t total = int64_t{m_length} + other.m_length;
    if (total > INT32_MAX - kHeapSlack - 1) throw CException("CStr: text too long");
    if (other.m_length == 0) return;
    // Both lengths are read up front because Release sets m_length to 0, which would also change
    // the added length when a text is appended to itself.
    const int oldLength = m_length;
    const int addLength = other.m_length;
    if (total > m_capacity) {
        // Built in new storage before the old goes: other may be this text.
        const Storage storage = Allocate(static_cast<int>(total));
        std::memcpy(storage.data, m_data, static_cast<size_t>(oldLength));
        std::memcpy(storage.data + oldLength, other.m_data, static_cast<size_t>(addLength));
        Release();
        Adopt(storage);
    } else {
        std::memmove(m_data + oldLength, other.m_data, static_cast<size_t>(addLength));
    }
    m_length = static_cast<int>(total);
    m_data[m_length] = 0;
}

void CStr::Clear() {
    Release();
}

CStr operator+(const CStr& a, const CStr& b) {
    CStr result(a);
    result.Append(b);
    return result;
}

} // namespace kcr
