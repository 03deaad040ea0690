#pragma once
// The common base of the library's video content analyses: configuration bookkeeping (state, frame size,
// frame count, the tree an object was configured with) shared by the analysis object and its areas, and the
// typed lookups both use to read their configuration trees.
#include <cstdint>
#include <string>
#include <vector>

#include "supportlib/qzimage.h"
#include "supportlib/refdataobj.h"

namespace kcr {

using TRefDataPtr = TCRefPtr<CRefDataObj>;

struct TVCASize {
    uint32_t width = 0;
    uint32_t height = 0;
};

class CVCABase {
  public:
    // 1: not configured, 2: configured (warming up), 3: running.
    static constexpr int32_t kStateNotConfigured = 1;
    static constexpr int32_t kStateConfigured = 2;
    static constexpr int32_t kStateRunning = 3;

    CVCABase() = default;
    CVCABase(const CVCABase&) = delete;
    CVCABase& operator=(const CVCABase&) = delete;
    virtual ~CVCABase() = default;

    // Evaluates one frame without touching alarm states; returns the time-stamp counter difference.
    virtual uint64_t ProcessTimed(TRefDataPtr& result, const TCImage& frame, uint64_t time);
    // The base step of every configuration: empties the message, reads "is_dbg_", takes the size and the
    // tree, forgets the frames seen so far and enters state 2.
    virtual bool Configure(const TRefDataPtr& config, TVCASize size);
    // Re-reads "is_dbg_" when present.
    virtual bool Reconfigure(const TRefDataPtr& config);
    // out := a new tree holding "is_dbg_".
    virtual TRefDataPtr& GetConfig(TRefDataPtr& out);
    virtual bool AcceptInput(const void* input);
    // out := a new empty tree.
    virtual TRefDataPtr& GetExtraData(TRefDataPtr& out);

    bool IsConfigured() const { return m_state != kStateNotConfigured; }
    int32_t GetState() const { return m_state; }
    bool IsDbg() const { return m_isDbg; }
    TVCASize GetSize() const { return {m_width, m_height}; }
    int32_t GetFrameCount() const { return m_frameCount; }
    const std::string& GetName() const { return m_name; }
    // The last configuration warning; empty when the last configuration had none.
    const std::string& GetMessage() const { return m_message; }
    const TRefDataPtr& GetConfiguration() const { return m_configuration; }
    const TRefDataPtr& GetDebugData() const { return m_debugData; }

  protected:
    // Counts a frame; the first one since the configuration fixes the first frame time.
    void CountFrame(uint64_t time);

    bool m_isDbg = false;
    std::vector<CVCABase*> m_children; // not owning
    std::vector<std::string> m_childNames;
    int32_t m_state = kStateNotConfigured;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    int32_t m_frameCount = 0;
    uint64_t m_firstFrameTime = 0;
    TRefDataPtr m_configuration;
    std::string m_name;
    std::string m_message;
    TRefDataPtr m_debugData;
};

// Typed lookups: a key that is absent, or whose first item of that name holds another type, leaves value
// unchanged and answers false.
bool ReadBool(const CRefDataObj& tree, const char* key, bool& value);
bool ReadInt(const CRefDataObj& tree, const char* key, int32_t& value);
bool ReadInt64(const CRefDataObj& tree, const char* key, int64_t& value);
bool ReadFloat(const CRefDataObj& tree, const char* key, float& value);
// The child tree of that name, or a new empty tree.
TRefDataPtr ReadChild(const CRefDataObj& tree, const char* key);

// The analyses read a frame as width x height bytes through its rows: a frame without samples or smaller
// than the configured size is refused before a byte is read.
void CheckFrameSize(const TCImage& frame, TVCASize size);

// The processor's time-stamp counter (a monotonic tick count where there is none).
uint64_t ReadTimeStampCounter();

} // namespace kcr
