/*
 * Turns detector records into information objects and picks the display detector and settings a
 * pane uses for each kind. Both rest on one shared registry, made on first use, which the
 * registration functions fill with kind descriptors and display factories. A record's "Class"
 * selects the descriptor that builds its object; the object's kind name then passes a fixed
 * comparison list before a display factory is looked up, with the base classes as fallback.
 * Registration has to come before lookups, since a kind that is not in yet counts as unknown.
 */
#include "analytics/QZMotionInfos.h"

#include <deque>
#include <iterator>
#include <map>
#include <mutex>

#include "analytics/QZAppearInfo.h"
#include "analytics/QZBlockMotionInfo.h"
#include "analytics/QZDirectionInfo.h"
#include "analytics/QZEntryInfo.h"
#include "analytics/QZTrackerInfo.h"
#include "analytics/QZCustomRenderInfo.h"
#include "analytics/QZDisappearInfo.h"
#include "analytics/QZFaceTrackerInfo.h"
#include "analytics/QZPlateRecogInfo.h"
#include "analytics/QZPrivacyMasksInfo.h"
#include "analytics/QZSpeedAndCountInfo.h"
#include "analytics/QZSpeedingInfo.h"
#include "analytics/QZTrafficInfo.h"
#include "analytics/QZTripWireInfo.h"
#include "analytics/QZTurnInfo.h"
#include "analytics/QZUnStoppingInfo.h"
#ifndef QZ_CODEC_DRIVER
#include "sitecomponents/QZAlarmClasses.h"
#endif
#include "video/QZVideoCardValidation.h"

// The array size comes from kDetectorKindCount, so the count and the rows must change together.
// Raising the count without adding a row would leave an entry with a null KindName, which
// GetDetectorKindInterfaceID would then compare with a std::string. Names are matched letter for
// letter, so each has to stay spelled as it is in the comparison lists below.
const TQZDetectorKind DetectorKinds[kDetectorKindCount] = {
    {"AlarmDetectorMotion", {0xF44CD96D, 0xE23D, 0x4466, {0xB6, 0x51, 0xF7, 0x63, 0x4B, 0xE4, 0xC6, 0x9B}}},
    {"Tracker", {0x1B0746E4, 0x93D6, 0x422F, {0xB9, 0xA6, 0x50, 0x24, 0x1F, 0x61, 0x7C, 0xA3}}},
    {"AlarmDetectorTurn", {0x345DD91A, 0x7EB4, 0x4A63, {0x9E, 0x0F, 0x0E, 0xE3, 0x62, 0xF1, 0x7B, 0x5F}}},
    {"AlarmDetectorEntry", {0x0246DCB0, 0x4DFF, 0x4568, {0xBB, 0xA1, 0xD4, 0xF0, 0xBB, 0xB6, 0x9A, 0x88}}},
    {"AlarmDetectorDisappear",
     {0x1F560AB1, 0xF2A1, 0x4A69, {0xA0, 0x8B, 0xA9, 0xB7, 0x0B, 0xD0, 0x80, 0xA0}}},
    {"AlarmDetectorDirection",
     {0xCCBFB8BD, 0x3A2B, 0x40C4, {0xB8, 0x7A, 0x3B, 0x42, 0xA8, 0xCE, 0x23, 0x7A}}},
    {"AlarmDetectorCrowd", {0xCD401E8D, 0x3998, 0x4086, {0xB0, 0x85, 0x34, 0x72, 0xF5, 0x6A, 0x68, 0x5F}}},
    {"AlarmDetectorAppear", {0x4842047D, 0x1AB6, 0x4C41, {0x92, 0xC8, 0x5F, 0x36, 0xA7, 0xC1, 0x18, 0x63}}},
    {"AlarmDetectorLicensePlateRecognition",
     {0x65BDA014, 0xA3AC, 0x4ADB, {0x81, 0x23, 0x6F, 0xDE, 0x37, 0x29, 0xF3, 0xDC}}},
    {"AlarmDetectorSpeedAndCount",
     {0x7F4DA1C2, 0xFABF, 0x49D2, {0xA0, 0x65, 0x0F, 0x0A, 0x12, 0xBA, 0x65, 0xD1}}},
    {"AlarmDetectorSpeeding", {0xBD17ABAC, 0x2A0C, 0x45CA, {0xBB, 0xAE, 0x8D, 0xF2, 0x28, 0xC5, 0x17, 0xBD}}},
    {"AlarmDetectorTraffic", {0x808954AC, 0x0C6A, 0x4348, {0x95, 0xA3, 0xC6, 0x22, 0x88, 0xC7, 0x8C, 0xBD}}},
    {"AlarmDetectorTripwire", {0x80DC9CB2, 0x2825, 0x4B3B, {0x92, 0x0D, 0xD4, 0xCE, 0xF2, 0x5E, 0xF0, 0xA1}}},
    {"AlarmDetectorPrivacyMask",
     {0xC3F2171C, 0x146F, 0x475B, {0xA0, 0xC2, 0x8C, 0x19, 0x69, 0x62, 0x00, 0x61}}},
    {"AlarmDetectorIntelligentMotion",
     {0xEAFBED9F, 0x145A, 0x45C0, {0x8B, 0x09, 0x13, 0xAF, 0x60, 0x09, 0xFB, 0xFA}}},
    {"AlarmDetectorPeopleCounter",
     {0xD4AD9062, 0xCCDE, 0x44DE, {0xBE, 0x23, 0x6B, 0x91, 0x1A, 0x35, 0x5F, 0x84}}},
    {"AlarmDetectorUnstopping",
     {0x0CD383F2, 0x196D, 0x49DB, {0xB3, 0x69, 0xA8, 0xFF, 0x64, 0x32, 0x0A, 0xC6}}},
    {"AlarmDetectorObjectCounter",
     {0xEAD85473, 0x0B9A, 0x4B82, {0x93, 0xD0, 0x05, 0x62, 0x1D, 0x4F, 0xEF, 0x1F}}},
    {"FrameInfo", {0xED73555A, 0x6281, 0x424B, {0x85, 0xCD, 0xE2, 0xE6, 0xAA, 0x73, 0xB5, 0x2B}}},
    {"AlaramDetectorFaceTracker",
     {0x09490C80, 0x0C45, 0x4E1B, {0xA1, 0xD4, 0x16, 0x6C, 0x33, 0x63, 0xC7, 0xDB}}},
};

// On a miss interfaceID is left untouched. MotionInfoClassOf ignores the result, so a descriptor
// for a name outside the table keeps its initial GUID.
bool GetDetectorKindInterfaceID(const std::string& kindName, TGUID& interfaceID) {
    for (const TQZDetectorKind& kind : DetectorKinds)
        if (kindName == kind.KindName) {
            interfaceID = kind.InterfaceID;
            return true;
        }
    return false;
}

// A kind's own test, when set, replaces the renderer feature check altogether; the two are not
// combined.
bool TQZMotionInfoClass::GetCanRender() const {
    if (CanRender) return CanRender();
    return HasDirectXFunction(DirectXFunctions, dxfDrawDetectorInfos);
}

// ---- information objects ----

TQZMotionInfo::TQZMotionInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                             const IQZVideoFramePtr& frame)
    : Class(&infoClass), Record(data), Frame(frame) {}

// shared_from_this needs the object to be owned by a shared_ptr already, which the Create function
// made by MotionInfoClassOf sees to. It must not be called from a constructor.
IQZMotionInfoPtr TQZMotionInfo::QueryInterface(const TGUID& iid) {
    if (iid == IID_IQZMotionInfo || iid == Class->InterfaceID) return shared_from_this();
    return nullptr;
}

// ---- the registry ----

namespace {

// Callers work on their own shared_ptr to this, so a registry dropped by DoneMotionInfoClassLists
// lives until the last call using it returns.
struct TRegistry {
    // Guards the contents of this registry; g_registryLock guards only the pointer to it.
    // Registry() releases that one before its caller takes this one, so the two are not held
    // together and cannot deadlock.
    std::mutex Lock;
    // Descriptors stay where they are while the list grows: information objects point at theirs.
    std::deque<TQZMotionInfoClass> Classes;
    std::multimap<std::string, TQZDisplayDetectorCreate> Detectors;
    std::multimap<std::string, TQZDisplayDetectorSettingsCreate> Settings;
    // The start-up list's kinds are in (InstallDetectorKinds registers them once in the registry's life).
    bool StartUpKindsRegistered = false;
};

std::mutex g_registryLock;
std::shared_ptr<TRegistry> g_registry;

std::shared_ptr<TRegistry> Registry() {
    // This call has to stay ahead of the guard: it takes g_registryLock itself, and a std::mutex
    // cannot be locked twice by one thread.
    InitMotionInfoClassLists();
    std::lock_guard guard(g_registryLock);
    return g_registry;
}

// The first registration under the name; empty when none.
template <class T> T FirstOf(const std::multimap<std::string, T>& table, const std::string& name) {
    auto found = table.find(name);
    return found == table.end() ? T() : found->second;
}

// The names CreateDisplayDetector compares with, in order; licence plates are asked in between.
const char* const kDisplayDetectorKinds[] = {"AlarmDetectorMotion",        "Tracker",
                                             "AlarmDetectorEntry",         "AlarmDetectorDirection",
                                             "AlarmDetectorTraffic",       "AlarmDetectorTripwire",
                                             "AlarmDetectorPeopleCounter", "AlarmDetectorUnstopping",
                                             "AlarmDetectorObjectCounter", "AlarmDetectorSpeeding"};
const char* const kLPRKindName = "AlarmDetectorLicensePlateRecognition";
const char* const kDisplayDetectorKindsAfterLPR[] = {"FrameInfo", "AlaramDetectorFaceTracker"};

// Shorter than the detector lists: "AlarmDetectorMotion" and the licence plate kind are absent, so
// CreateDisplayDetectorSettingsClass gives them the base settings even if a settings factory is
// registered under their names.
const char* const kDisplaySettingsKinds[] = {"Tracker",
                                             "AlarmDetectorEntry",
                                             "AlarmDetectorDirection",
                                             "AlarmDetectorTraffic",
                                             "AlarmDetectorTripwire",
                                             "AlarmDetectorPeopleCounter",
                                             "AlarmDetectorUnstopping",
                                             "AlarmDetectorObjectCounter",
                                             "AlarmDetectorSpeeding",
                                             "FrameInfo",
                                             "AlaramDetectorFaceTracker"};

// The comparison list's entry for a kind name, or nil.
const char* DisplayDetectorKindOf(const std::string& kindName) {
    // The result is the list's own constant, not the caller's string, and it is the key used in
    // the factory table. That lets several licence plate names share one factory: in the driver's
    // build "AlarmDetectorLPR" comes back as "AlarmDetectorLicensePlateRecognition".
    for (const char* name : kDisplayDetectorKinds)
        if (kindName == name) return name;
#ifdef QZ_CODEC_DRIVER
    // The driver's build has no alarm class tables (they come with the site components): the two names a
    // licence-plate detector goes by.
    if (kindName == kLPRKindName || kindName == "AlarmDetectorLPR") return kLPRKindName;
#else
    if (IsLPRClass(kindName)) return kLPRKindName;
#endif
    for (const char* name : kDisplayDetectorKindsAfterLPR)
        if (kindName == name) return name;
    // Nil makes CreateDisplayDetector use the base detector. "AlarmDetectorTurn", for instance, is
    // in neither list, so a display class registered for it would not be looked up.
    return nullptr;
}

} // namespace

// Does nothing when a registry exists, so it can be called repeatedly without losing
// registrations.
void InitMotionInfoClassLists() {
    std::lock_guard guard(g_registryLock);
    if (!g_registry) g_registry = std::make_shared<TRegistry>();
}

// Information objects hold a plain pointer to their descriptor inside the registry, so they must
// be gone before this runs. The next lookup or registration starts an empty registry whose
// StartUpKindsRegistered is false, and InstallDetectorKinds then registers the kinds again.
void DoneMotionInfoClassLists() {
    std::lock_guard guard(g_registryLock);
    g_registry.reset();
}

void RegisterMotionInfoClass(const TQZMotionInfoClass& infoClass) {
    auto registry = Registry();
    std::lock_guard guard(registry->Lock);
    // The descriptor is copied, so the caller's may be a temporary.
    registry->Classes.push_back(infoClass);
}

// The pointer stays good after the lock is released, because descriptors are only appended and
// none is removed while the registry lives.
const TQZMotionInfoClass* GetMotionInfoClass(const std::string& kindName) {
    auto registry = Registry();
    std::lock_guard guard(registry->Lock);
    for (const TQZMotionInfoClass& infoClass : registry->Classes)
        if (infoClass.KindName == kindName) return &infoClass;
    return nullptr;
}

bool CheckMotionInfoClass(const std::string& kindName) {
    return GetMotionInfoClass(kindName) != nullptr;
}

// There are two kinds of failure. An unknown class, or one without a Create function, returns
// before motionInfo is touched. Once a Create function has been called, the old value is dropped,
// so a nil instance or a refused interface leaves motionInfo nil.
void CreateMotionInfo(const IQZDataPtr& data, const IQZVideoFramePtr& frame, IQZMotionInfoPtr& motionInfo) {
    std::string kindName = data ? data->GetString("Class", "") : std::string();
    const TQZMotionInfoClass* infoClass = GetMotionInfoClass(kindName);
    if (!infoClass || !infoClass->Create) return;
    // No registry lock is held here, so a kind's constructor may use the registry itself.
    std::shared_ptr<TQZMotionInfo> instance = infoClass->Create(*infoClass, data, frame);
    motionInfo.reset();
    if (instance) motionInfo = instance->QueryInterface(infoClass->InterfaceID);
}

void RegisterDisplayDetectorClass(const std::string& kindName, TQZDisplayDetectorCreate create) {
    auto registry = Registry();
    std::lock_guard guard(registry->Lock);
    registry->Detectors.emplace(kindName, std::move(create));
}

void RegisterDisplayDetectorSettingsClass(const std::string& kindName,
                                          TQZDisplayDetectorSettingsCreate create) {
    auto registry = Registry();
    std::lock_guard guard(registry->Lock);
    registry->Settings.emplace(kindName, std::move(create));
}

// The kinds' registration functions; each kind's issue adds its line here. The codec driver's build registers
// the same kinds, so that every record a camera puts into its stored frames draws there too.
constexpr TQZKindRegistration kKindRegistrations[] = {
    RegisterBlockMotionKind, RegisterTrackerKind,       RegisterEntryKind,
    RegisterAppearKind,      RegisterDirectionKind,     RegisterCustomRenderKind,
    RegisterTurnKind,        RegisterDisappearKind,     RegisterCrowdKind,
    RegisterTripWireKind,    RegisterPeopleCounterKind, RegisterObjectCounterKind,
    RegisterPlateRecogKind,  RegisterPrivacyMasksKind,  RegisterSpeedAndCountKind,
    RegisterTrafficKind,     RegisterSpeedingKind,      RegisterIntelligentMotionKind,
    RegisterUnStoppingKind,  RegisterFaceTrackerKind,
};

// Unlike InstallDetectorKinds, this neither checks nor sets StartUpKindsRegistered: each call runs
// the registration functions again, and a later install does so once more.
void RegisterDetectorKinds() {
    RegisterDetectorKinds({std::begin(kKindRegistrations), std::end(kKindRegistrations)});
}

namespace {

// Adapts CreateMotionInfo to the hook, which wants a return value. The pointer starts out nil, so
// a record of an unknown class answers nil.
IQZMotionInfoPtr MakeRecordsMotionInfo(const IQZDataPtr& data, const IQZVideoFramePtr& frame) {
    IQZMotionInfoPtr motionInfo;
    CreateMotionInfo(data, frame, motionInfo);
    return motionInfo;
}

} // namespace

void RegisterDetectorKinds(const std::vector<TQZKindRegistration>& registrations) {
    InitMotionInfoClassLists();
    for (TQZKindRegistration registration : registrations)
        if (registration) registration();
    // Set after the kinds, so that frames asking through the hook find them registered.
    SetCreateMotionInfoProc(MakeRecordsMotionInfo);
}

TQZUndoProc InstallDetectorKinds() {
    const std::shared_ptr<TRegistry> registry = Registry();
    bool registered = false;
    {
        // The flag is tested and set in one locked step, so two installs cannot both find it
        // clear. The block ends before the registrations run, because functions such as
        // RegisterMotionInfoClass take the same non-recursive lock and would hang.
        std::lock_guard guard(registry->Lock);
        registered = registry->StartUpKindsRegistered;
        registry->StartUpKindsRegistered = true;
    }
    if (!registered)
        for (TQZKindRegistration registration : kKindRegistrations)
            registration();
    // Only the hook is undone. The flag and the kinds stay, so an install after an undo just sets
    // the hook again.
    TQZUndoList undo;
    undo.Set(&SetCreateMotionInfoProc, TQZCreateMotionInfoProc(MakeRecordsMotionInfo));
    return undo.Release();
}

// ---- display detectors ----

IQZDataPtr TQZBaseDisplayDetectorSettings::SaveToQZData() {
    return CreateQZData();
}

void TQZBaseDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr&) {}

TQZBaseDisplayDetector::TQZBaseDisplayDetector(const TGUID& detectorID, TQZDirectX* directX)
    : DirectX(directX), DetectorID(detectorID) {}

void TQZBaseDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                      TQZBaseDisplayDetectorSettings*) {
    // After an Update with nil there is nothing to draw, and the call has no effect.
    if (MotionInfo) MotionInfo->Render(directX, renderData);
}

// A nil motionInfo empties the detector but keeps it usable for a later frame. The texture goes to
// the information object and is not kept here, so each new object has to be given it through this
// method.
void TQZBaseDisplayDetector::Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) {
    MotionInfo = motionInfo;
    if (!MotionInfo) {
        KindName.clear();
        return;
    }
    KindName = MotionInfo->GetKindName();
    MotionInfo->SetTextureID(textureID);
}

void TQZBaseDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings*,
                                          TQZPopUpItemEvent onClick) {
    if (!item) return;
    IQZPopUpItemPtr enabled = item->AddChild("Enabled", item->GetData(), true, std::move(onClick));
    enabled->SetData(item->GetData());
}

bool TQZBaseDisplayDetector::CanDrawMotionInfos() {
    return HasDirectXFunction(DirectXFunctions, dxfDrawMotionInfos);
}

std::unique_ptr<TQZBaseDisplayDetector> CreateDisplayDetector(const TGUID& detectorID,
                                                              const IQZMotionInfoPtr& motionInfo,
                                                              int32_t textureID, TQZDirectX* directX) {
    std::unique_ptr<TQZBaseDisplayDetector> detector;
    if (motionInfo)
        if (const char* kind = DisplayDetectorKindOf(motionInfo->GetKindName())) {
            TQZDisplayDetectorCreate create;
            {
                // The factory is copied under the lock and called after it is released, so a
                // detector's constructor may use the registry without hanging.
                auto registry = Registry();
                std::lock_guard guard(registry->Lock);
                create = FirstOf(registry->Detectors, kind);
            }
            if (create) detector = create(detectorID, directX);
        }
    // Covers each way of ending up without a detector: nil information, a kind outside the lists,
    // no factory registered, or a factory that returned nil.
    if (!detector) detector = std::make_unique<TQZBaseDisplayDetector>(detectorID, directX);
    detector->MissedFrames = 0;
    // Update is virtual and therefore runs on the finished object, not in the base constructor,
    // where a derived override would not be reached. Callers need no first Update of their own.
    detector->Update(motionInfo, textureID);
    return detector;
}

std::unique_ptr<TQZBaseDisplayDetectorSettings>
CreateDisplayDetectorSettingsClass(const std::string& kindName) {
    std::unique_ptr<TQZBaseDisplayDetectorSettings> settings;
    // Names are compared exactly, without the licence plate aliases that DisplayDetectorKindOf
    // accepts.
    for (const char* kind : kDisplaySettingsKinds)
        if (kindName == kind) {
            TQZDisplayDetectorSettingsCreate create;
            {
                auto registry = Registry();
                std::lock_guard guard(registry->Lock);
                create = FirstOf(registry->Settings, kind);
            }
            if (create) settings = create();
            break;
        }
    // Reached for unlisted names and for listed ones whose factory is missing or returned nil, so
    // callers can use the result without a check.
    if (!settings) settings = std::make_unique<TQZBaseDisplayDetectorSettings>();
    return settings;
}

TQZRenderData CreateRenderData(const TQZFloatRect& destRect, bool hideFigures) {
    return CreateRenderDataWithZoom(destRect, TQZFloatRect::Create(0, 0, 1, 1), hideFigures, nullptr);
}
