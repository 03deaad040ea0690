/*
 * Builds a tree of named nodes under one root held in g_root, and answers the exports without
 * touching that tree. CreateAlarmRootNode and DestroyAlarmRootNode must both run while the pools
 * exist, because the nodes and their list links come from there. Each parent owns its children, so
 * deleting the root frees the whole tree.
 */
#include "supportlib/alarmmgr.h"

#include "supportlib/base_exports.h"
#include "supportlib/refdataobj.h"

namespace kcr {

// ---- Draw-script layer ----

CDrawScriptLayer::CDrawScriptLayer() {
    m_script.Reserve(kScriptReserve);
}

CDrawScriptLayer::~CDrawScriptLayer() {
    m_script.Clear();
    // Clearing the list frees only its links, so the images behind the pointers go first.
    m_images.ForEach([](CQZImage* image) { delete image; });
    m_images.Clear();
}

// ---- Nodes ----

CAlarmNode::CAlarmNode(const CStr& name, CAlarmNode* parent)
    : m_owner(parent ? parent : this), m_name(name), m_parent(parent ? parent : this) {}

CAlarmNode::~CAlarmNode() {
    // Children first; the remaining members go in reverse order of declaration.
    m_children.ForEach([](CAlarmNode* child) { delete child; });
    m_children.Clear();
}

void* CAlarmNode::operator new(size_t size) {
    return PoolAlloc(static_cast<int>(size));
}

// The virtual destructor makes size that of the real class, so a CAlarmRootNode returns to the
// pool it came from.
void CAlarmNode::operator delete(void* address, size_t size) {
    if (address) PoolFree(address, static_cast<int>(size));
}

CAlarmNode* CAlarmNode::AddChild(const CStr& name) {
    auto* child = new CAlarmNode(name, this);
    try {
        m_children.Add(child);
    } catch (...) {
        // Add can throw when it gets no link; the child is then in no list and would leak.
        delete child;
        throw;
    }
    return child;
}

CAlarmRootNode::CAlarmRootNode() : CAlarmNode("root") {
    CMutexLock lock(m_mutex);
    m_made = true;
}

namespace {

CAlarmRootNode* g_root = nullptr;

} // namespace

void CreateAlarmRootNode() {
    if (!g_root) g_root = new CAlarmRootNode;
}

void DestroyAlarmRootNode() {
    delete g_root;
    // Null lets a later CreateAlarmRootNode build a new root.
    g_root = nullptr;
}

CAlarmRootNode* GetAlarmRootNode() {
    return g_root;
}

// ---- Exports ----

void D_ALAMMGR_ConfigureVirtual(CAlarmMgr*, CQZMem*, CQZMem*) {}

void D_ALAMMGR_FromRefData(CAlarmMgr*, CQZMem*) {}

void D_ALAMMGR_ToRefData(CAlarmMgr*, CQZMem*) {}

void D_ALAMMGR_ProcessCommand(CAlarmMgr*, CQZMem*, CQZMem*) {}

bool D_ALAMMGR_Reset(CAlarmMgr*, const char*) {
    return false;
}

bool D_ALAMMGR_SetVirtualMappings(CAlarmMgr*, CQZMem*) {
    return false;
}

int64_t D_ALAMMGR_GetMaxVirtualAlarmLatency(CAlarmMgr*, void*) {
    return 0;
}

void D_ALAMMGR_VirtualDoDetectors(CAlarmMgr*, CQZMem*, CQZMem*, int64_t) {
    TranslateExceptions([] { TCRefPtr<CRefDataObj> detectors(new CRefDataObj); });
}

} // namespace kcr
