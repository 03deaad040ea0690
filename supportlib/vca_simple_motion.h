#pragma once
// The simple motion analysis: one analysis object per camera holding one or more areas
// (CVCASingleSimpleMotion). Per frame every area measures the changed part of its mask and runs its own
// alarm state machine; the object reports whether any area is in alarm and, on request, every area's
// metadata under "Motions".
//
// Outside callers reach it through the four D_SIMPLEMOTION_ exports: configuration and metadata travel as
// data trees in the binary item form inside memory blocks, frames as 8-bit grey images.
#include <cstdint>
#include <memory>
#include <vector>

#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzlib_export.h"
#include "supportlib/vca_single_simple_motion.h"

namespace kcr {

class CVCASimpleMotion : public CVCABase {
  public:
    CVCASimpleMotion() = default;
    ~CVCASimpleMotion() override;

    uint64_t ProcessTimed(TRefDataPtr& result, const TCImage& frame, uint64_t time) override;
    bool Configure(const TRefDataPtr& config, TVCASize size) override;
    bool Reconfigure(const TRefDataPtr& config) override;
    TRefDataPtr& GetConfig(TRefDataPtr& out) override;
    // As Configure, and also hands the top-level violation time and restore delay to every area.
    virtual bool ConfigureFull(const TRefDataPtr& config, TVCASize size);
    virtual TRefDataPtr& GetFullConfig(TRefDataPtr& out);

    // Evaluates one frame in every area; returns whether any area is in alarm after it. result always ends
    // up holding "Motions".
    bool Detect(TRefDataPtr& result, const TCImage& frame, uint64_t time);

    int GetAreaCount() const { return static_cast<int>(m_areas.size()); }
    CVCASingleSimpleMotion& GetArea(int index) { return *m_areas.at(size_t(index)); }
    const std::vector<std::string>& GetChildNames() const { return m_childNames; }
    bool GetGenerateMetadata() const { return m_generateMetadata; }
    int64_t GetViolationTimeMs() const { return m_violationTimeMs; }
    int64_t GetRestoreDelayMs() const { return m_restoreDelayMs; }

  private:
    bool ConfigureAreas(const TRefDataPtr& config, TVCASize size, bool full);
    void DestroyAreas();
    TRefDataPtr& WriteConfig(TRefDataPtr& out, bool full);
    // Steps shared by Detect and ProcessTimed: the guard, the frame count, the running state; returns the
    // "Motions" tree of result.
    TRefDataPtr BeginEvaluation(TRefDataPtr& result, const TCImage& frame, uint64_t time);

    bool m_generateMetadata = true;
    int64_t m_violationTimeMs = 0;
    int64_t m_restoreDelayMs = 0;
    std::vector<std::unique_ptr<CVCASingleSimpleMotion>> m_areas;
};

// ---- Exports ----
// Every one of them reports a failure as LibraryError (see base_exports.h).

QZLIB_EXPORT CVCASimpleMotion* D_SIMPLEMOTION_Create();
// Parses the block as a data tree and configures the object for frames of width x height pixels.
QZLIB_EXPORT void D_SIMPLEMOTION_Configure(CVCASimpleMotion* motion, CQZMem* config, uint32_t width,
                                           uint32_t height);
// Evaluates an 8-bit grey frame at least as large as the configured size; the metadata block is replaced by
// the serialized result tree. Returns 1 when any area is in alarm after this frame, else 0.
QZLIB_EXPORT unsigned char D_SIMPLEMOTION_Detect(CVCASimpleMotion* motion, CQZMem* metadata, CQZImage* frame,
                                                 uint64_t time);
// Null does nothing.
QZLIB_EXPORT void D_SIMPLEMOTION_Destroy(CVCASimpleMotion* motion);

} // namespace kcr
