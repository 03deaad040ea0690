#pragma once
// The client's live video engine: the engine of video/core with camera sessions that ask the camera's
// streaming server ("VideoMonitoringManager") to start and stop the stream, a stream session per camera
// stream (the stream reader), a recovery path that switches a site to another server when a server cannot
// serve a stream, and the audit events of live-video export.
//
// What it needs of the connected sites goes through IQZVideoMonitoringSites; the program gives it the one
// over the connection manager. Posted recovery work runs on the UI thread through the poster it is given.
//
// The program starts the stream reader and then the engine (StartClientVideoMonitoring), and at shut-down
// stops both and releases them.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZStreamReader.h"
#include "video/core/QZVideoMonitoring.h"

// The connected sites as the video monitoring sees them.
class IQZVideoMonitoringSites {
  public:
    virtual ~IQZVideoMonitoringSites() = default;
    // The client's HostID.
    virtual TGUID GetHostID() = 0;
    // The site has a site connection.
    virtual bool HasSite(const TGUID& siteID) = 0;
    // The site has a site connection and it is connected.
    virtual bool IsSiteConnected(const TGUID& siteID) = 0;
    // The site is connected, and its logged-on server's connection and session are both connected.
    virtual bool IsLoggedOnServerConnected(const TGUID& siteID) = 0;
    // The camera's streaming server and name from the site's camera manager; false for an unknown camera.
    virtual bool FindCamera(const TGUID& siteID, const TGUID& cameraID, TGUID& serverID,
                            std::string& name) = 0;
    virtual void SwitchServer(const TGUID& siteID) = 0;
    // The site's camera manager reloads its cameras.
    virtual void LoadCameras(const TGUID& siteID) = 0;
    // The primary site (null when there is none) and the servers of a site.
    virtual TGUID GetPrimarySiteID() = 0;
    virtual std::vector<TGUID> GetServerIDs(const TGUID& siteID) = 0;
    // The connection manager's component call to one server of a site; timeout in seconds.
    virtual IQZDataPtr CallServerComponentProc(const TGUID& siteID, const TGUID& serverID,
                                               const std::string& componentID, const std::string& procName,
                                               const IQZDataPtr& data, int32_t timeout) = 0;
};
using IQZVideoMonitoringSitesPtr = std::shared_ptr<IQZVideoMonitoringSites>;

// Runs a call later on the UI thread (the engine's posted window message).
using TQZPostToUIThread = std::function<void(std::function<void()> call)>;

inline constexpr const char* kQZVideoMonitoringComponentID = "VideoMonitoringManager";
// Component calls of the live video wait this long (seconds).
inline constexpr int32_t kQZVideoMonitoringCallTimeout = kQZComponentCallTimeout;
// A site switches server at most once in this time (ms).
inline constexpr uint32_t kQZServerSwitchIntervalMs = 5000;

class TQZClientVideoMonitoring;

// The session of one camera stream variant on its streaming server.
class TCameraServerSession : public TCameraSession {
  public:
    TCameraServerSession(TQZClientVideoMonitoring& engine, const TCameraSubItemPtr& variant,
                         const TGUID& serverID, const std::string& cameraName);
    ~TCameraServerSession() override;

    void Open() override;
    void StopVideo() override;
    void StartVideo() override;
    void SetMotionInfo(const std::vector<TGUID>& detectorIDs) override;
    void SetCompression(double value) override;
    void SetCompressionRatio(double value) override;

    TGUID GetServerID() const { return m_serverID; }
    // The last values given.
    double GetCompression();
    double GetCompressionRatio();
    IQZStreamReaderTCPSessionPtr GetStreamSession();

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& data);
    IQZDataPtr StreamRecord(bool withHost);
    void ChangeCompression(const char* key, double value, double& stored);

    TQZClientVideoMonitoring& m_client;
    const TGUID m_serverID;
    std::mutex m_detectorLock;
    std::vector<TGUID> m_lastDetectorIDs;
    std::mutex m_streamLock;
    IQZStreamReaderTCPSessionPtr m_streamSession;
    std::mutex m_lock; // the two values
    double m_compression = 0;
    double m_compressionRatio = 0;
};

class TQZClientVideoMonitoring : public TQZVideoMonitoring {
  public:
    TQZClientVideoMonitoring(IQZVideoMonitoringSitesPtr sites, TQZPostToUIThread postToUIThread,
                             TQZVideoMonitoringClock clock = {});
    ~TQZClientVideoMonitoring() override;

    // The engine's limit; -1 (unlimited) also asks component calls for uncompressed answers.
    void SetBandwidthLimit(int32_t limit) override;

    // A stream session could not be opened (any thread): the site waits for a server switch.
    void ServerFailed(const TGUID& streamID, const TGUID& siteID, const TGUID& serverID);
    // The posted recovery step (UI thread): switches each failed site's server, at most once per 5000 ms.
    void HandleFailedSites();

    // "LogEvent" with the record to every server of the primary site; failures are logged.
    void LogEvent(const IQZDataPtr& record);

    const IQZVideoMonitoringSitesPtr& Sites() const { return m_sites; }

  protected:
    TCameraSessionPtr CreateCameraSession(const TCameraSubItemPtr& variant) override;

  private:
    friend class TCameraServerSession;
    void AddFailedSite(const TGUID& siteID);

    IQZVideoMonitoringSitesPtr m_sites;
    TQZPostToUIThread m_post;
    std::mutex m_failedLock;
    std::vector<TGUID> m_failedSites;
    std::vector<std::pair<TGUID, uint32_t>> m_lastSwitch; // UI thread only
};

// The process-wide engine (nil outside StartClientVideoMonitoring .. StopClientVideoMonitoring).
IQZVideoMonitoringPtr GetVideoMonitoring();
// The program's start-up step after InitStreamReader: makes and starts the client engine.
void StartClientVideoMonitoring(IQZVideoMonitoringSitesPtr sites, TQZPostToUIThread postToUIThread,
                                TQZVideoMonitoringClock clock = {});
// The shut-down step between StopStreamReader and DoneStreamReader: stops the engine (a failure is logged as
// "Cannot stop VideoMonitoring: ") and releases it.
void StopClientVideoMonitoring();

// A span of a camera's video that an export never received: the camera or its server was lost meanwhile.
struct TQZMissingVideo {
    std::string CameraName;
    TUTCTime Start = 0;
    TUTCTime End = 0;
};
// Appends "MissingVideo" to an export's audit record (nothing for none): one child tree per span with
// "CameraName", "StartTime" and "EndTime". It comes after the items every record of its kind has, so that a
// reader of those finds them as before.
void AddMissingVideo(const IQZDataPtr& record, const std::vector<TQZMissingVideo>& missing);

// Audit events of live-video export; nothing unless the process-wide engine is the client engine.
void LogVideoMonitoringFrameExport(const std::string& cameraName, TUTCTime frameTime);
void LogVideoMonitoringVideoExportStart(const std::vector<std::string>& cameraNames, TUTCTime startTime);
void LogVideoMonitoringVideoExportCancelled(const std::vector<std::string>& cameraNames, TUTCTime startTime);
void LogVideoMonitoringVideoExported(const std::vector<std::string>& cameraNames, TUTCTime startTime,
                                     TUTCTime endTime, const std::vector<TQZMissingVideo>& missing = {});
