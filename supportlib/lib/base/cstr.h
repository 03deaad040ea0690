#pragma once
// The library's pooled string: text storage comes from the pools in classes of 16 to 8192 bytes; longer
// texts take exactly what they need (plus 200 characters of slack) from the C heap.
#include <cstdint>
#include <string_view>

namespace kcr {

class CStr {
  public:
    static constexpr int kLargestClass = 8192;
    static constexpr int kHeapSlack = 200;

    CStr();
    CStr(const char* text); // NOLINT: texts convert implicitly, as literals do
    CStr(const CStr& other);
    CStr(CStr&& other) noexcept;
    ~CStr();
    CStr& operator=(const CStr& other);
    CStr& operator=(CStr&& other) noexcept;

    // Room for n characters, length n, terminator at n. Content is kept only when the storage already fits.
    void SetLength(int length);
    // The same, keeping the first characters.
    void Resize(int length);
    void Append(const CStr& other);
    CStr& operator+=(const CStr& other) {
        Append(other);
        return *this;
    }
    // Releases the storage and returns to the empty text.
    void Clear();

    const char* c_str() const { return m_data; }
    char* GetData() { return m_data; }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }
    bool IsPooled() const { return m_pooled; }
    bool IsEmpty() const { return m_length == 0; }
    std::string_view View() const { return {m_data, static_cast<size_t>(m_length)}; }
    friend bool operator==(const CStr& a, const CStr& b) { return a.View() == b.View(); }

  private:
    struct Storage {
        char* data;
        bool pooled;
        int capacity;
    };
    static Storage Allocate(int length);
    void Release();
    void Adopt(Storage storage);

    char* m_data;
    bool m_pooled;
    int32_t m_length;
    int32_t m_capacity;
};

CStr operator+(const CStr& a, const CStr& b);

} // namespace kcr
