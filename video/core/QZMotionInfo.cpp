/*
 * Creates motion-info objects through a replaceable process-wide factory, falling back to a plain
 * holder of the detector record.
 */
#include "video/core/QZMotionInfo.h"

#include <mutex>
#include <utility>

namespace {

// Keeps the record only; it must not keep the frame, which owns it.
class TQZMotionInfoRecord final : public IQZMotionInfo {
  public:
    explicit TQZMotionInfoRecord(IQZDataPtr data) : m_data(std::move(data)) {}
    IQZDataPtr GetData() override { return m_data; }

  private:
    IQZDataPtr m_data;
};

std::mutex g_procLock;
TQZCreateMotionInfoProc g_proc;

} // namespace

IQZMotionInfoPtr CreateMotionInfo(const IQZDataPtr& data, const IQZVideoFramePtr& frame) {
    TQZCreateMotionInfoProc proc;
    {
        std::lock_guard<std::mutex> guard(g_procLock);
        // Copied so the factory runs unlocked: it may itself call SetCreateMotionInfoProc, which
        // would otherwise deadlock on this mutex.
        proc = g_proc;
    }
    if (proc) return proc(data, frame);
    return std::make_shared<TQZMotionInfoRecord>(data);
}

TQZCreateMotionInfoProc SetCreateMotionInfoProc(TQZCreateMotionInfoProc proc) {
    std::lock_guard<std::mutex> guard(g_procLock);
    // Swapped under the lock, so concurrent callers each get back a different predecessor.
    return std::exchange(g_proc, std::move(proc));
}
