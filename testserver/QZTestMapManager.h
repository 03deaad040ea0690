#pragma once
// The "MapManager" component of the test site's servers, its session side: sessions of that key answer
// "MapCreateSession" (the session then belongs to that map) and "NodeCommand" ("CalibratePTZ" answers the
// calibration tree it was given, completed as a server does with the current pan, tilt and zoom of the node's
// camera once one is known; other commands an empty tree), every request recorded; the map events
// "DetectorData", "ImageChange" and "UpdatePTZPosition" go out on demand to a server's map sessions.
// Knobs: refuse new sessions of a server or of the master, cut a server's sessions, fail a session command.
//
// The registered procedures of the component keep maps, nodes and store items in memory: "GetMaps",
// "CreateMap", "UpdateMaps", "DeleteMaps", "AddNode", "RemoveNode", "UpdateNode", "GetItemFromStore",
// "SetItemToStore", "DeleteItemFromStore", "UpdateItemFromStore" (which tells the map's sessions with
// "ImageChange") and "GetModelThumbnails", every call recorded (Server -1). Knobs: fail or delay a named
// procedure.
//
// Beside it, builders of synthetic map records as the server stores them, in the full form a client writes:
// node records of each kind (the kind as its identifier text, "mntRoot" ...), camera nodes with "CameraData",
// detector nodes with "DetectorData", and the map record {"Config", "Nodes"}.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZSession.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZGuidArray.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestSite.h"

class TQZTestMapManager {
  public:
    // Files the session key with every server of the site.
    explicit TQZTestMapManager(TQZTestSite& site);
    ~TQZTestMapManager();
    TQZTestMapManager(const TQZTestMapManager&) = delete;
    TQZTestMapManager& operator=(const TQZTestMapManager&) = delete;

    struct TRequest {
        int32_t Server = 0;
        std::string Command;
        IQZDataPtr Data;
    };
    std::vector<TRequest> Requests();
    std::vector<TRequest> Requests(const std::string& command);
    void ClearRequests();
    // Connected sessions of a server that asked "MapCreateSession" (for that map; any map when null).
    int32_t SessionCount(int32_t serverIndex, const TGUID& mapID = TGUID{});
    // Session requests that reached a server, refused ones included.
    int32_t SessionAttempts(int32_t serverIndex);

    // Knobs.
    void SetRefuseSessions(int32_t serverIndex, bool refuse);
    // New sessions of whichever server is the site's master at the time are refused.
    void SetRefuseMasterSessions(bool refuse);
    void CutSessions(int32_t serverIndex);
    // Requests of this session command or procedure are answered with an error.
    void SetFailCommand(const std::string& command, bool fail);
    // Calls of this procedure are answered this much later (0: at once).
    void SetProcedureDelay(const std::string& procName, int32_t ms);
    // Calls of this procedure are answered with this reply (a copy) instead of their work; nil: normal.
    void SetProcedureReply(const std::string& procName, const IQZDataPtr& reply);

    // ---- what the procedures keep
    // Adds or replaces a map ({"Config", "Nodes"}; "ImageHashTable" is made from the stored images).
    void AddMap(const IQZDataPtr& record);
    // The stored record of a map (a copy), nil when unknown.
    IQZDataPtr MapRecord(const TGUID& mapID);
    std::vector<TGUID> MapIDs();
    // A node's stored record {"NodeData", "Nodes"} (a copy), nil when unknown.
    IQZDataPtr NodeRecord(const TGUID& mapID, const TGUID& nodeID);
    // A store item ("stImage" items belong to a map, "stModel" items to no map: mapID is ignored). Its hash
    // is the item's own "Hash" when it has 20 bytes, else 20 zero bytes.
    void AddItem(const TGUID& mapID, const TGUID& itemID, const std::string& itemType,
                 const IQZDataPtr& data);
    IQZDataPtr ItemData(const TGUID& mapID, const TGUID& itemID);
    int32_t ItemCount();
    // A model thumbnail ({"Category", "DisplayName", "Hash", ...}) served by "GetModelThumbnails".
    void AddThumbnail(const TGUID& thumbnailID, const IQZDataPtr& data);
    void RemoveThumbnail(const TGUID& thumbnailID);

    // The event to every map session of the server (of that map when not null); the sessions reached.
    int32_t RaiseEvent(int32_t serverIndex, const std::string& event, const IQZDataPtr& data,
                       const TGUID& mapID = TGUID{});
    // {"DetectorID", "Data"}.
    int32_t RaiseDetectorData(int32_t serverIndex, const TGUID& detectorID, const IQZDataPtr& data);
    // One item per changed store item, named by its GUID, each {"Hash": the bytes as given}.
    int32_t RaiseImageChange(int32_t serverIndex, const std::vector<std::pair<TGUID, std::string>>& hashes);
    // {"CameraID", "Data": {"Online", "Pan", "Tilt", "Zoom"}}; an online position becomes the camera's
    // current one.
    int32_t RaisePTZPosition(int32_t serverIndex, const TGUID& cameraID, bool online, double pan, double tilt,
                             double zoom);
    // The camera's current position (degrees) as "CalibratePTZ" takes it, without an event. A new map session
    // is told the current position of every camera that has one, as a server polling its PTZ cameras does.
    void SetPTZPosition(const TGUID& cameraID, double pan, double tilt, double zoom);
    // Takes the position of every "ptzSetPosition" command of those cameras (the zoom kept within the
    // camera's fields of view: 360 is the widest) and reports it to every map session. The camera manager
    // must outlive this component.
    void FollowPTZCommands(TQZTestCameraManager& cameras);

  private:
    struct TServerState {
        bool Refuse = false;
        int32_t Attempts = 0;
    };
    struct TGUIDLess {
        bool operator()(const TGUID& a, const TGUID& b) const { return CompareGUID(a, b) < 0; }
    };
    struct TItem {
        TGUID MapID{}; // null for models
        std::string Type;
        IQZDataPtr Data;
        std::string Hash; // 20 bytes
    };
    struct TSessionState {
        int32_t Server = 0;
        std::weak_ptr<TQZSession> Session;
        TGUID MapID{};
        bool Created = false;
    };
    using TSessionPtr = std::shared_ptr<TSessionState>;
    // Lets the sessions' handlers reach the component without keeping it alive: the destructor closes it and
    // waits for the handlers that are running (a request read just before the sessions were cut).
    struct THandlerGate {
        std::mutex Lock;
        std::condition_variable Idle;
        bool Open = true;
        int32_t Running = 0;
        bool Enter();
        void Leave();
    };

    IQZDataPtr OnSession(int32_t server, const std::shared_ptr<TQZSession>& session,
                         TQZSessionHandlers& handlers);
    void OnRequest(const TSessionPtr& state, const IQZRequestPtr& request);
    // The known positions to one new session.
    void ReportPositions(const TSessionPtr& state);
    IQZDataPtr Answer(const TSessionPtr& state, const std::string& command, const IQZDataPtr& data);
    // Under no lock: the live sessions of a server that asked for the map (any map when null).
    std::vector<std::shared_ptr<TQZSession>> MapSessions(int32_t serverIndex, const TGUID& mapID);
    // The procedure's answer (recorded, failed or delayed as the knobs say).
    IQZDataPtr Procedure(const std::string& procName, const IQZDataPtr& data);
    IQZDataPtr ProcedureAnswer(const std::string& procName, const IQZDataPtr& data);
    // Under the lock.
    IQZDataPtr& StoredMap(const TGUID& mapID);
    IQZDataPtr HashTable(const TGUID& mapID, const std::string& itemType);

    TQZTestSite& m_site;
    std::mutex m_lock;
    std::vector<TServerState> m_servers;
    bool m_refuseMaster = false;
    std::vector<TSessionPtr> m_sessions;
    std::vector<TRequest> m_requests;
    std::set<std::string> m_failing;
    std::map<std::string, int32_t> m_delays;
    std::map<std::string, IQZDataPtr> m_replies;
    std::vector<std::pair<TGUID, IQZDataPtr>> m_maps; // in the order added
    std::map<TGUID, TItem, TGUIDLess> m_items;
    std::vector<std::pair<TGUID, IQZDataPtr>> m_thumbnails;
    struct TPTZPosition {
        double Pan = 0, Tilt = 0, Zoom = 0;
    };
    std::map<TGUID, TPTZPosition, TGUIDLess> m_ptzPositions;
    TQZTestCameraManager* m_followedCameras = nullptr;
    std::shared_ptr<THandlerGate> m_gate = std::make_shared<THandlerGate>();
};

// The node records are written whole, every key in the order a client's save writes it, so that reading a
// seeded record exercises the same path as reading one a client stored:
// {"NodeData": {"Type", "DisplayName", "Position", "Rotation" (0, 0, 0), "Scaling" (1, 1, 1), "ID",
// "ImageIDs" {}, "MeshID" (null), and for "mntFloor" "FloorNum" 0}, "Nodes": {}}; type as "mntRoot" ...
// "mntDetector".
IQZDataPtr TestMapNodeRecord(const std::string& type, const TGUID& id, const std::string& displayName,
                             double x = 0, double z = 0);
// A picture's calibration under "ImageIDs" (and a picture's "ImageData") as a client writes it: {"Valid",
// "PixelAspect", "P1", "P2", "Distance", "FixPoint", "Scale" (1, 1, 1), "Translation", "CalibPointsValid",
// "CalibPoints" (two points)}. Uncalibrated ("Valid" false, all zero) without map units a metre, else
// measured along a 100-unit line.
IQZDataPtr TestMapImageCalibration(double unitsPerMetre = 0);
// A camera node's "Projection": {"Image" {"Enabled", "Opacity"}, "MotionInfos" {"Tracker"}, "Frustum"
// {"Visible", "Color", "PTZVisible", "PTZColor", "LimitDistance"}, "AutoTrack" {...}}, the rest at the
// client's initial values.
IQZDataPtr TestMapCameraProjection(bool projectImage, int32_t opacity, double limitDistance);
// A camera node: NodeData/"CameraData" {"SiteID", "CameraID", "RealFov", "RenderFov" (both pi / 4),
// "Projection"}.
IQZDataPtr TestMapCameraRecord(const TGUID& id, const std::string& displayName, const TGUID& siteID,
                               const TGUID& cameraID, double x = 0, double z = 0);
// A detector node: NodeData/"DetectorData" {"ID", "Class", "Config"} ("Config" {"AzimuthOffset" 0} for the
// radar class, else empty).
IQZDataPtr TestMapDetectorRecord(const TGUID& id, const std::string& displayName, const TGUID& detectorID,
                                 const std::string& detectorClass = "AlarmDetectorRadar", double x = 0,
                                 double z = 0);
// Appends child to the node record's "Nodes"; returns child.
IQZDataPtr AddTestMapChild(const IQZDataPtr& parent, const IQZDataPtr& child);
// {"Config": {"MapID", "DisplayName"}, "Nodes": root}; an empty display name is left out.
IQZDataPtr TestMapRecord(const TGUID& mapID, const std::string& displayName, const IQZDataPtr& root);

// A map picture as the store keeps it: the item header ("Type" "stImage", "Size", "Hash" = the SHA-1 of
// the tiles, "HashOnly" false, "LastReference"), "Width", "Height", "ImagePieces" (1024 x 1024 JPEG tiles,
// column by column, the last ones cut to the picture) and "FileName". The drawing is a floor plan: a light
// ground, a 100-pixel grid and a few rooms. A calibration (TestMapImageCalibration) goes in as "ImageData".
IQZDataPtr TestMapPlanImage(int32_t width, int32_t height, const std::string& fileName,
                            const IQZDataPtr& calibration = nullptr);

// The test site's map, "Test site map": root > location "Headquarters" (a 3100 x 1700 plan) > {building
// "Main building" > levels "Level 1" (camera 1) and "Level 2" (camera 3, the PTZ dome), each with a 1500 x
// 1000 plan; camera 2; the radar detector}. Every plan is calibrated at one map unit a metre. Cameras are
// those of TestCameraID on the given site; their nodes stand 3 (camera 1), 4 (camera 3) and 6 (camera 2)
// above the ground, turned yaw 45, 0 and -120 degrees and pitched down (a negative rotation about X) 30, 20
// and 35, and project their image at opacity 50 with the frustum limited to 60 m. Every node but the levels
// has a model of AddTestModels (location 0, building 1 at scale 2, cameras 2 and 3 and the radar 4 at scale
// 8), which are added too. The levels' plans are TestSiteLevelPlanID (1 and 2).
inline constexpr TGUID kQZTestSiteMapID{0x5A5A0001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr TGUID kQZTestSiteMapPlanID{0x5A5A0002, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr TGUID kQZTestRadarDetectorID{0x5A5A0003, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// The alarm detector behind the map's radar node (kQZTestRadarDetectorID): "Perimeter radar" of class
// "AlarmDetectorRadar", a system detector without a camera, as "GetDetectors" lists it. The test-server
// program's alarm manager serves it; tests add it to theirs (TQZTestAlarms::AddDetectors).
IQZDataPtr TestSiteRadarDetectorRecord();
// The node IDs: {5A5A1000+n-0000-4000-8000-000000000001}, n = 0 root, 1 location, 2 building, 3 and 4 the
// levels, 5 camera 1, 6 camera 3, 7 camera 2, 8 the radar.
TGUID TestSiteMapNodeID(int32_t n);
// The levels' plans: {5A5A0010+level-0000-4000-8000-000000000001}.
TGUID TestSiteLevelPlanID(int32_t level);
// Adds the map and its plan to the component; the dome (camera 3) reports pan 0, tilt 20, zoom 58 to new map
// sessions.
void AddTestSiteMap(TQZTestMapManager& maps, const TGUID& siteID);

// Small models of each category as the store keeps them (a box mesh in DirectX text form, a 64 x 64 JPEG
// thumbnail), and their thumbnails for "GetModelThumbnails": n = 0 "Paved yard" (mstSite), 1 "Office block"
// (mstBuilding), 2 "Box camera" and 3 "Dome camera" (mstCamera, the second a PTZ one), 4 "Radar head"
// (mstDetector). IDs {5A5A2000+n-0000-4000-8000-000000000001}.
TGUID TestModelID(int32_t n);
void AddTestModels(TQZTestMapManager& maps);
