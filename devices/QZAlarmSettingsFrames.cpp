#include "devices/QZAlarmSettingsFrames.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>
#include <mutex>

#include "comm/QZPTZCommon.h"

namespace {

std::mutex g_lock;
TQZAlarmDetectorMotionSettingsFrameFactory g_factory;

QWidget* CheckedParent(QWidget* parent) {
    if (!parent) throw EQZControlFrame("Cannot create frame, invalid parent.");
    return parent;
}

} // namespace

TQZAlarmBaseSettingsFrame::TQZAlarmBaseSettingsFrame(QWidget* parent, TQZAlarmFrameChange changeCallback,
                                                     QWidget* modifyDialog, const IQZDataPtr& definitionRecord,
                                                     bool readOnly, QStatusBar* statusBar)
    : TQZControlFrame("", CheckedParent(parent)), DefinitionData(definitionRecord ? definitionRecord : CreateQZData()),
      ReadOnly(readOnly), StatusBar(statusBar), m_changeCallback(std::move(changeCallback)),
      m_modifyDialog(modifyDialog) {}

void SetAlarmDetectorMotionSettingsFrameFactory(TQZAlarmDetectorMotionSettingsFrameFactory factory) {
    std::lock_guard guard(g_lock);
    g_factory = std::move(factory);
}

TQZAlarmDetectorMotionSettingsFrame* CreateAlarmDetectorMotionSettingsFrame(QWidget* parent,
                                                                           TQZAlarmFrameChange changeCallback,
                                                                           QWidget* modifyDialog,
                                                                           const IQZDataPtr& definitionRecord,
                                                                           bool readOnly, QStatusBar* statusBar) {
    CheckedParent(parent);
    TQZAlarmDetectorMotionSettingsFrameFactory factory;
    {
        std::lock_guard guard(g_lock);
        factory = g_factory;
    }
    if (factory) return factory(parent, std::move(changeCallback), modifyDialog, definitionRecord, readOnly, statusBar);
    return new TQZAlarmDetectorMotionStandInFrame(parent, std::move(changeCallback), modifyDialog, definitionRecord,
                                                  readOnly, statusBar);
}

TQZAlarmDetectorMotionStandInFrame::TQZAlarmDetectorMotionStandInFrame(QWidget* parent,
                                                                       TQZAlarmFrameChange changeCallback,
                                                                       QWidget* modifyDialog,
                                                                       const IQZDataPtr& definitionRecord,
                                                                       bool readOnly, QStatusBar* statusBar)
    : TQZAlarmDetectorMotionSettingsFrame(parent, std::move(changeCallback), modifyDialog, definitionRecord, readOnly,
                                          statusBar) {
    setObjectName("AlarmDetectorMotionSettingsFrame");
    m_config = CreateQZData();
    if (const IQZDataPtr parameters = FindNestedQZData(*DefinitionData, "Parameters"))
        if (const IQZDataPtr config = FindNestedQZData(*parameters, "Config")) m_config->Assign(config);
    auto* layout = new QVBoxLayout(this);
    DetectorParameters = new QLabel("Detector parameters:", this);
    ShutdownAtLowBrightness = new QCheckBox("Shutdown at low brightness", this);
    const int32_t shutdown = m_config->IndexOfName("ShutdownAtLowBrightness");
    ShutdownAtLowBrightness->setChecked(shutdown >= 0 && m_config->GetDataTypeByIndex(shutdown) == dtBoolean &&
                                        m_config->GetBooleanByIndex(shutdown));
    ShutdownAtLowBrightness->setEnabled(!readOnly);
    connect(ShutdownAtLowBrightness, &QCheckBox::toggled, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    layout->addWidget(DetectorParameters);
    layout->addWidget(ShutdownAtLowBrightness);
    layout->addStretch();
    resize(480, 120);
}

IQZDataPtr TQZAlarmDetectorMotionStandInFrame::GetSettingsData() {
    IQZDataPtr config = CreateQZData();
    config->Assign(m_config);
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    IQZDataPtr data = CreateQZData();
    data->SetQZData("Config", config);
    return data;
}

void TQZAlarmDetectorMotionStandInFrame::SetDetectorParametersVisible(bool visible) {
    DetectorParameters->setVisible(visible);
    ShutdownAtLowBrightness->setVisible(visible);
}
