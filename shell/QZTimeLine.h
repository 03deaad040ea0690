#pragma once
// The playback time line of the main frame's right panel, as far as the main window needs it until recorded
// video can be played: its current time (shown as text), its hint, its export button, the automatic refresh
// and the number of visible channels. Init starts it at a time, SetTime moves it, Done ends it.
#include <QWidget>

#include <cstdint>

#include "foundation/UTCTime.h"

class QLabel;
class QToolButton;

class TQZTimeLine : public QWidget {
    Q_OBJECT
  public:
    explicit TQZTimeLine(QWidget* parent = nullptr);

    void Init(TUTCTime time);
    void Done();
    void SetTime(TUTCTime time);
    TUTCTime GetTime() const { return m_time; }
    bool IsInitialized() const { return m_initialized; }

    void SetExportButtonVisible(bool visible);
    bool IsExportButtonVisible() const;
    bool AutomaticRefresh = true;
    int32_t VisibleChannels = 8;

    QLabel* TimeLabel = nullptr;
    QToolButton* ExportButton = nullptr;

  private:
    TUTCTime m_time = 0;
    bool m_initialized = false;
};
