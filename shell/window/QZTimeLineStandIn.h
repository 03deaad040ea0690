#pragma once
// The time line the main frame shows until the program installs the playback subsystem's own: its current
// time (shown as text), its hint, its export button, the automatic refresh and the number of visible
// channels. Init starts it at a time, SetTime moves it, Done ends it. The shell's own tests keep using it.
#include <QWidget>

#include <cstdint>

#include "foundation/UTCTime.h"
#include "shell/window/QZMainFormServices.h"

class QLabel;
class QToolButton;

class TQZTimeLineStandIn : public QWidget, public IQZShellTimeLine {
    Q_OBJECT
  public:
    explicit TQZTimeLineStandIn(QWidget* parent = nullptr);

    QWidget* GetWidget() override { return this; }
    void Init(TUTCTime time) override;
    void Done() override;
    void SetTime(TUTCTime time) override;
    void SetShowExportButton(bool show) override;
    void SetEnableAutomaticRefresh(bool enable) override { AutomaticRefresh = enable; }
    void SetVisibleChannelCount(int32_t count) override { VisibleChannels = count; }

    TUTCTime GetTime() const { return m_time; }
    bool IsInitialized() const { return m_initialized; }
    bool IsExportButtonVisible() const;
    bool AutomaticRefresh = true;
    int32_t VisibleChannels = 8;

    QLabel* TimeLabel = nullptr;
    QToolButton* ExportButton = nullptr;

  private:
    TUTCTime m_time = 0;
    bool m_initialized = false;
};
