#pragma once
// The option tree: settings records, codec options and analysis metadata as they cross the library's
// boundary. It is the only container the library reads from and writes to the binary item form.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kcr {

class CQZMem;
class CQZData;

// Where WriteToBuffer puts the tree: capacity bytes at bytes; used is set to the bytes written.
struct QZDataBuffer {
    int used = 0;
    int capacity = 0;
    unsigned char* bytes = nullptr;
};

// The value of an X item as the getters hand it out; all empty when the item is not an X item.
struct QZDataRaw {
    const CQZData* header = nullptr;
    int length = 0;
    const unsigned char* bytes = nullptr;
};

class CQZData {
  public:
    // Adding to a tree that already holds this many items fails.
    static constexpr int kMaxItems = 0x400000;
    // Name lengths travel in a signed byte here.
    static constexpr int kMaxNameLength = 127;

    CQZData();
    CQZData(const CQZData& other);
    CQZData& operator=(const CQZData& other);
    CQZData(CQZData&& other) noexcept;
    CQZData& operator=(CQZData&& other) noexcept;
    ~CQZData();

    // Binary form. Failures are logged at level 2 and returned as false, never raised.
    bool ReadFromBuffer(int size, const void* bytes);
    int GetSavedSize() const;
    bool WriteToBuffer(QZDataBuffer& buffer) const;
    void ReadFromMem(const CQZMem& block);
    void WriteToMem(CQZMem& block) const;

    int GetCount() const { return static_cast<int>(m_items.size()); }
    int FindIndex(const char* name) const;

    bool AddBool(const char* name, bool value);
    bool AddInt(const char* name, int32_t value);
    bool AddInt64(const char* name, int64_t value);
    bool AddDouble(const char* name, double value);
    bool AddUTCTime(const char* name, int64_t value);
    bool AddGuid(const char* name, const void* guid16);
    bool AddString(const char* name, int length, const void* bytes);
    bool AddString(const char* name, const char* text);
    bool AddRaw(const char* name, const CQZData* header, int length, const void* bytes);
    bool AddTree(const char* name, const CQZData& child);

    // Getters give a neutral value for an index out of range or an item of another type.
    const char* GetName(int index) const;
    char GetType(int index) const;
    bool GetBool(int index) const;
    int32_t GetInt(int index) const;
    int64_t GetInt64(int index) const;
    double GetDouble(int index) const;
    int64_t GetUTCTime(int index) const;
    const unsigned char* GetGuid(int index, const unsigned char* defaultGuid) const;
    std::string GetString(int index) const;
    QZDataRaw GetRaw(int index) const;
    // The child of an @ item; for anything else the calling thread's empty tree, emptied first, so
    // what a caller adds to it never reaches the next caller.
    CQZData* GetChild(int index);
    const CQZData* GetChild(int index) const;

    void DeleteItem(int index);
    void Clear();
    void Assign(const CQZData& other);

  private:
    struct Item {
        std::string name;
        char type = 0;
        union {
            uint8_t b;
            int32_t i;
            int64_t q;
            double f;
            unsigned char g[16];
        } scalar{};
        std::string bytes;             // S value, or the raw bytes of an X value
        std::unique_ptr<CQZData> tree; // child of an @ item, header list of an X item
    };

    const Item* ItemAt(int index) const;
    bool Append(Item&& item);
    bool AppendScalar(const char* name, char type, const void* value, size_t size);
    static Item NewItem(const char* name, char type);
    static Item CopyItem(const Item& item);
    int64_t SavedSize() const;
    unsigned char* WriteItems(unsigned char* out) const;
    bool ReadItems(const unsigned char* bytes, size_t size, size_t& consumed, int depth);

    std::vector<Item> m_items;
};

// The empty option tree GetChild hands out for a missing child. One per thread: several decoders may
// look up missing children at once, and each empties the tree it gets.
CQZData& EmptyQZData();

} // namespace kcr
