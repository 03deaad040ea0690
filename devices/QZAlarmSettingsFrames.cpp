#include "devices/QZAlarmSettingsFrames.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>
#include <mutex>
#include <utility>
#include <vector>

#include "analytics/QZVideoMonitor.h"
#include "analytics/QZVirtualPaper.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"

#include "comm/QZPTZCommon.h"

namespace {

std::mutex g_lock;
TQZAlarmDetectorMotionSettingsFrameFactory g_factory;

QWidget* CheckedParent(QWidget* parent) {
    if (!parent) throw EQZAlarmBaseSettingsFrame("Cannot create frame, invalid parent.");
    return parent;
}

// Controls that are one control to the operator, whatever child widgets they are built of.
bool IsEditingControl(QWidget* control) {
    // Spin boxes and combo boxes hold inner widgets such as a line edit. SetReadOnly must stop at
    // the box: if it descended, it would take the box for a container and leave it enabled.
    return qobject_cast<QAbstractButton*>(control) || qobject_cast<QAbstractSpinBox*>(control) ||
           qobject_cast<QComboBox*>(control) || qobject_cast<QLineEdit*>(control) ||
           qobject_cast<QAbstractSlider*>(control);
}

std::vector<QWidget*> ChildWidgets(QWidget* control) {
    std::vector<QWidget*> children;
    for (QObject* child : control->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            children.push_back(widget);
    return children;
}

// The tab widget whose page Sheet is, or null.
QTabWidget* TabWidgetOfSheet(QWidget* sheet) {
    // A page's direct parent is the tab widget's inner stack, so the search climbs. It ends at the
    // nearest tab widget: if Sheet is only nested inside one of its pages, indexOf gives -1 and
    // the result is null.
    for (QWidget* up = sheet->parentWidget(); up; up = up->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(up)) return tabs->indexOf(sheet) >= 0 ? tabs : nullptr;
    return nullptr;
}

} // namespace

// CheckedParent runs before the base class is built, so a null parent throws before any widget
// exists. ReadOnly is only stored here: ProcessReadOnly is virtual, and a call from this
// constructor would not reach a derived page's version.
TQZAlarmBaseSettingsFrame::TQZAlarmBaseSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZControlFrame("", CheckedParent(args.Parent)),
      DefinitionData(args.DefinitionData ? args.DefinitionData : CreateQZData()), ReadOnly(args.ReadOnly),
      StatusBar(args.StatusBar), m_changeCallback(args.ChangeCallback), m_modifyDialog(args.ModifyDialog) {}

TQZAlarmBaseSettingsFrame::TQZAlarmBaseSettingsFrame(QWidget* parent, TQZAlarmFrameChange changeCallback,
                                                     QWidget* modifyDialog,
                                                     const IQZDataPtr& definitionRecord, bool readOnly,
                                                     QStatusBar* statusBar)
    : TQZAlarmBaseSettingsFrame(TQZAlarmSettingsFrameArgs{
          parent, definitionRecord, readOnly, statusBar, std::move(changeCallback), modifyDialog, {}}) {}

void TQZAlarmBaseSettingsFrame::ProcessReadOnly() {
    SetReadOnly(this);
}

TQZAlarmFrameAlign TQZAlarmBaseSettingsFrame::GetDefaultAlign() const {
    return ResizesParentForm() ? alClient : alNone;
}

void TQZAlarmBaseSettingsFrame::SetReadOnly(QWidget* control) {
    if (!control) return;
    const std::vector<QWidget*> children =
        IsEditingControl(control) ? std::vector<QWidget*>{} : ChildWidgets(control);
    // Read-only example: a group box holding a label and a spin box has two children and is left
    // as it is, while the label and the spin box have none to visit and are disabled. The group
    // box must stay enabled because Qt disables everything inside a disabled widget.
    if (!ReadOnly)
        control->setEnabled(true);
    else if (children.empty())
        control->setEnabled(false);
    for (QWidget* child : children)
        SetReadOnly(child);
}

void TQZAlarmBaseSettingsFrame::FinishDrawnFigures() {
    for (TQZVideoMonitor* monitor : findChildren<TQZVideoMonitor*>())
        if (TQZVirtualPaper* paper = monitor->GetPaper()) paper->FinishDrawnFigure();
}

IQZDataPtr TQZAlarmBaseSettingsFrame::GuardedEditedConfig() {
    // A region whose closing click never came is still the operator's region.
    FinishDrawnFigures();
    IQZDataPtr config;
    try {
        config = GetEditedConfig();
    } catch (const std::exception& e) {
        // Logged and turned into a null result, so a page that failed and a page that returned
        // nothing share the fallback below.
        DebugPrintProcException(e);
        config = nullptr;
    }
    return config ? config : CreateQZData();
}

IQZDataPtr TQZAlarmBaseSettingsFrame::NestedTree(const IQZDataPtr& parent, const std::string& name) {
    if (IQZDataPtr tree = FindQZData(parent, name)) return tree;
    return parent->SetNewQZData(name);
}

TQZAlarmBaseSettingsFrame* CreateAlarmSettingsFrame(const TQZAlarmSettingsFrameClass& frameClass,
                                                    const TQZAlarmSettingsFrameArgs& args,
                                                    TQZSiteConnectionProvider siteConnectionProvider,
                                                    std::source_location creator) {
    QWidget* parent = CheckedParent(args.Parent);
    if (!frameClass) throw EQZAlarmBaseSettingsFrame("Cannot create frame, invalid frame class.");
    TQZAlarmBaseSettingsFrame* frame = frameClass.Make(args);
    try {
        frame->SetCaption(frame->GetFrameCaption());
        frame->AfterConstruction(creator);
        frame->SetSiteConnectionProvider(std::move(siteConnectionProvider));
        frame->ModalResult = 0;
        if (frame->ReadOnly) {
            try {
                // A failure here must not cost the operator the page: the inner catch keeps it
                // from the outer one, which would delete the frame.
                frame->ProcessReadOnly();
            } catch (const std::exception& e) {
                DebugPrint(frame->ClassName() + ".Create->ProcessReadOnly: " + e.what());
            }
        }
        if (QTabWidget* tabs = TabWidgetOfSheet(parent))
            tabs->setTabText(tabs->indexOf(parent), QString::fromStdString(frame->Caption()));
        if (frame->ResizesParentForm()) {
            QWidget* form = parent->window();
            const QRect client = parent->contentsRect();
            // The difference is signed: with a form 500 wide, a client area of 460 and a page of
            // 480, the form is resized to 520; with a page of 400, to 440. The sizes are read
            // before addWidget, after which the layout sets the frame's size.
            form->resize(form->width() + frame->width() - client.width(),
                         form->height() + frame->height() - client.height());
        }
        // Both alignments end up filling the parent: alClient by itself, alNone by the last step.
        QLayout* layout = parent->layout();
        if (!layout) {
            layout = new QVBoxLayout(parent);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(frame);
        frame->show(); // visible with its parent, as a placed page is
    } catch (...) {
        delete frame;
        throw;
    }
    return frame;
}

TQZAlarmDetectorMotionSettingsFrameFactory
SetAlarmDetectorMotionSettingsFrameFactory(TQZAlarmDetectorMotionSettingsFrameFactory factory) {
    std::lock_guard guard(g_lock);
    return std::exchange(g_factory, std::move(factory));
}

TQZAlarmDetectorMotionSettingsFrame*
CreateAlarmDetectorMotionSettingsFrame(QWidget* parent, TQZAlarmFrameChange changeCallback,
                                       QWidget* modifyDialog, const IQZDataPtr& definitionRecord,
                                       bool readOnly, QStatusBar* statusBar) {
    CheckedParent(parent);
    TQZAlarmDetectorMotionSettingsFrameFactory factory;
    {
        // Copied under the lock and called after its release: the mutex is not recursive, so a
        // factory that installed another one while running would otherwise block itself.
        std::lock_guard guard(g_lock);
        factory = g_factory;
    }
    if (factory)
        return factory(parent, std::move(changeCallback), modifyDialog, definitionRecord, readOnly,
                       statusBar);
    return new TQZAlarmDetectorMotionStandInFrame(parent, std::move(changeCallback), modifyDialog,
                                                  definitionRecord, readOnly, statusBar);
}

TQZAlarmDetectorMotionStandInFrame::TQZAlarmDetectorMotionStandInFrame(QWidget* parent,
                                                                       TQZAlarmFrameChange changeCallback,
                                                                       QWidget* modifyDialog,
                                                                       const IQZDataPtr& definitionRecord,
                                                                       bool readOnly, QStatusBar* statusBar)
    : TQZAlarmDetectorMotionSettingsFrame(parent, std::move(changeCallback), modifyDialog, definitionRecord,
                                          readOnly, statusBar) {
    setObjectName("AlarmDetectorMotionSettingsFrame");
    m_config = CreateQZData();
    if (const IQZDataPtr parameters = FindQZData(*DefinitionData, "Parameters"))
        if (const IQZDataPtr config = FindQZData(*parameters, "Config")) m_config->Assign(config);
    auto* layout = new QVBoxLayout(this);
    DetectorParameters = new QLabel("Detector parameters:", this);
    ShutdownAtLowBrightness = new QCheckBox("Shutdown at low brightness", this);
    // GetBooleanByIndex is reached only for an item that exists and is a Boolean; a missing name
    // or another type shows as unchecked.
    const int32_t shutdown = m_config->IndexOfName("ShutdownAtLowBrightness");
    ShutdownAtLowBrightness->setChecked(shutdown >= 0 &&
                                        m_config->GetDataTypeByIndex(shutdown) == dtBoolean &&
                                        m_config->GetBooleanByIndex(shutdown));
    ShutdownAtLowBrightness->setEnabled(!readOnly);
    // Connected after setChecked, so loading the stored value does not report a change. The
    // callback may be empty; the block motion dialog passes none.
    connect(ShutdownAtLowBrightness, &QCheckBox::toggled, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    layout->addWidget(DetectorParameters);
    layout->addWidget(ShutdownAtLowBrightness);
    layout->addStretch();
    resize(480, 120);
}

IQZDataPtr TQZAlarmDetectorMotionSettingsFrame::GetStoredConfig() {
    // The inner call runs first: on an empty record Parameters is made in DefinitionData, then
    // Config in Parameters. Merely asking for the configuration can therefore change the record.
    return NestedTree(NestedTree(DefinitionData, "Parameters"), "Config");
}

void TQZAlarmDetectorMotionSettingsFrame::WriteToDefinition(const IQZDataPtr& target) {
    target->SetQZData("Parameters", GetSettingsData());
}

IQZDataPtr TQZAlarmDetectorMotionStandInFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    // The stored items go in first and the check box last, so the operator's choice replaces the
    // stored value; a configuration without the item gains it as a Boolean.
    config->Assign(m_config);
    config->SetBoolean("ShutdownAtLowBrightness", ShutdownAtLowBrightness->isChecked());
    return config;
}

IQZDataPtr TQZAlarmDetectorMotionStandInFrame::GetSettingsData() {
    IQZDataPtr data = CreateQZData();
    data->SetQZData("Config", GuardedEditedConfig());
    return data;
}

void TQZAlarmDetectorMotionStandInFrame::SetDetectorParametersVisible(bool visible) {
    // Hiding changes no values: GetEditedConfig still reads the hidden check box, so its setting
    // is written back.
    DetectorParameters->setVisible(visible);
    ShutdownAtLowBrightness->setVisible(visible);
}

#include "moc_QZAlarmSettingsFrames.cpp"
