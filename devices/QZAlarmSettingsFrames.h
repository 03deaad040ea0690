#pragma once
// The settings pages of the alarm configuration: the base every detector and action page derives from (what
// a page provides, how it is made on its parent, read-only handling, the configuration it reads from and
// writes into the definition record), and the block motion page as the camera dialogs host it. The alarm
// configuration (alarms/) holds the detector and action families, the registries and the kinds. The alarm
// configuration sits above the cameras and installs its own block motion page with
// SetAlarmDetectorMotionSettingsFrameFactory; until it does, a small stand-in page passes the stored
// configuration through and edits "ShutdownAtLowBrightness" only.
#include <functional>
#include <source_location>
#include <string>

#include "foundation/QZClasses.h"
#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "uikit/QZControlFrame.h"

class QCheckBox;
class QLabel;
class QStatusBar;

QZ_EXCEPTION_CLASS(EQZAlarmBaseSettingsFrame, QZException)

class TQZAlarmBaseSettingsFrame;
// Called by a page when the operator changed something.
using TQZAlarmFrameChange = std::function<void(TQZAlarmBaseSettingsFrame* frame)>;

// What a settings page is made with. DefinitionData is the edited record itself, never a copy: the page reads
// it and may extend it (a missing "Parameters"/"Config" is created in it).
struct TQZAlarmSettingsFrameArgs {
    QWidget* Parent = nullptr;
    IQZDataPtr DefinitionData;
    bool ReadOnly = false;
    QStatusBar* StatusBar = nullptr;
    TQZAlarmFrameChange ChangeCallback;
    QWidget* ModifyDialog = nullptr;
    // How a page over live video waits before it asks for its detector's information: run is called once
    // after ms on the UI thread unless context is gone by then (empty: a single-shot timer, so the UI thread
    // never sleeps).
    std::function<void(QObject* context, int ms, std::function<void()> run)> RequestDelay;
};

// A page class: its class name (for the editor's error texts) and how to make one. Empty Make: no class.
struct TQZAlarmSettingsFrameClass {
    std::string ClassName;
    std::function<TQZAlarmBaseSettingsFrame*(const TQZAlarmSettingsFrameArgs& args)> Make;
    explicit operator bool() const { return bool(Make); }
};
template <class T> TQZAlarmSettingsFrameClass AlarmSettingsFrameClass() {
    return {QZClassName(typeid(T)),
            [](const TQZAlarmSettingsFrameArgs& args) -> TQZAlarmBaseSettingsFrame* { return new T(args); }};
}

// How a page lies on its parent: filling it (alClient) or at its own design size (alNone).
enum TQZAlarmFrameAlign { alNone, alClient };

class TQZAlarmBaseSettingsFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    // Raises EQZAlarmBaseSettingsFrame "Cannot create frame, invalid parent." without a parent. A nil
    // definition becomes a new empty record. ModalResult starts at 0.
    explicit TQZAlarmBaseSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    TQZAlarmBaseSettingsFrame(QWidget* parent, TQZAlarmFrameChange changeCallback, QWidget* modifyDialog,
                              const IQZDataPtr& definitionRecord, bool readOnly, QStatusBar* statusBar);

    // The operations a page adds to the control frame's, in this order.
    // Disables the page's editing controls (SetReadOnly on the page). A page that must keep a control usable
    // calls this first and then enables that control again.
    virtual void ProcessReadOnly();
    // The stored kind configuration inside DefinitionData; created empty there when missing, never nil.
    virtual IQZDataPtr GetStoredConfig() = 0;
    // The configuration built from the page's controls.
    virtual IQZDataPtr GetEditedConfig() = 0;
    // True: making the page grows the form around its parent to the page's design size.
    virtual bool ResizesParentForm() const { return true; }
    // The record the editor stores into the definition.
    virtual IQZDataPtr GetSettingsData() = 0;
    virtual void WriteToDefinition(const IQZDataPtr& target) = 0;
    // The caption the page gives its tab.
    virtual std::string GetFrameCaption() const = 0;
    // alClient when ResizesParentForm, else alNone.
    virtual TQZAlarmFrameAlign GetDefaultAlign() const;

    IQZDataPtr GetDefinitionData() const { return DefinitionData; }
    void SetModalResult(int modalResult) { ModalResult = modalResult; }
    // Applied to a control and, recursively, its children: with the page not read-only everything is enabled;
    // read-only, a container that holds controls stays enabled (scrolling and tab changes keep working) and
    // every other control is disabled. Buttons, edits, spin boxes, combo boxes and sliders count as one
    // control each, whatever they are built of inside.
    void SetReadOnly(QWidget* control);

    IQZDataPtr DefinitionData;
    bool ReadOnly = false;
    int ModalResult = 0;
    QStatusBar* StatusBar = nullptr;

  protected:
    // GetEditedConfig guarded: a std::exception is logged and gives an empty record, so does a nil result;
    // anything else passes through. Figures still being drawn on the page's videos are finished first
    // (FinishDrawnFigures), so every save keeps the regions the operator sees.
    IQZDataPtr GuardedEditedConfig();
    // Ends the trip wire or polygon still being drawn on every video of the page as the right button would
    // (kept with enough points, dropped otherwise). A page calls it itself before it counts its figures.
    void FinishDrawnFigures();
    // The nested tree Name of Parent, created empty (in place of any other item of that name) when missing.
    static IQZDataPtr NestedTree(const IQZDataPtr& parent, const std::string& name);

    TQZAlarmFrameChange m_changeCallback;
    QWidget* m_modifyDialog = nullptr;
};

// Makes a page of the class on args.Parent, in this order: the object (its constructors read the IDs and
// fill the controls), its caption from GetFrameCaption, AfterConstruction, the site-connection provider;
// with ReadOnly ProcessReadOnly (a failure is only logged: "<class>.Create->ProcessReadOnly: <error>");
// a tab sheet as parent takes the caption; with ResizesParentForm the window holding the parent grows by the
// page's excess over the parent's client area; then the page is laid into the parent, filling it.
// Raises "Cannot create frame, invalid parent." without a parent; a failure after the object was made
// deletes it.
TQZAlarmBaseSettingsFrame*
CreateAlarmSettingsFrame(const TQZAlarmSettingsFrameClass& frameClass, const TQZAlarmSettingsFrameArgs& args,
                         TQZSiteConnectionProvider siteConnectionProvider,
                         std::source_location creator = std::source_location::current());

// The block motion detector's page ("AlarmDetectorMotion"): the detector's configuration is read from the
// definition record's "Parameters"/"Config" (created empty there when missing) and written back there.
class TQZAlarmDetectorMotionSettingsFrame : public TQZAlarmBaseSettingsFrame {
    Q_OBJECT
  public:
    using TQZAlarmBaseSettingsFrame::TQZAlarmBaseSettingsFrame;
    IQZDataPtr GetStoredConfig() override;
    // "Parameters" of Target := GetSettingsData.
    void WriteToDefinition(const IQZDataPtr& target) override;
    std::string GetFrameCaption() const override { return "&Detector"; }
    // Shows or hides "Detector parameters:" and "Shutdown at low brightness".
    virtual void SetDetectorParametersVisible(bool visible) = 0;
};

using TQZAlarmDetectorMotionSettingsFrameFactory = std::function<TQZAlarmDetectorMotionSettingsFrame*(
    QWidget* parent, TQZAlarmFrameChange changeCallback, QWidget* modifyDialog,
    const IQZDataPtr& definitionRecord, bool readOnly, QStatusBar* statusBar)>;
// Installs the page the alarm configuration builds (empty: the stand-in again); returns the factory it
// replaced.
TQZAlarmDetectorMotionSettingsFrameFactory
SetAlarmDetectorMotionSettingsFrameFactory(TQZAlarmDetectorMotionSettingsFrameFactory factory);
// A new block motion page on the parent (owned by it).
TQZAlarmDetectorMotionSettingsFrame*
CreateAlarmDetectorMotionSettingsFrame(QWidget* parent, TQZAlarmFrameChange changeCallback,
                                       QWidget* modifyDialog, const IQZDataPtr& definitionRecord,
                                       bool readOnly, QStatusBar* statusBar);

// The stand-in page: every item of the stored configuration comes back as it was, with
// "ShutdownAtLowBrightness" from its check box.
class TQZAlarmDetectorMotionStandInFrame : public TQZAlarmDetectorMotionSettingsFrame {
    Q_OBJECT
  public:
    TQZAlarmDetectorMotionStandInFrame(QWidget* parent, TQZAlarmFrameChange changeCallback,
                                       QWidget* modifyDialog, const IQZDataPtr& definitionRecord,
                                       bool readOnly, QStatusBar* statusBar);
    IQZDataPtr GetEditedConfig() override;
    // {"Config": GetEditedConfig}.
    IQZDataPtr GetSettingsData() override;
    void SetDetectorParametersVisible(bool visible) override;

    QLabel* DetectorParameters = nullptr;
    QCheckBox* ShutdownAtLowBrightness = nullptr;

  private:
    IQZDataPtr m_config;
};
