#pragma once
// Kind pages of the wire detectors over the camera's live video: the trip wire (object types, the forbidden
// crossing direction and its arrows) and the people and object counters, which count crossings of the same
// wire in both directions ("IN" left to right, "OUT" right to left) and reset their counts at a time of day.
// The wire takes the live per-segment colours of the detector's own information before every paint.
#include <QTime>
#include <functional>
#include <string>
#include <vector>

#include "alarms/QZAlarmRegionDetectorFrames.h"

class QDoubleSpinBox;
class QTimeEdit;
class TQZPaperTripWire;

// "Both", "LeftToRight", "RightToLeft" for the combo items 0, 1, 2; empty when nothing is selected.
std::string GetDirectionName(const QComboBox* combo);
// Selects item 0, 1 or 2 for exactly those texts (letter case counts); any other text selects nothing.
void SetDirectionName(QComboBox* combo, const std::string& name);

class TQZAlarmDetectorTripWireSettingsFrame : public TQZAlarmCameraVideoSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorTripWireSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    void PaintDetectorInfo(TQZDirectX* directX) override;
    // How the wire shows: here its forbidden-direction arrows exactly while "Show" is ticked.
    virtual void ApplyWireDisplay(TQZPaperTripWire* wire);
    // The combo's direction into the wire (no selection counts as both).
    void ApplyForbiddenDirection(TQZPaperTripWire* wire);
    // The first (only) wire of the paper, nil without one.
    TQZPaperTripWire* Wire() const;
    // The segment colours the wire shows, taken from the kept information before each paint.
    const std::vector<uint32_t>& SegmentColours() const { return m_segmentColours; }

    QLabel* ObjectTypesLabel = nullptr;
    QListWidget* ObjectTypes = nullptr;
    QLabel* DirectionLabel = nullptr;
    QComboBox* Direction = nullptr;
    QCheckBox* Show = nullptr;
    QCheckBox* EliminateShadow = nullptr;

  protected:
    // finish false: the child adds its controls and loads.
    TQZAlarmDetectorTripWireSettingsFrame(const TQZAlarmSettingsFrameArgs& args, bool finish);
    void DeleteWireClick();
    // Before each paint: the live colours of the kept information's segments.
    void TakeSegmentColours();

  private:
    std::vector<uint32_t> m_segmentColours;
};

class TQZAlarmDetectorPeopleCounterSettingsFrame : public TQZAlarmDetectorTripWireSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorPeopleCounterSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    void LoadConfig(const IQZDataPtr& config) override;
    IQZDataPtr GetEditedConfig() override;
    // No arrows; the crossing texts "IN" (left to right) and "OUT" (right to left).
    void ApplyWireDisplay(TQZPaperTripWire* wire) override;

    // What the picker shows when a load finds the reset off (empty: the current time).
    std::function<QTime()> Clock;

    QCheckBox* ResetEnabled = nullptr;
    QLabel* ResetAtLabel = nullptr;
    QTimeEdit* ResetTime = nullptr;
    QDoubleSpinBox* InCorrection = nullptr;
    QDoubleSpinBox* OutCorrection = nullptr;
    QComboBox* OperationMode = nullptr;
};

// The people counter's page unchanged.
class TQZAlarmDetectorObjectCounterSettingsFrame : public TQZAlarmDetectorPeopleCounterSettingsFrame {
    Q_OBJECT
  public:
    using TQZAlarmDetectorPeopleCounterSettingsFrame::TQZAlarmDetectorPeopleCounterSettingsFrame;
};

// The page classes of the wire, speed-and-count and traffic kinds by wire class name (empty for another
// name).
TQZAlarmSettingsFrameClass WireDetectorFrameClass(const std::string& wireClassName);
