#pragma once
// The reference-counted data tree the analysis builds, shares and drops per frame: its configuration, its
// detector state and the metadata it reports. It never touches the binary form itself: it is filled from an
// option tree and turned back into one for writing.
#include <cstdint>
#include <string>

#include "supportlib/lib/base/array.h"
#include "supportlib/lib/base/cstr.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/refcounter.h"

namespace kcr {

class CQZData;
class CRefDataObj;

struct CRefDataItem {
    CStr name; // normalised when the item is made
    int32_t type = 0;
    union {
        uint8_t b;
        int32_t i;
        int64_t q;
        double f;
    } scalar{};
    TCRefPtr<CRefDataObj> child; // shared, not copied, when the item is copied
    CStr string;
    unsigned char guid[16] = {};
    CQZMem raw; // a copy of the item is a second view of the same buffer

    CRefDataItem() = default;
    CRefDataItem(const CRefDataItem& other) = default;
    CRefDataItem& operator=(const CRefDataItem& other);
};

class CRefDataObj final : public CRefCounter {
  public:
    CRefDataObj() = default;
    ~CRefDataObj() override = default;
    CRefDataObj(const CRefDataObj&) = delete;
    CRefDataObj& operator=(const CRefDataObj&) = delete;

    // The objects come from their own pool, so per-frame trees never reach the system allocator.
    static void* operator new(size_t size);
    static void operator delete(void* address);

    // Adding never replaces an item of the same name.
    void AddBool(const char* name, bool value);
    void AddInt(const char* name, int32_t value);
    void AddInt64(const char* name, int64_t value);
    void AddDouble(const char* name, double value);
    void AddUTCTime(const char* name, int64_t value);
    void AddGuid(const char* name, const void* guid16);
    void AddString(const char* name, const char* value);
    void AddRaw(const char* name, const CQZMem& block);
    void AddChild(const char* name, const TCRefPtr<CRefDataObj>& tree);

    int GetCount() const { return m_items.GetCount(); }
    int FindIndex(const char* name) const;

    // GetNameAt needs an index in range; the other getters give a neutral value (or the default) for an
    // index out of range or an item of another type.
    CStr GetNameAt(int index) const;
    int32_t GetTypeAt(int index) const;
    bool GetBoolAt(int index) const;
    int32_t GetIntAt(int index, int32_t defaultValue) const;
    int64_t GetInt64At(int index, int64_t defaultValue) const;
    double GetDoubleAt(int index, double defaultValue) const;
    int64_t GetUTCTimeAt(int index) const;
    const unsigned char* GetGuidAt(int index) const;
    CStr GetStringAt(int index) const;
    void GetRawAt(int index, CQZMem& block) const;
    TCRefPtr<CRefDataObj> GetChildAt(int index) const;
    bool GetChild(const char* name, TCRefPtr<CRefDataObj>& child) const;
    TCRefPtr<CRefDataObj> GetOrAddChild(const char* name);
    // The analysis keeps its mask polygons under "Mask".
    TCRefPtr<CRefDataObj> GetMask() const;

    TCRefPtr<CRefDataObj> Clone() const;
    void Assign(const CRefDataObj& other);
    void Clear();

  private:
    const CRefDataItem* ItemAt(int index) const;
    CRefDataItem& Append(const char* name, int32_t type);

    TCArray<CRefDataItem> m_items; // pooled storage: per-frame trees stay off the system allocator
};

// "motion_percent_restore_" -> "MotionPercentRestore": how item names are kept and keys are looked up.
std::string NormaliseRefDataName(const char* name);

// One item per option-tree item, in order; raw values get blocks of their own and drop their header list.
TCRefPtr<CRefDataObj> ToRefData(const CQZData& options);
// Clears the option tree and fills it from the data tree; raw values get an empty header list.
void FromRefData(CQZData& options, const CRefDataObj& tree);

} // namespace kcr
