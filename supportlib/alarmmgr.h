#pragma once
// The alarm manager's entry points and the skeleton of its model.
//
// The library exports the alarm manager's entry points so that callers binding them keep working, but holds
// no alarm manager: no export creates a CAlarmMgr, and every entry point returns a fixed result without
// looking at its arguments (null is accepted everywhere). What the library does build is the model's root
// node with its draw-script layer, made when the library is loaded and destroyed when it is unloaded.
#include <cstdint>
#include <new>
#include <utility>

#include "supportlib/lib/base/array.h"
#include "supportlib/lib/base/cstr.h"
#include "supportlib/lib/base/mutex.h"
#include "supportlib/lib/base/pools.h"
#include "supportlib/qzimage.h"
#include "supportlib/qzlib_export.h"

namespace kcr {

class CAlarmMgr;
class CQZMem;

// A singly linked list whose nodes come from the pool of their size.
template <typename T> class TPooledList {
  public:
    TPooledList() = default;
    TPooledList(const TPooledList&) = delete;
    TPooledList& operator=(const TPooledList&) = delete;
    ~TPooledList() { Clear(); }

    template <typename... Args> T& Add(Args&&... args) {
        void* memory = PoolAlloc(static_cast<int>(sizeof(Node)));
        Node* node;
        try {
            node = new (memory) Node{nullptr, T(std::forward<Args>(args)...)};
        } catch (...) {
            PoolFree(memory, static_cast<int>(sizeof(Node)));
            throw;
        }
        *m_tail = node;
        m_tail = &node->next;
        ++m_count;
        return node->value;
    }
    // Destroys every element and returns the nodes to their pool.
    void Clear() {
        while (m_head) {
            Node* node = m_head;
            m_head = node->next;
            node->~Node();
            PoolFree(node, static_cast<int>(sizeof(Node)));
        }
        m_tail = &m_head;
        m_count = 0;
    }
    int GetCount() const { return m_count; }
    template <typename F> void ForEach(F f) const {
        for (const Node* node = m_head; node; node = node->next)
            f(node->value);
    }

  private:
    struct Node {
        Node* next;
        T value;
    };
    Node* m_head = nullptr;
    Node** m_tail = &m_head;
    int32_t m_count = 0;
};

class CDrawScriptLayer : public CMutex {
  public:
    static constexpr int kScriptReserve = 2000;

    CDrawScriptLayer();
    ~CDrawScriptLayer() override;

    int GetImageCount() const { return m_images.GetCount(); }
    const TCArray<unsigned char>& GetScript() const { return m_script; }

  private:
    // Values the alarm manager's drawing would use; nothing in the library reads them.
    int32_t m_value1 = 1;
    TPooledList<CQZImage*> m_images; // owned images
    TCArray<unsigned char> m_script;
    int32_t m_value640 = 640;
    int32_t m_value1b = 1;
};

// A named entry of the settings part.
struct TAlarmNamedEntry {
    CStr name;
    int32_t value = 0;
};

struct TAlarmNodeSettings {
    int32_t values[8] = {10, 0, 0, 0, 10000, 0, 0, 0};
    CStr text;
    int32_t textValues[2] = {0, 0};
    TPooledList<TAlarmNamedEntry> entries1;
    TPooledList<TAlarmNamedEntry> entries2;
    int32_t flag = 1;
};

class CAlarmNode {
  public:
    // A node whose parent and owner are itself (the root), or a child of parent.
    explicit CAlarmNode(const CStr& name, CAlarmNode* parent = nullptr);
    virtual ~CAlarmNode();
    CAlarmNode(const CAlarmNode&) = delete;
    CAlarmNode& operator=(const CAlarmNode&) = delete;

    // Child nodes come from the pool of the node's size.
    static void* operator new(size_t size);
    static void operator delete(void* address, size_t size);

    // A new child, owned by this node.
    CAlarmNode* AddChild(const CStr& name);

    const CStr& GetName() const { return m_name; }
    CAlarmNode* GetOwner() const { return m_owner; }
    CAlarmNode* GetParent() const { return m_parent; }
    int GetChildCount() const { return m_children.GetCount(); }
    const CDrawScriptLayer& GetLayer() const { return m_layer; }

  private:
    CAlarmNode* m_owner;
    int32_t m_value1 = 1;
    TAlarmNodeSettings m_settings;
    CDrawScriptLayer m_layer;
    CStr m_name;
    int32_t m_zeros[2] = {0, 0};
    CAlarmNode* m_parent;
    TPooledList<CAlarmNode*> m_children;
};

class CAlarmRootNode : public CAlarmNode {
  public:
    CAlarmRootNode();
    bool IsMade() const { return m_made; }

  private:
    CMutex m_mutex{"Mutex"};
    bool m_made = false;
};

// Built at library load after the pools, destroyed at unload before them.
void CreateAlarmRootNode();
void DestroyAlarmRootNode();
// Null outside load..unload.
CAlarmRootNode* GetAlarmRootNode();

// ---- Exports ----
// Fixed results; only D_ALAMMGR_VirtualDoDetectors does any work and can fail (as LibraryError).

QZLIB_EXPORT void D_ALAMMGR_ConfigureVirtual(CAlarmMgr* manager, CQZMem* config, CQZMem* virtualConfig);
QZLIB_EXPORT void D_ALAMMGR_FromRefData(CAlarmMgr* manager, CQZMem* data);
QZLIB_EXPORT void D_ALAMMGR_ToRefData(CAlarmMgr* manager, CQZMem* data);
QZLIB_EXPORT void D_ALAMMGR_ProcessCommand(CAlarmMgr* manager, CQZMem* command, CQZMem* answer);
QZLIB_EXPORT bool D_ALAMMGR_Reset(CAlarmMgr* manager, const char* reason);
QZLIB_EXPORT bool D_ALAMMGR_SetVirtualMappings(CAlarmMgr* manager, CQZMem* mappings);
QZLIB_EXPORT int64_t D_ALAMMGR_GetMaxVirtualAlarmLatency(CAlarmMgr* manager, void* detectors);
QZLIB_EXPORT void D_ALAMMGR_VirtualDoDetectors(CAlarmMgr* manager, CQZMem* input, CQZMem* output,
                                               int64_t time);

} // namespace kcr
