#pragma once
// The view of one camera on the movement-path page: for a query (site connection, camera, interval) it
// fetches the camera's density map from the site's "PlaybackManager" (once per query: maps are kept in the
// view's own cache), takes a still of the camera at the interval's end from recorded video through a
// playback manager of its own (search/QZThumbnailServices' hook), and lets TQZMovementPathRenderer compose
// both into a picture painted beside a colour scale. Two bars tune the picture's strength and the blur;
// Export saves the picture alone. Main thread only; the frame handler hands the still over under a mutex.
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "search/QZMovementPathRenderer.h"
#include "search/QZThumbnailChannel.h"
#include "video/QZDrawUtils.h"
#include "video/core/QZImage.h"

class QLabel;
class QPushButton;
class QSlider;
class TQZDirectX;

// What the view asks of its surroundings, given by whoever makes it; an empty member takes the default.
struct TQZMovementPathImageHost {
    // The wait for the still picture (ms). Default: the UI thread keeps serving queued calls in short slices
    // while it waits.
    std::function<void(uint32_t ms)> Wait;
    // The export's save dialog: the chosen file name, empty when cancelled. Default: a file dialog.
    std::function<std::string(QWidget* parent)> SaveDialog;
    // False keeps the blur out as if the card had no pixel shader 2.0 (the blur controls stay off).
    bool ShaderEnabled = true;
};

// The call's time-out in seconds: 120 for every started hour of the interval, at least 120.
int32_t MovementPathTimeout(TUTCTime startTime, TUTCTime endTime);

class TQZMovementPathImageFrame : public QWidget {
  public:
    struct TQueryConfig {
        IQZSiteConnectionPtr Connection;
        TGUID CameraID;
        TUTCTime StartTime = 0, EndTime = 0;
        // The connection by identity.
        bool operator==(const TQueryConfig& other) const {
            return Connection.get() == other.Connection.get() && CameraID == other.CameraID &&
                   StartTime == other.StartTime && EndTime == other.EndTime;
        }
    };

    explicit TQZMovementPathImageFrame(QWidget* parent = nullptr, TQZDirectX* directX = nullptr,
                                       TQZMovementPathImageHost host = {});
    ~TQZMovementPathImageFrame() override;

    void ShowMovementPath(const IQZSiteConnectionPtr& connection, const TGUID& cameraID, TUTCTime startTime,
                          TUTCTime endTime);
    // The renderer's coloured map, -1 without a renderer.
    int GetDensityTexture() const;
    // Saves the picture alone at the still's size (640 x 480 without one), by the file's extension.
    void ExportToFile(const std::string& fileName);

    // The frame handler's hand-over (any thread): the still in YUYV.
    void BackgroundImageReceived(const IQZImagePtr& image);
    IQZImagePtr Background() const;

    // For the page and tests.
    QWidget* PicturePanel = nullptr;
    QWidget* PictureBox = nullptr;
    QWidget* PictureBevel = nullptr;
    QWidget* ScaleBevel = nullptr;
    QWidget* ScalePaintBox = nullptr;
    QLabel* ScaleMinLabel = nullptr;
    QLabel* ScaleMaxLabel = nullptr;
    QLabel* ScaleLabel = nullptr;
    QWidget* Footer = nullptr;
    QLabel* ImageStrenghtLabel = nullptr;
    QSlider* StrenghtTrackBar = nullptr;
    QLabel* BlurStrenghtLabel = nullptr;
    QSlider* BlurStrenghtTrackBar = nullptr;
    QLabel* ColorizeLabel = nullptr;
    QSlider* ColorizeTrackBar = nullptr;
    QPushButton* ExportButton = nullptr;

    const QImage& Bitmap() const { return m_bitmap; }
    TQZMovementPathRenderer* Renderer() const { return m_renderer.get(); }
    const TQZMemImage& Density() const { return m_density; }
    size_t CacheCount() const { return m_cache.size(); }
    // How often RenderImage ran.
    int RenderCount = 0;
    // How the still's camera is found (empty members: the camera registry's); set before ShowMovementPath.
    TQZThumbnailLookup Lookup;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct TCacheItem {
        TQueryConfig Config;
        TQZMemImage Density;
        TCacheItem() = default;
        TCacheItem(const TCacheItem&) = delete;
        TCacheItem& operator=(const TCacheItem&) = delete;
        ~TCacheItem() { DestroyQZMemImage(Density); }
    };
    void GetDensityMapFromServer(TQZMemImage& result);
    void GetImageFromStorage();
    void GetPictureSize(int32_t& w, int32_t& h);
    void RenderImage();
    void Paint();
    void InitControls();
    void PaintBox(QWidget* box);
    void StrenghtTrackBarChange();
    void ColorizeTrackBarChange();
    void ExportButtonClick();
    bool ShaderSupported() const;

    TQZDirectX* m_directX = nullptr;
    TQZMovementPathImageHost m_host;
    TQueryConfig m_query;
    std::vector<std::unique_ptr<TCacheItem>> m_cache;
    TQZMemImage m_density; // refers to a cache item's buffer
    mutable std::mutex m_backgroundLock;
    IQZImagePtr m_background;
    QImage m_bitmap;
    std::unique_ptr<TQZMovementPathRenderer> m_renderer;
    bool m_inQuery = false;
};
