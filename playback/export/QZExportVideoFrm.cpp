/*
 * Names, queues, packs and labels what a video export writes. TQZPassThroughQueue puts frames in
 * decoding order, and its Flush parts them into a frame and its dependencies, the two things the
 * record builders take. A record is made in two ways that have to agree: as a data tree
 * (BuildExportFrameRecord, then AddExportDetectorInfo) or straight as bytes
 * (AppendLaterExportFrameRecord), so an item added, renamed or moved in one must change in the
 * other too. Both chain frames by time through decodedBefore, where 0 means no earlier frame. File
 * naming and the picture label stand apart from this path.
 */
#include "playback/export/QZExportVideoFrm.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QTime>

#include "foundation/QZDebugLog.h"
#include "video/core/QZMotionInfo.h"
#include "foundation/QZFontFamilies.h"

namespace {

// The extension of the last path element, dot included; empty when it has none.
std::string::size_type ExtensionStart(const std::string& name) {
    // A dot counts only behind the last slash: in "a.b/cam" the dot at 1 lies before the slash at
    // 3, so there is no extension.
    const auto dot = name.rfind('.');
    const auto slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

// digits is a minimum width: 7 in 2 digits gives "07", 100 stays "100". The buffer holds 31
// characters, enough for a 64-bit number at the widths used here (2 and 12).
std::string Padded(int64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(value));
    return text;
}

} // namespace

// Must run before the first GetNextSplitFileName: fresh options hold an empty base and counter 0,
// which would yield "_00".
void TQZExportVideoOptions::InitSplitFileNames(const std::string& fileName) {
    SplitBaseName = fileName;
    SplitCounter = 1;
}

// Each call uses up a number, so asking twice skips a file name. The suffix is put on the
// unchanged base, which is why "cam_01.avi" is followed by "cam_02.avi" and not "cam_01_02.avi".
// The disk is not looked at for files already there.
std::string TQZExportVideoOptions::GetNextSplitFileName() {
    const auto dot = ExtensionStart(SplitBaseName);
    const std::string stem = dot == std::string::npos ? SplitBaseName : SplitBaseName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : SplitBaseName.substr(dot);
    std::string result = stem + "_" + Padded(SplitCounter, 2) + extension;
    ++SplitCounter;
    return result;
}

std::string TQZExportVideoOptions::GetFileName() const {
    switch (Kind) {
    case ekSingleFrame:
    case ekVideo:
        return OutputName;
    case ekFrames:
        // No frame is at hand here, so the name is made without a time stamp, whatever
        // IncludeTimeStamp says.
        return GetExportFrameFileName(OutputName, StartCounter, false, 0, FrameExtension);
    case ekVirtualCamera:
        break;
    }
    return {};
}

// Folder "out", counter 42, time 1000 and ".jpg" give "out/000000000042_1000_.jpg". The zero
// padding makes the names sort in counter order up to 12 digits.
std::string GetExportFrameFileName(const std::string& folder, int64_t counter, bool includeTimeStamp,
                                   TUTCTime frameTime, const std::string& extension) {
    std::string name = folder + "/" + Padded(counter, 12);
    if (includeTimeStamp) name += "_" + std::to_string(frameTime) + "_";
    return name + extension;
}

std::string DefaultExportFolder() {
    // The user's own files, not the program's folder (a build tree or a system folder), which an operator
    // neither looks in nor should fill.
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) videos = QDir::homePath() + QStringLiteral("/Videos");
    // cleanPath drops a trailing slash, so the appended part does not double it. The folder is
    // only named here, not created.
    return QDir::cleanPath(videos).toStdString() + "/Exports/";
}

// Takes a bare name, not a path, as slashes are replaced too. Working byte by byte leaves UTF-8
// intact, because the bytes of a multi-byte character are never equal to these ASCII signs.
// Different names can become equal: "A:B" and "A/B" both end as "A-B".
std::string FixInvalidFilename(std::string text) {
    for (char& c : text)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    return text;
}

// The result runs parallel to cameras: entry i names camera i. Names are compared after
// FixInvalidFilename, since two that differ only in a replaced character would meet in one file.
std::vector<std::string> UniqueExportFileNames(const std::vector<TQZExportNameSource>& cameras,
                                               const std::string& stamp) {
    auto folded = [](std::string text) {
        // The cast matters: tolower is undefined for a negative char, which bytes above 127 are
        // where char is signed.
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto countOf = [&](const std::vector<std::string>& names, const std::string& name) {
        return std::count_if(names.begin(), names.end(),
                             [&](const std::string& other) { return folded(other) == folded(name); });
    };
    std::vector<std::string> plain;
    for (const TQZExportNameSource& camera : cameras)
        plain.push_back(FixInvalidFilename(camera.CameraName + stamp));
    std::vector<std::string> names;
    // Every camera sharing a name gets its site in front, the first one included; a camera without
    // a site name keeps the plain one.
    for (size_t i = 0; i < cameras.size(); ++i)
        names.push_back(countOf(plain, plain[i]) > 1 && !cameras[i].SiteName.empty()
                            ? FixInvalidFilename(cameras[i].SiteName + "_" + cameras[i].CameraName + stamp)
                            : plain[i]);
    // A name an earlier camera took gets the lowest counter that no camera of the job has or takes.
    std::vector<std::string> result;
    for (const std::string& name : names) {
        std::string chosen = name;
        // Without sites, "Cam", "cam", "Cam (2)" become "Cam", "cam (3)", "Cam (2)": for the
        // second, "cam (2)" belongs to the third camera, so chosen falls back to "cam", which is
        // known to be taken and keeps the loop running to 3.
        for (int n = 2; countOf(result, chosen) > 0; ++n) {
            chosen = name + " (" + std::to_string(n) + ")";
            if (countOf(names, chosen) > 0) chosen = name; // a camera's own name: try the next counter
        }
        result.push_back(chosen);
    }
    return result;
}

bool ExportFileLimitReached(bool initialized, int32_t splitLimitMB, int64_t totalBytes,
                            bool newFileRequired) {
    // Before initialisation even a required new file is not reported.
    if (!initialized) return false;
    // Frames of another size need a file of their own whatever the size limit: without this an export
    // without limit would refuse every later frame and never be told to go on in a new file.
    if (newFileRequired) return true;
    // Reaching the limit exactly counts. The product is made in 64 bits: 2048 MiB is 2147483648
    // bytes, one more than an int32_t can hold.
    return splitLimitMB != 0 && totalBytes >= int64_t(splitLimitMB) * 1048576;
}

// Both frames must be given. For a key frame at 100 and a frame at 220 with 140 and 180 between,
// the walk collects 180, 140 and the result is 100, 140, 180. A frame directly behind its key
// frame yields the key frame alone.
std::vector<IQZVideoFramePtr> GetFirstFrameDependencies(const IQZVideoFramePtr& frame,
                                                        const IQZVideoFramePtr& keyFrame) {
    // Walk back from the frame before Frame to the one right after the key frame, then put them in
    // decoding order behind the key frame.
    std::vector<IQZVideoFramePtr> between;
    const TUTCTime keyTime = keyFrame->GetImageTime();
    IQZVideoFramePtr current = frame->GetReferenceFrame();
    // The key frame is recognised by its time, not its pointer, so another object for the same
    // frame ends the walk too and is not listed twice.
    while (current && current->GetImageTime() != keyTime) {
        between.push_back(current);
        current = current->GetReferenceFrame();
    }
    std::vector<IQZVideoFramePtr> result{keyFrame};
    result.insert(result.end(), between.rbegin(), between.rend());
    return result;
}

// Add only appends, also when a key frame starts a new group. The caller has to Flush the group
// before it first, or both groups end up in one flushed set.
bool TQZPassThroughQueue::Add(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame) {
    if (frame->IsKeyFrame()) {
        m_pending.push_back(frame);
        m_lastKeyFrame = frame;
        return true;
    }
    // Without a key frame the frame is simply appended. m_lastKeyFrame outlives Flush, so later
    // frames of a group already written come alone; after ForgetLastKeyFrame the next non-key
    // frame brings its key frame and the frames between again.
    if (keyFrame && (!m_lastKeyFrame || m_lastKeyFrame->GetImageTime() != keyFrame->GetImageTime())) {
        // None of the frame's group was written: its key frame and every frame between it and this one come
        // first, so the frame decodes whole (a frame predicted from its predecessor decoded against the key
        // frame alone is garbled, and so is every frame after it up to the next key frame).
        for (const IQZVideoFramePtr& dependency : GetFirstFrameDependencies(frame, keyFrame))
            m_pending.push_back(dependency);
        m_pending.push_back(frame);
        m_lastKeyFrame = keyFrame;
        return false;
    }
    m_pending.push_back(frame);
    return true;
}

// With K, A, B queued, Frame is B and Dependencies are K, A; a single queued frame comes with an
// empty list.
std::optional<TQZPassThroughQueue::TFlushed> TQZPassThroughQueue::Flush() {
    if (m_pending.empty()) return std::nullopt;
    TFlushed flushed;
    flushed.Frame = m_pending.back();
    m_pending.pop_back();
    flushed.Dependencies = std::move(m_pending);
    // A moved-from vector has no specified content, so it is emptied explicitly before the next
    // Add.
    m_pending.clear();
    return flushed;
}

TUTCTime ExportReferenceTime(const IQZVideoFramePtr& frame, TUTCTime decodedBefore) {
    // Tested first, so that a key frame is not tied to the last frame of the group before it.
    if (frame->IsKeyFrame()) return 0;
    // A player decodes a file's frames one after the other: what a frame is predicted from is the frame
    // decoded before it. The frame's own reference is known only while the whole chain was delivered.
    if (decodedBefore != 0) return decodedBefore;
    const IQZVideoFramePtr reference = frame->GetReferenceFrame();
    return reference ? reference->GetImageTime() : 0;
}

TUTCTime ExportRecordReferenceTime(const IQZVideoFramePtr& frame,
                                   const std::vector<IQZVideoFramePtr>* dependencies,
                                   TUTCTime decodedBefore) {
    // With dependencies at 100 and 140 and decodedBefore 60, a non-key frame refers to 140; with a
    // null or empty list it refers to 60.
    if (dependencies && !dependencies->empty()) decodedBefore = dependencies->back()->GetImageTime();
    return ExportReferenceTime(frame, decodedBefore);
}

// Recurses one level only: dependencies are built with a null list, so their records hold no
// "FramesForDecode" of their own. The order of the items is the order AppendLaterRecordItems
// writes.
IQZDataPtr BuildExportFrameRecord(const IQZVideoFramePtr& frame, const std::string& siteName,
                                  const std::string& cameraName,
                                  const std::vector<IQZVideoFramePtr>* dependencies, TUTCTime decodedBefore) {
    IQZDataPtr record = CreateQZData();
    record->SetRawData("Frame", frame->GetFrame());
    record->SetString("SiteName", siteName);
    record->SetString("CameraName", cameraName);
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", frame->IsKeyFrame());
    record->SetUTCTime("ImageTime", frame->GetImageTime());
    record->SetBoolean("ReferenceFrame", frame->IsReferenceFrame());
    record->SetUTCTime("ReferenceFrameTime", ExportRecordReferenceTime(frame, dependencies, decodedBefore));
    if (dependencies) {
        IQZDataPtr list = CreateQZData();
        // before moves along the list: with decodedBefore 60 and non-key dependencies at 100 and
        // 140, their records refer to 60 and 100, and the record's own frame to 140.
        TUTCTime before = decodedBefore;
        for (const IQZVideoFramePtr& dependency : *dependencies) {
            list->AddQZData(BuildExportFrameRecord(dependency, siteName, cameraName, nullptr, before));
            before = dependency->GetImageTime();
        }
        record->SetQZData("FramesForDecode", list);
    }
    return record;
}

namespace {

void AddMotionInfo(const IQZDataPtr& motionInfos, const TGUID& detectorID, IQZDataPtr source,
                   const std::string& className, const std::string& displayName) {
    // source is a pointer of this function's own, so the new tree does not reach the caller; a
    // tree that was passed in gets its "Class" and "DisplayName" written into it.
    if (!source) {
        source = CreateQZData();
        source->SetBoolean("Empty", true);
    }
    source->SetString("Class", className);
    source->SetString("DisplayName", displayName);
    motionInfos->SetQZData(GUIDToName(detectorID), source);
}

} // namespace

IQZDataPtr BuildExportConfigs(const IQZDataPtr& tracker, const IQZDataPtr& calibration,
                              const std::vector<TQZCameraDetectorPtr>& detectors) {
    IQZDataPtr configs = CreateQZData();
    if (tracker) configs->SetQZData("Tracker", tracker);
    if (calibration) configs->SetQZData("Calibration", calibration);
    IQZDataPtr entries = CreateQZData();
    for (const TQZCameraDetectorPtr& entry : detectors)
        if (entry && entry->Data) entries->SetQZData(GUIDToName(entry->DetectorID), entry->Data);
    // "Detectors" is set even when no entry had data, unlike the two parts above.
    configs->SetQZData("Detectors", entries);
    return configs;
}

// Without a camera the source stays empty, which AddExportDetectorInfo copes with: no detectors,
// no client infos, no "Configs". Null detector entries are dropped here, and the later loops rely
// on that, as they use each entry unchecked.
TQZExportDetectorSource GetExportDetectorSource(const TQZBaseClientCameraPtr& camera) {
    TQZExportDetectorSource source;
    if (!camera) return source;
    for (int32_t i = 0; i < camera->GetDetectorCount(); ++i)
        if (TQZCameraDetectorPtr entry = camera->GetDetector(i)) source.Detectors.push_back(entry);
    TQZClientMotionInfos infos;
    if (camera->GetClientMotionInfos(infos)) source.ClientInfos = std::move(infos);
    if (auto own = std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(camera)) {
        // Nothing is fetched until Configs is called. The lambda owns a pointer to the camera,
        // keeping it alive as long as the source, and a copy of the detector list, since a
        // reference into the local source could outlive it. The list must therefore be filled
        // before this point.
        source.Configs = [own, detectors = source.Detectors] {
            // The export goes on without what the site cannot give; the failures are logged.
            return BuildExportConfigs(own->GetMotionDetector(TrackerDetectorID), own->FindCalibration3D(),
                                      detectors);
        };
    }
    return source;
}

IQZDataPtr BuildLaterExportMotionInfos(const IQZVideoFramePtr& frame, const TQZExportDetectorSource& source) {
    IQZDataPtr motionInfos = CreateQZData();
    const TQZVideoFrameMotionInfos carried = frame->GetMotionInfos();
    for (int32_t i = 0; i < carried.GetCount(); ++i) {
        const TGUID id = carried.GetDetectorID(i);
        IQZDataPtr data = carried.GetData(i);
        // A detector without data gets no entry here, whereas the first record of a file lists it
        // as "Empty".
        if (!data) continue;
        const auto entry = std::find_if(source.Detectors.begin(), source.Detectors.end(),
                                        [&](const TQZCameraDetectorPtr& e) { return e->DetectorID == id; });
        data->SetString("DisplayName", entry != source.Detectors.end() ? (*entry)->DisplayName
                                                                       : std::string("Unknow detector"));
        motionInfos->SetQZData(GUIDToName(id), data);
    }
    return motionInfos;
}

namespace {

// The data tree's stream form, written directly: an item is its type character, its name's length and name,
// the value's 32-bit length and the value; a list ends with a zero byte.
class TRecordBytes {
  public:
    explicit TRecordBytes(std::vector<uint8_t>& out) : m_out(out) {}

    // The item's head; the value's length is filled in by End.
    size_t Begin(char type, std::string_view name) {
        uint8_t* head = Grow(2 + name.size() + 4);
        head[0] = uint8_t(type);
        head[1] = uint8_t(name.size());
        std::memcpy(head + 2, name.data(), name.size());
        return m_out.size() - 4;
    }
    // The value is everything behind the length field, so End must come right after the value's
    // last byte, inner items before outer ones. Example: in an empty buffer Begin('X', "Frame")
    // returns 7; a raw value of 1 + 100 bytes brings the size to 112, and 112 - 7 - 4 = 101.
    void End(size_t at) { PutU32(m_out.data() + at, uint32_t(m_out.size() - at - 4)); }
    // A whole item of a value known beforehand.
    void Item(char type, std::string_view name, const void* value, size_t size) {
        uint8_t* item = Grow(2 + name.size() + 4 + size);
        item[0] = uint8_t(type);
        item[1] = uint8_t(name.size());
        std::memcpy(item + 2, name.data(), name.size());
        PutU32(item + 2 + name.size(), uint32_t(size));
        // An empty value may come with a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (size > 0) std::memcpy(item + 6 + name.size(), value, size);
    }
    void String(std::string_view name, std::string_view value) {
        Item('S', name, value.data(), value.size());
    }
    void Boolean(std::string_view name, bool value) {
        const uint8_t byte = value ? 1 : 0;
        Item('B', name, &byte, 1);
    }
    void UTCTime(std::string_view name, TUTCTime value) {
        uint8_t bytes[8];
        // Shifting writes the lowest byte first whatever the byte order of the machine.
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
        Item('T', name, bytes, 8);
    }
    void Raw(std::string_view name, const IQZMemPtr& value) {
        const size_t at = Begin('X', name);
        m_out.push_back(0); // the raw value's own item list, empty
        if (const int32_t size = value->GetSize(); size > 0) {
            const uint8_t* bytes = value->GetPtr();
            m_out.insert(m_out.end(), bytes, bytes + size);
        }
        End(at);
    }
    void Tree(std::string_view name, const IQZDataPtr& value) {
        // An empty tree is just its end byte, a value of length 1, and needs no stream.
        if (value->GetCount() == 0) {
            const uint8_t end = 0;
            Item('@', name, &end, 1);
            return;
        }
        const size_t at = Begin('@', name);
        TMemoryStream stream;
        value->SaveToStream(stream);
        // The stream is taken over as it is; no end byte is added behind it here.
        m_out.insert(m_out.end(), stream.Memory(), stream.Memory() + stream.Size());
        End(at);
    }
    void EndList() { m_out.push_back(0); }

  private:
    // The returned pointer holds only until the buffer grows again.
    uint8_t* Grow(size_t size) {
        const size_t at = m_out.size();
        m_out.resize(at + size);
        return m_out.data() + at;
    }
    static void PutU32(uint8_t* at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(value >> (8 * i));
    }

    std::vector<uint8_t>& m_out;
};

// Writes the items of one record and its end byte, but no head: for the outer record there is
// none, for a dependency the caller puts Begin and End around the call. presentedTime is not
// handed on to dependencies, so only the outer record can carry it.
void AppendLaterRecordItems(TRecordBytes& out, const IQZVideoFramePtr& frame, const std::string& siteName,
                            const std::string& cameraName, const std::vector<IQZVideoFramePtr>* dependencies,
                            const TQZExportDetectorSource& source, TUTCTime decodedBefore,
                            TUTCTime presentedTime = 0) {
    if (const IQZMemPtr data = frame->GetFrame()) out.Raw("Frame", data);
    out.String("SiteName", siteName);
    out.String("CameraName", cameraName);
    out.String("FrameType", "Image");
    out.Boolean("KeyFrame", frame->IsKeyFrame());
    out.UTCTime("ImageTime", frame->GetImageTime());
    out.Boolean("ReferenceFrame", frame->IsReferenceFrame());
    out.UTCTime("ReferenceFrameTime", ExportRecordReferenceTime(frame, dependencies, decodedBefore));
    if (dependencies) {
        const size_t at = out.Begin('@', "FramesForDecode");
        TUTCTime before = decodedBefore;
        for (const IQZVideoFramePtr& dependency : *dependencies) {
            const size_t item = out.Begin('@', "");
            AppendLaterRecordItems(out, dependency, siteName, cameraName, nullptr, source, before);
            out.End(item);
            before = dependency->GetImageTime();
        }
        // The list's end byte belongs to its value and so must precede End. An empty list thus has
        // length 1, as Tree writes an empty tree.
        out.EndList();
        out.End(at);
    }
    out.Tree("MotionInfos", BuildLaterExportMotionInfos(frame, source));
    if (presentedTime != 0) out.UTCTime("PresentedTime", presentedTime);
    out.EndList();
}

} // namespace

// Appends behind what out already holds and does not clear it, so a caller can reserve room for a
// chunk head in front; the lengths are differences of offsets and are not disturbed by it.
void AppendLaterExportFrameRecord(std::vector<uint8_t>& out, const IQZVideoFramePtr& frame,
                                  const std::string& siteName, const std::string& cameraName,
                                  const std::vector<IQZVideoFramePtr>* dependencies,
                                  const TQZExportDetectorSource& source, TUTCTime decodedBefore,
                                  TUTCTime presentedTime) {
    TRecordBytes bytes(out);
    AppendLaterRecordItems(bytes, frame, siteName, cameraName, dependencies, source, decodedBefore,
                           presentedTime);
}

// In the first record the camera's detector list decides what is listed: a detector only the frame
// knows is left out there, but appears in later records as unknown.
void AddExportDetectorInfo(const IQZDataPtr& record, const IQZVideoFramePtr& frame,
                           const TQZExportDetectorSource& source, bool firstRecord) {
    if (!firstRecord) {
        record->SetQZData("MotionInfos", BuildLaterExportMotionInfos(frame, source));
        return;
    }
    IQZDataPtr motionInfos = CreateQZData();
    const TQZVideoFrameMotionInfos carried = frame->GetMotionInfos();
    for (const TQZCameraDetectorPtr& entry : source.Detectors)
        AddMotionInfo(motionInfos, entry->DetectorID, carried.GetDataByID(entry->DetectorID),
                      entry->DetectorClass, entry->DisplayName);
    if (source.ClientInfos) {
        for (const TQZClientMotionInfo& info : *source.ClientInfos) {
            const IQZMotionInfoPtr object = CreateMotionInfo(info.Data, frame);
            // The class name comes from the object, so an info no object can be made from is left
            // out.
            if (object) AddMotionInfo(motionInfos, info.DetectorID, info.Data, object->GetKindName(), "");
        }
    }
    record->SetQZData("MotionInfos", motionInfos);
    // This call is where the settings are fetched from the site, which can take time. An empty
    // std::function would throw when called, hence the test.
    if (source.Configs) record->SetQZData("Configs", source.Configs());
}

// 1920 pixels give 25.6, so 26 points, not bold; 640 give 8.53, so 9 points, bold; 320 give 4,
// raised to 6. Dividing by 75.0 keeps the fraction for the rounding: whole numbers would make 8 of
// the 640.
TQZExportLabelFont GetExportLabelFont(int32_t pictureWidth) {
    TQZExportLabelFont font;
    font.PointSize = std::max(int32_t(std::lround(pictureWidth / 75.0)), int32_t(6));
    font.Bold = font.PointSize > 8 && font.PointSize < 14;
    return font;
}

QString GetExportLabelText(TUTCTime frameTime, const std::string& siteName, const std::string& cameraName) {
    const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(frameTime));
    const QLocale locale = QLocale::system();
    // The long time form without a zone name.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    // The blank that stood before the zone letter goes too: "HH:mm:ss t" ends as "HH:mm:ss".
    timeFormat = timeFormat.trimmed();
    const QString date = locale.toString(QDate(f.Year, f.Month, f.Day), QLocale::ShortFormat);
    const QString time = locale.toString(QTime(f.Hour, f.Minute, f.Second, f.Millisecond), timeFormat);
    return date + " " + time + "\n" + QString::fromStdString(siteName) + "/" +
           QString::fromStdString(cameraName);
}

QRect TQZExportLabelPainter::Paint(QImage& picture, TUTCTime frameTime, const std::string& siteName,
                                   const std::string& cameraName) {
    // Leaves before the kept label is touched, so a null picture between two frames does not cause
    // a redraw.
    if (QZDebugOptions.Client.DontPaintLabelToExportedImages.Get() || picture.isNull()) return {};
    // The text shows whole seconds: it is made again when the second or the names change.
    const TUTCTime second = frameTime / 1000;
    if (second != m_second || siteName != m_siteName || cameraName != m_cameraName) {
        m_second = second;
        m_siteName = siteName;
        m_cameraName = cameraName;
        const QString text = GetExportLabelText(frameTime, siteName, cameraName);
        // A null overlay is the sign for the block below to draw again. When the new text equals
        // the old one, the drawn label stays.
        if (text != m_text) m_overlay = QImage();
        m_text = text;
    }
    const QString& text = m_text;
    // The width sets the font size and the height the box's position, so a change of either makes
    // the label again.
    if (picture.width() != m_width || picture.height() != m_height || m_overlay.isNull()) {
        m_width = picture.width();
        m_height = picture.height();
        const TQZExportLabelFont size = GetExportLabelFont(m_width);
        QFont font(QString::fromUtf8(kQZSansFontFamily));
        // Adding 36, half of 72, rounds to the nearest pixel: 26 points are 34.67 pixels and give
        // 35, where plain division would give 34.
        font.setPixelSize((size.PointSize * 96 + 36) / 72); // points at 96 dots per inch
        font.setBold(size.Bold);
        const QRect measured =
            QFontMetrics(font).boundingRect(picture.rect(), Qt::AlignLeft | Qt::AlignTop, text);
        // The box stands on the lower edge: a text 30 pixels high in a picture of 480 starts at
        // 450.
        m_box = QRect(0, m_height - measured.height(), measured.width() + 8, measured.height());
        // The box and its text on a clear layer of the box's size, laid over each picture: the same as
        // drawing both on the picture, as blending over is associative.
        m_overlay = QImage(m_box.size(), QImage::Format_ARGB32_Premultiplied);
        m_overlay.fill(Qt::transparent);
        // This painter ends with the block, so the layer is finished before it is drawn onto the
        // picture below.
        QPainter painter(&m_overlay);
        painter.setPen(QPen(QColor(96, 96, 96), 1));
        painter.setBrush(QColor(32, 32, 32, 160));
        // A one pixel outline reaches one pixel beyond its rectangle to the right and below;
        // without the shrinking those two sides would fall outside the layer.
        painter.drawRect(QRect(QPoint(0, 0), m_box.size()).adjusted(0, 0, -1, -1));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(QPoint(4, 0), m_box.size()), Qt::AlignLeft | Qt::AlignTop, text);
    }
    QPainter painter(&picture);
    painter.drawImage(m_box.topLeft(), m_overlay);
    return m_box;
}

QRect PaintExportLabel(QImage& picture, TUTCTime frameTime, const std::string& siteName,
                       const std::string& cameraName) {
    // A new painter has nothing kept, so text and layer are made on every call; a run of frames is
    // better served by one TQZExportLabelPainter.
    TQZExportLabelPainter painter;
    return painter.Paint(picture, frameTime, siteName, cameraName);
}

#include "moc_QZExportVideoFrm.cpp"
