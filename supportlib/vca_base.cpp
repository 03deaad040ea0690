/*
 * Holds the default behaviour of an analysis and the helpers that read its configuration tree.
 * Configure resets the flag and the counters and enters the configured state, after which
 * CountFrame fixes the first frame time; no code here enters the running state. The scalar Read
 * functions share TypedIndex, which turns a missing key or a wrong type into -1.
 */
#include "supportlib/vca_base.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "supportlib/base_exports.h"

namespace kcr {

uint64_t CVCABase::ProcessTimed(TRefDataPtr& result, const TCImage& frame, uint64_t time) {
    return 1;
}

bool CVCABase::Configure(const TRefDataPtr& config, TVCASize size) {
    m_message.clear();
    // Cleared first because ReadBool leaves its target alone when the key is absent; a flag from
    // an earlier configuration would otherwise survive.
    m_isDbg = false;
    if (config) ReadBool(*config, "is_dbg_", m_isDbg);
    m_width = size.width;
    m_height = size.height;
    m_frameCount = 0;
    m_firstFrameTime = 0;
    // The caller's tree is shared, so later changes to it show here; a null config becomes an
    // empty tree.
    m_configuration = config ? config : TRefDataPtr(new CRefDataObj);
    m_state = kStateConfigured;
    return true;
}

// Unlike Configure, this keeps the stored tree, the size, the frame count and the state.
bool CVCABase::Reconfigure(const TRefDataPtr& config) {
    if (config) ReadBool(*config, "is_dbg_", m_isDbg);
    return IsConfigured();
}

TRefDataPtr& CVCABase::GetConfig(TRefDataPtr& out) {
    out = TRefDataPtr(new CRefDataObj);
    out->AddBool("is_dbg_", m_isDbg);
    return out;
}

bool CVCABase::AcceptInput(const void* input) {
    return true;
}

TRefDataPtr& CVCABase::GetExtraData(TRefDataPtr& out) {
    out = TRefDataPtr(new CRefDataObj);
    return out;
}

void CVCABase::CountFrame(uint64_t time) {
    if (m_frameCount++ == 0) m_firstFrameTime = time;
}

// ---- Lookups ----

namespace {

// Types are matched exactly, without conversion: ReadInt64 refuses an item of type 'I'.
int TypedIndex(const CRefDataObj& tree, const char* key, char type) {
    const int index = tree.FindIndex(key);
    return index >= 0 && tree.GetTypeAt(index) == type ? index : -1;
}

} // namespace

bool ReadBool(const CRefDataObj& tree, const char* key, bool& value) {
    const int index = TypedIndex(tree, key, 'B');
    if (index < 0) return false;
    value = tree.GetBoolAt(index);
    return true;
}

bool ReadInt(const CRefDataObj& tree, const char* key, int32_t& value) {
    const int index = TypedIndex(tree, key, 'I');
    if (index < 0) return false;
    value = tree.GetIntAt(index, value);
    return true;
}

bool ReadInt64(const CRefDataObj& tree, const char* key, int64_t& value) {
    const int index = TypedIndex(tree, key, 'Q');
    if (index < 0) return false;
    value = tree.GetInt64At(index, value);
    return true;
}

bool ReadFloat(const CRefDataObj& tree, const char* key, float& value) {
    const int index = TypedIndex(tree, key, 'F');
    if (index < 0) return false;
    value = static_cast<float>(tree.GetDoubleAt(index, value));
    return true;
}

TRefDataPtr ReadChild(const CRefDataObj& tree, const char* key) {
    TRefDataPtr child;
    tree.GetChild(key, child);
    return child;
}

void CheckFrameSize(const TCImage& frame, TVCASize size) {
    // The sign tests must come before the casts: a dx of -1 would turn into 4294967295 and pass as
    // wide enough.
    if (!frame.data || frame.dx < 0 || frame.dy < 0 || static_cast<uint32_t>(frame.dx) < size.width ||
        static_cast<uint32_t>(frame.dy) < size.height)
        throw CException("frame smaller than the configured size");
}

uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

} // namespace kcr
