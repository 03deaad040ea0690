#pragma once
// Virtual-camera files (".qvc3"): data trees in the data tree's stream form, back to back, with no magic,
// length or trailer: the header tree ("Width", "Height", "PlayingFPS") at offset 0, then one tree per
// exported frame (a frame record of the AVI writer, or a time-only record) carrying "EventInfos": one
// unnamed tree per alarm event queued since the previous frame ("EventInfo" = the event's record,
// "DetectorClass" = its detector class name), empty when none was. Used on one thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZStreams.h"
#include "sitecomponents/QZAlarmEvent.h"

class TQZQVC3FileWriter {
  public:
    // Creates (replaces) the file and writes the header; the stream's exception when it cannot.
    TQZQVC3FileWriter(const std::string& fileName, int32_t width, int32_t height, int32_t playingFPS);
    // Closes (Close) with a failure written to the debug log.
    ~TQZQVC3FileWriter();
    // Writes the header again (at offset 0) and closes the file. When a write failed (a full disk), the file
    // is removed and "Stream write error" raised: a file that lost frames may not pass for the export. Later
    // calls do nothing.
    void Close();
    TQZQVC3FileWriter(const TQZQVC3FileWriter&) = delete;
    TQZQVC3FileWriter& operator=(const TQZQVC3FileWriter&) = delete;

    void AddEventInfo(const IQZEventPtr& event);
    // Sets the record's "EventInfos" (replacing any) from the pending events, empties them and appends the
    // record to the file. The caller's record is changed.
    void WriteFrame(const IQZDataPtr& record);
    void WriteHeader();
    // The tree at the file's current position.
    void WriteRecord(const IQZDataPtr& tree);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t PlayingFPS() const { return m_playingFPS; }
    // A full disk at a file offset (tests): writes reaching past it stop there and fail; -1: none.
    void SetWriteLimit(int64_t offset) { m_writeLimit = offset; }

  private:
    std::string m_fileName;
    int32_t m_width;
    int32_t m_height;
    int32_t m_playingFPS;
    int64_t m_writeLimit = -1; // read by m_file's writes
    std::unique_ptr<TStream> m_file;
    // A write failed: the file holds part of a tree at most, and nothing more is written to it.
    bool m_failed = false;
    std::vector<std::pair<std::string, IQZEventPtr>> m_events;
};
