// The alarm settings-page families and registries: registration rules on both registries (the action one
// being the supported-action registry), the construction order (invalid parent, IDs read, provider, tab
// caption, the form grown around the parent, the page laid into it), read-only handling and its logged
// failure, the stored configuration created inside the caller's record, and the guarded settings record.
// Offscreen; a PNG of a read-only page beside the output.
#include "alarms/QZAlarmBaseFrames.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "tests/foundation/DebugLogCapture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmBaseFrames_test {
// What the test pages' GetEditedConfig does.
enum class EditedMode { Value, StdException, NonStdThrow, Nil };

// A camera detector page with a panel of controls: a button, an edit (filled from the stored "Name"), a
// check box, a spin box, and a nested panel with a label.
class TestCameraDetectorFrame : public TQZAlarmOnBoardCameraDetectorSettingsFrame {
  public:
    // The base constructor has already taken the arguments when this body runs, so
    // GetStoredConfig() can be called here. The widgets are parented to the page or its panels,
    // and Qt deletes them together with it.
    explicit TestCameraDetectorFrame(const TQZAlarmSettingsFrameArgs& args)
        : TQZAlarmOnBoardCameraDetectorSettingsFrame(args) {
        auto* layout = new QVBoxLayout(this);
        Panel = new QGroupBox("Settings", this);
        auto* panelLayout = new QVBoxLayout(Panel);
        Button = new QPushButton("Pick", Panel);
        // The stored name is read once, during construction. Later typing changes the widget alone
        // until GetEditedConfig builds a record from it, and a configuration without "Name" gives
        // an empty edit.
        Edit = new QLineEdit(QString::fromStdString(GetStoredConfig()->GetString("Name", "")), Panel);
        Check = new QCheckBox("Enabled", Panel);
        Spin = new QSpinBox(Panel);
        // The second level of nesting makes the read-only walk go through a container inside a
        // container to reach the label and check box.
        Inner = new QGroupBox("More", Panel);
        auto* innerLayout = new QVBoxLayout(Inner);
        InnerLabel = new QLabel("Level", Inner);
        InnerCheck = new QCheckBox("Loud", Inner);
        innerLayout->addWidget(InnerLabel);
        innerLayout->addWidget(InnerCheck);
        for (QWidget* w : std::initializer_list<QWidget*>{Button, Edit, Check, Spin, Inner})
            panelLayout->addWidget(w);
        layout->addWidget(Panel);
        // The design size is larger than the 400 x 300 form of the fixture, so placing this page
        // has to make the form grow.
        resize(520, 410);
    }
    // Mode picks the outcome. Value leaves the switch and builds a new record on each call, so the
    // result is separate from the stored configuration; the other modes leave the function early.
    IQZDataPtr GetEditedConfig() override {
        switch (Mode) {
        case EditedMode::StdException:
            throw QZException("Edit failed.");
        case EditedMode::NonStdThrow:
            // An int is not derived from std::exception, so a handler for std::exception does not
            // catch it.
            throw 42;
        case EditedMode::Nil:
            return nullptr;
        case EditedMode::Value:
            break;
        }
        IQZDataPtr config = CreateQZData();
        config->SetString("Name", Edit->text().toStdString());
        return config;
    }

    // One static switch drives both page families, since TestActionFrame reads it too. It outlives
    // the pages, so the fixture's TearDown sets it back to Value; otherwise a failing mode would
    // carry over into the next test.
    static inline EditedMode Mode = EditedMode::Value;
    QGroupBox* Panel = nullptr;
    QPushButton* Button = nullptr;
    QLineEdit* Edit = nullptr;
    QCheckBox* Check = nullptr;
    QSpinBox* Spin = nullptr;
    QGroupBox* Inner = nullptr;
    QLabel* InnerLabel = nullptr;
    QCheckBox* InnerCheck = nullptr;
};

// The action counterpart has no controls. It answers with a fixed record and follows the mode of
// the camera page, so a test can make both families fail with one assignment.
class TestActionFrame : public TQZAlarmActionSettingsFrame {
  public:
    explicit TestActionFrame(const TQZAlarmSettingsFrameArgs& args) : TQZAlarmActionSettingsFrame(args) {
        resize(300, 200);
    }
    IQZDataPtr GetEditedConfig() override {
        if (TestCameraDetectorFrame::Mode == EditedMode::StdException) throw QZException("Edit failed.");
        if (TestCameraDetectorFrame::Mode == EditedMode::NonStdThrow) throw 42;
        if (TestCameraDetectorFrame::Mode == EditedMode::Nil) return nullptr;
        IQZDataPtr config = CreateQZData();
        config->SetString("Recipient", "desk");
        return config;
    }
};

// An action page with a caption of its own that leaves the form as it is.
class TestMailActionFrame : public TestActionFrame {
  public:
    using TestActionFrame::TestActionFrame;
    // The ampersand is Qt's mnemonic marker and stays part of the tab text, so the tests compare
    // captions with it included.
    std::string GetFrameCaption() const override { return "&Mail"; }
    bool ResizesParentForm() const override { return false; }
};

// The inherited walk runs to its end before the exception is raised, so the failure comes after
// the normal read-only work and not instead of it.
class RaisingReadOnlyFrame : public TestActionFrame {
  public:
    using TestActionFrame::TestActionFrame;
    void ProcessReadOnly() override {
        TestActionFrame::ProcessReadOnly();
        throw QZException("Read-only failed.");
    }
};

// A page whose caption cannot be given: the construction fails after the object was made.
class CaptionlessFrame : public TestActionFrame {
  public:
    using TestActionFrame::TestActionFrame;
    // This override takes effect because the caption is asked for once the object is complete. A
    // virtual call made from a base constructor would reach the base version instead.
    std::string GetFrameCaption() const override { throw QZException("No caption."); }
};

namespace {

// The four values differ from each other, so a page that read an ID from the wrong item would fail
// the comparison.
const TGUID kDetectorID = NameToGUID("{0D3E7EC7-0000-4000-8000-000000000001}");
const TGUID kDeviceID = NameToGUID("{0DE71CE0-0000-4000-8000-000000000002}");
const TGUID kCameraID = NameToGUID("{0CA3E7A0-0000-4000-8000-000000000003}");
const TGUID kActionID = NameToGUID("{0AC71070-0000-4000-8000-000000000004}");

// A new record is built on each call, so a test may alter its copy without touching another test's
// data.
IQZDataPtr DetectorDefinition() {
    IQZDataPtr definition = CreateQZData();
    definition->SetGUID("DetectorID", kDetectorID);
    definition->SetGUID("DeviceID", kDeviceID);
    definition->SetGUID("CameraID", kCameraID);
    // SetNewQZData returns the new child, so the chain nests: the name ends up at Parameters,
    // Config, Name, which is where a detector page looks for it.
    definition->SetNewQZData("Parameters")->SetNewQZData("Config")->SetString("Name", "Gate");
    return definition;
}

// There is deliberately no "Config" here. An action page keeps that tree directly in the record,
// not under "Parameters", and creates it when it is first asked for.
IQZDataPtr ActionDefinition() {
    IQZDataPtr definition = CreateQZData();
    definition->SetGUID("ActionID", kActionID);
    return definition;
}

class FrameTest : public ::testing::Test {
  public:
    // Runs after each test and is also called by hand in the registration test. It goes through
    // the full list of names whether or not they were registered, so the unregister functions must
    // accept unknown names.
    void TearDown() override {
        TestCameraDetectorFrame::Mode = EditedMode::Value;
        for (const char* name : {"TestKind", "testkind", "TestKind2"}) {
            UnregisterAlarmDetectorFrameClass(name);
            UnregisterAlarmActionFrameClass(name);
        }
    }
    // A form holding a tab widget with one sheet ("Kind"), shown at 400 x 300.
    void MakeForm() {
        // Assigning a new form destroys the previous one with its tabs, sheets and pages. Page
        // pointers obtained before a second MakeForm() call must not be used after it.
        form = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(form.get());
        tabs = new QTabWidget(form.get());
        // The sheet is made without a parent because addTab hands it to the tab widget, which then
        // owns it. It becomes tab 1, after "General" at tab 0, and the tests rely on these
        // indexes.
        sheet = new QWidget;
        tabs->addTab(new QWidget, "General");
        tabs->addTab(sheet, "Kind");
        tabs->setCurrentWidget(sheet);
        layout->addWidget(tabs);
        form->resize(400, 300);
        form->show();
        // Pending show and layout events are handled here so that the sheet has its real size
        // before a test measures it.
        QApplication::processEvents();
    }
    // The cast to T is valid because the class passed to the factory is made from the same T.
    // Without an explicit parent the page goes on the "Kind" sheet; the parent owns the page, so
    // callers must not delete the result.
    template <class T> T* Create(const IQZDataPtr& definition, bool readOnly, QWidget* parent = nullptr) {
        TQZAlarmSettingsFrameArgs args;
        args.Parent = parent ? parent : sheet;
        args.DefinitionData = definition;
        args.ReadOnly = readOnly;
        return static_cast<T*>(CreateAlarmSettingsFrame(AlarmSettingsFrameClass<T>(), args, nullptr));
    }

    std::unique_ptr<QWidget> form;
    QTabWidget* tabs = nullptr;
    QWidget* sheet = nullptr;
};

} // namespace

TEST_F(FrameTest, RegistrationRulesHoldOnBothRegistries) {
    const TQZAlarmSettingsFrameClass detector = AlarmSettingsFrameClass<TestCameraDetectorFrame>();
    const TQZAlarmSettingsFrameClass action = AlarmSettingsFrameClass<TestActionFrame>();
    // The wrapper lets one loop drive four registration functions. The three detector rows share
    // one lookup function, which shows that the on-board variants register into the same detector
    // registry.
    struct Registry {
        const char* Name;
        std::function<int32_t(const std::string&, const TQZAlarmSettingsFrameClass&)> Register;
        std::function<TQZAlarmSettingsFrameClass(const std::string&)> Get;
        TQZAlarmSettingsFrameClass Class;
    } registries[] = {
        {"detector", RegisterAlarmDetectorFrameClass, GetAlarmDetectorFrameClass, detector},
        {"on-board detector", RegisterAlarmOnBoardDetectorFrameClass, GetAlarmDetectorFrameClass, detector},
        {"on-board camera detector", RegisterAlarmOnBoardCameraDetectorFrameClass, GetAlarmDetectorFrameClass,
         detector},
        {"action",
         [](const std::string& n, const TQZAlarmSettingsFrameClass& c) {
             // The lambda settles the argument types of this call; the same function name is also
             // used with a TQZAlarmActionFrameClass in the next test.
             return RegisterAlarmActionFrameClass(n, c);
         },
         GetAlarmActionFrameClass, action},
    };
    for (const auto& r : registries) {
        SCOPED_TRACE(r.Name);
        // The order of the rows matters: the second "TestKind" is refused only because the first
        // one is still registered.
        struct Case {
            std::string Name;
            bool WithClass;
            const char* Error; // null: registers
        } cases[] = {
            {"TestKind", true, nullptr},
            {"TestKind", true, "Frame already registered (TestKind)."},
            {"", true, "Cannot register frame class."},
            {"TestKind2", false, "Cannot register frame class."},
            {"testkind", true, nullptr}, // differs in letter case only: a second entry
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            try {
                r.Register(c.Name, c.WithClass ? r.Class : TQZAlarmSettingsFrameClass{});
                // Reached when registration did not raise. A row that expects an error has a
                // non-null text and therefore fails here.
                EXPECT_EQ(nullptr, c.Error);
            } catch (const EQZAlarmBaseSettingsFrame& e) {
                ASSERT_NE(nullptr, c.Error) << e.what();
                EXPECT_STREQ(c.Error, e.what());
            }
        }
        // The refused duplicate must leave the first entry in place, so the lookup still gives the
        // original class.
        EXPECT_EQ(r.Class.ClassName, r.Get("TestKind").ClassName);
        EXPECT_TRUE(r.Get("testkind"));
        EXPECT_FALSE(r.Get("TestKind2"));
        EXPECT_FALSE(r.Get("TESTKIND")); // exact match only: no class, no tab
        // Clears the names before the next row. The detector rows share a registry, so without
        // this the first "TestKind" of the second row would already be taken.
        TearDown();
    }
}

TEST_F(FrameTest, TheActionRegistryIsTheSupportedActionRegistry) {
    EXPECT_FALSE(SupportedActionClass("TestKind"));
    RegisterAlarmActionFrameClass("TestKind", AlarmSettingsFrameClass<TestActionFrame>());
    EXPECT_TRUE(SupportedActionClass("TestKind"));
    // The two registries are separate: a name registered for actions is not found among the
    // detectors.
    EXPECT_FALSE(GetAlarmDetectorFrameClass("TestKind"));
    // A class of another shape registered there directly counts as supported but is no page class.
    RegisterAlarmActionFrameClass("TestKind2", TQZAlarmActionFrameClass(std::string("elsewhere")));
    EXPECT_TRUE(SupportedActionClass("TestKind2"));
    EXPECT_FALSE(GetAlarmActionFrameClass("TestKind2"));
    try {
        // What counts is that the name is taken, not what is stored under it. A page class is
        // refused here although the page lookup has just found none.
        RegisterAlarmActionFrameClass("TestKind2", AlarmSettingsFrameClass<TestActionFrame>());
        ADD_FAILURE() << "no error";
    } catch (const EQZAlarmBaseSettingsFrame& e) {
        EXPECT_STREQ("Frame already registered (TestKind2).", e.what());
    }
    // A second registration finds every name taken and registers none twice.
    RegisterAlarmFrames();
    // Unlike a single registration, which raises for a taken name, this call must pass quietly
    // when repeated. The names it registers stay in place after the test, as TearDown removes just
    // the test names.
    RegisterAlarmFrames();
}

TEST_F(FrameTest, ConstructionReadsTheIDsAndKeepsTheCallersRecord) {
    MakeForm();
    try {
        TQZAlarmSettingsFrameArgs args;
        // Parent is left unset, and that alone must stop the construction with the error below.
        args.DefinitionData = DetectorDefinition();
        CreateAlarmSettingsFrame(AlarmSettingsFrameClass<TestCameraDetectorFrame>(), args, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const EQZAlarmBaseSettingsFrame& e) {
        EXPECT_STREQ("Cannot create frame, invalid parent.", e.what());
    }

    IQZDataPtr definition = DetectorDefinition();
    auto connection = std::make_shared<int>(0);
    bool providerAsked = false;
    TQZAlarmSettingsFrameArgs args;
    args.Parent = sheet;
    args.DefinitionData = definition;
    auto* frame = static_cast<TestCameraDetectorFrame*>(CreateAlarmSettingsFrame(
        AlarmSettingsFrameClass<TestCameraDetectorFrame>(), args, [&]() -> IQZFrameSiteConnectionPtr {
            providerAsked = true;
            return nullptr;
        }));
    EXPECT_EQ(kDetectorID, frame->DetectorID);
    EXPECT_EQ(kDeviceID, frame->DeviceID);
    EXPECT_EQ(kCameraID, frame->CameraID);
    EXPECT_EQ("Gate", frame->Edit->text().toStdString()); // filled from the stored configuration
    EXPECT_EQ(definition, frame->GetDefinitionData());    // the caller's record, not a copy
    EXPECT_EQ(0, frame->ModalResult);
    frame->SetModalResult(1);
    EXPECT_EQ(1, frame->ModalResult);
    // The provider answers with null, and the page turns that into an exception instead of handing
    // a null connection to its caller.
    EXPECT_THROW(frame->GetSiteConnection(), EQZControlFrame);
    EXPECT_TRUE(providerAsked);
    EXPECT_EQ(sheet, frame->parentWidget());
    EXPECT_TRUE(frame->isEnabled() && frame->Edit->isEnabled());

    // Absent IDs and IDs of another item kind read as the null GUID.
    IQZDataPtr partial = CreateQZData();
    // The text spells the same GUID as kDetectorID but is stored as a string, so the item's kind
    // alone makes the ID read as null.
    partial->SetString("DetectorID", "{0D3E7EC7-0000-4000-8000-000000000001}");
    auto* second = Create<TestCameraDetectorFrame>(partial, false, tabs->widget(0));
    EXPECT_TRUE(IsNullGUID(second->DetectorID));
    EXPECT_TRUE(IsNullGUID(second->DeviceID));
    EXPECT_TRUE(IsNullGUID(second->CameraID));
    EXPECT_EQ(kActionID, Create<TestActionFrame>(ActionDefinition(), false, tabs->widget(0))->ActionID);
}

TEST_F(FrameTest, ATabSheetTakesTheFramesCaption) {
    // Each row needs a different template argument for Create, so the call is wrapped in a
    // function that gets the fixture and returns the common base type.
    struct Case {
        const char* Kind;
        std::function<TQZAlarmBaseSettingsFrame*(FrameTest&)> Make;
        const char* Caption;
    } cases[] = {
        {"detector",
         [](FrameTest& t) { return t.Create<TestCameraDetectorFrame>(DetectorDefinition(), false); },
         "&Detector"},
        {"action", [](FrameTest& t) { return t.Create<TestActionFrame>(ActionDefinition(), false); },
         "&Action"},
        {"own caption", [](FrameTest& t) { return t.Create<TestMailActionFrame>(ActionDefinition(), false); },
         "&Mail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        MakeForm();
        TQZAlarmBaseSettingsFrame* frame = c.Make(*this);
        EXPECT_EQ(c.Caption, tabs->tabText(tabs->indexOf(sheet)).toStdString());
        EXPECT_EQ(c.Caption, frame->Caption());
        EXPECT_EQ("General", tabs->tabText(0).toStdString());
    }
    // A parent that is no tab sheet keeps its tab texts as they are.
    MakeForm();
    // The holder lies inside a sheet but is not itself a page of the tab widget, so there is no
    // tab of its own to rename.
    auto* holder = new QWidget(sheet);
    Create<TestActionFrame>(ActionDefinition(), false, holder);
    EXPECT_EQ("Kind", tabs->tabText(1).toStdString());
}

TEST_F(FrameTest, TheFormGrowsByTheFramesExcessOverTheParentsClientArea) {
    MakeForm();
    // Both sizes are taken before the page exists, because creating it changes them.
    const QSize formBefore = form->size();
    const QSize client = sheet->contentsRect().size();
    auto* frame = Create<TestCameraDetectorFrame>(DetectorDefinition(), false);
    EXPECT_EQ(alClient, frame->GetDefaultAlign());
    // With a client area of 376 x 240, for example, the excess would be 144 x 170 and the form
    // would become 544 x 470.
    EXPECT_EQ(formBefore + (QSize(520, 410) - client), form->size());
    // The new form size reaches the sheet through layout events, so the inner geometry is checked
    // after they have run.
    QApplication::processEvents();
    EXPECT_EQ(QSize(520, 410), sheet->contentsRect().size()); // the sheet's client area takes the design size
    EXPECT_EQ(sheet->contentsRect(), frame->geometry());      // and the frame fills it

    // A frame that must not resize the editor leaves the form and still fills its parent.
    MakeForm();
    const QSize unchanged = form->size();
    auto* mail = Create<TestMailActionFrame>(ActionDefinition(), false);
    // The alignment value and the layout are separate matters: alNone goes with leaving the form's
    // size alone, yet the page is still laid into its parent.
    EXPECT_EQ(alNone, mail->GetDefaultAlign());
    EXPECT_EQ(unchanged, form->size());
    QApplication::processEvents();
    EXPECT_EQ(sheet->contentsRect(), mail->geometry());
}

TEST_F(FrameTest, ReadOnlyDisablesControlsButKeepsContainersEnabled) {
    MakeForm();
    auto* frame = Create<TestCameraDetectorFrame>(DetectorDefinition(), true);
    QApplication::processEvents();
    EXPECT_TRUE(frame->isVisible());
    SaveWidgetPng(form.get(), "ReadOnlyCameraDetectorFrame");
    // In Qt, isEnabled() is also false for a child of a disabled parent. The panel rows therefore
    // matter: they show that the controls were disabled themselves and not through their
    // container.
    struct Expect {
        const char* Name;
        QWidget* Control;
        bool Enabled;
    } expects[] = {
        {"frame", frame, true},
        {"panel", frame->Panel, true},
        {"inner panel", frame->Inner, true},
        {"button", frame->Button, false},
        {"edit", frame->Edit, false},
        {"check box", frame->Check, false},
        {"spin box", frame->Spin, false},
        {"label", frame->InnerLabel, false},
        {"inner check", frame->InnerCheck, false},
    };
    for (const auto& e : expects)
        EXPECT_EQ(e.Enabled, e.Control->isEnabled()) << e.Name;

    // Not read-only, the same walk enables everything again.
    frame->ReadOnly = false;
    frame->SetReadOnly(frame);
    for (const auto& e : expects)
        EXPECT_TRUE(e.Control->isEnabled()) << e.Name;

    // Not read-only at construction: ProcessReadOnly does not run.
    MakeForm();
    auto* editable = Create<TestCameraDetectorFrame>(DetectorDefinition(), false);
    EXPECT_TRUE(editable->Edit->isEnabled() && editable->Button->isEnabled());
}

TEST_F(FrameTest, AFailingProcessReadOnlyIsOnlyLogged) {
    // The capture must exist before the page is created, since the message is logged during
    // construction.
    DebugLogCapture log;
    MakeForm();
    TQZAlarmBaseSettingsFrame* frame = nullptr;
    // The assertion ends the test if creation raises, so the null pointer is not dereferenced
    // below.
    ASSERT_NO_THROW(frame = Create<RaisingReadOnlyFrame>(ActionDefinition(), true));
    EXPECT_EQ(sheet, frame->parentWidget());
    EXPECT_EQ("&Action", tabs->tabText(1).toStdString()); // the later steps still ran
    // The logged line names the concrete class and the failing step before the exception text, so
    // the source can be found from the log alone.
    EXPECT_TRUE(log.Contains("RaisingReadOnlyFrame.Create->ProcessReadOnly: Read-only failed."))
        << log.Text();
}

TEST_F(FrameTest, AConstructionFailureLeavesNoHalfMadeFrameOnTheParent) {
    MakeForm();
    EXPECT_THROW(Create<CaptionlessFrame>(ActionDefinition(), false), QZException);
    QApplication::processEvents();
    // findChildren searches the whole subtree, so a page left deeper under the sheet would be
    // found as well.
    EXPECT_TRUE(sheet->findChildren<TQZAlarmBaseSettingsFrame*>().empty());
    EXPECT_EQ("Kind", tabs->tabText(1).toStdString());
}

TEST_F(FrameTest, TheStoredConfigurationIsCreatedInsideTheCallersRecord) {
    MakeForm();
    struct Case {
        const char* Name;
        bool Detector;
        std::function<void(IQZData&)> Prepare;
        std::vector<std::string> ParametersNames; // detector: the names under "Parameters" afterwards
    } cases[] = {
        {"detector without Parameters", true, [](IQZData& d) { d.Remove("Parameters"); }, {"Config"}},
        {"detector with Parameters but no Config",
         true,
         [](IQZData& d) {
             d.Remove("Parameters");
             // The extra item shows that an existing "Parameters" tree is added to and not
             // replaced: afterwards it holds "Kept" followed by "Config".
             d.SetNewQZData("Parameters")->SetInteger("Kept", 1);
         },
         {"Kept", "Config"}},
        {"detector with a Parameters that is no tree",
         true,
         [](IQZData& d) {
             d.Remove("Parameters");
             // A plain string cannot hold a subtree, so it gives way to a new tree, and "Config"
             // is the one name in it.
             d.SetString("Parameters", "bad");
         },
         {"Config"}},
        {"action without Config", false, [](IQZData&) {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IQZDataPtr definition = c.Detector ? DetectorDefinition() : ActionDefinition();
        // The record has to be prepared before the page is created: the camera page asks for its
        // stored configuration in its constructor, which already fills in the missing trees.
        c.Prepare(*definition);
        TQZAlarmBaseSettingsFrame* frame =
            c.Detector
                ? static_cast<TQZAlarmBaseSettingsFrame*>(Create<TestCameraDetectorFrame>(definition, false))
                : Create<TestActionFrame>(definition, false);
        IQZDataPtr stored = frame->GetStoredConfig();
        ASSERT_TRUE(stored);
        // The marker is written through the page's pointer and read back through the record. A
        // page working on a copy would give the default 0 instead of 7.
        stored->SetInteger("Marker", 7);
        IQZDataPtr holder = c.Detector ? definition->GetQZData("Parameters") : definition;
        EXPECT_EQ(7, holder->GetQZData("Config")->GetInteger("Marker", 0)); // the very tree in the record
        if (c.Detector) {
            EXPECT_EQ(c.ParametersNames, holder->GetNames());
        }
        EXPECT_EQ(stored, frame->GetStoredConfig()); // asked again: the same tree, nothing added
    }
}

TEST_F(FrameTest, SettingsDataIsGuardedAndWrittenWhereTheFamilyKeepsIt) {
    DebugLogCapture log;
    MakeForm();
    auto* detector = Create<TestCameraDetectorFrame>(DetectorDefinition(), false);
    auto* action = Create<TestActionFrame>(ActionDefinition(), false, tabs->widget(0));
    // The stored name is still "Gate", so finding "Yard" in the results shows that they come from
    // the edited control and not from the record.
    detector->Edit->setText("Yard");
    // The mode that throws an int has no row here, because it is not turned into an empty record;
    // it is checked after the loop.
    struct Case {
        EditedMode Mode;
        const char* DetectorName; // "Config"/"Name" of the detector's settings; "" for an empty Config
        const char* Recipient;    // of the action's
    } cases[] = {
        {EditedMode::Value, "Yard", "desk"},
        {EditedMode::StdException, "", ""},
        {EditedMode::Nil, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        TestCameraDetectorFrame::Mode = c.Mode;
        IQZDataPtr detectorData = detector->GetSettingsData();
        // A detector wraps its edited configuration in a "Config" item, while an action's settings
        // data is the configuration itself. When editing fails or gives null, the detector keeps
        // the wrapper with an empty tree inside, and the action gives an empty record.
        EXPECT_EQ((std::vector<std::string>{"Config"}), detectorData->GetNames());
        EXPECT_EQ(c.DetectorName, detectorData->GetQZData("Config")->GetString("Name", ""));
        if (!*c.DetectorName) {
            EXPECT_EQ(0, detectorData->GetQZData("Config")->GetCount());
        }
        IQZDataPtr actionData = action->GetSettingsData();
        EXPECT_EQ(c.Recipient, actionData->GetString("Recipient", ""));
        if (!*c.Recipient) {
            EXPECT_EQ(0, actionData->GetCount());
        }

        IQZDataPtr target = CreateQZData();
        // An unrelated item is put in first to show that writing the settings adds to the record
        // and does not clear it.
        target->SetString("DisplayName", "kept");
        detector->WriteToDefinition(target);
        action->WriteToDefinition(target);
        // Both pages can write to one record because their places differ: the detector uses
        // "Config" under "Parameters", the action a top-level "Config".
        EXPECT_EQ((std::vector<std::string>{"DisplayName", "Parameters", "Config"}), target->GetNames());
        EXPECT_EQ(c.DetectorName,
                  target->GetQZData("Parameters")->GetQZData("Config")->GetString("Name", ""));
        EXPECT_EQ(c.Recipient, target->GetQZData("Config")->GetString("Recipient", ""));
    }
    // Only the StdException row logs this text: GetSettingsData and WriteToDefinition each ask for
    // the edited configuration, and two pages times two calls make 4. The null result adds no such
    // line.
    EXPECT_EQ(4, log.Count("Edit failed.")) << log.Text(); // two pages, asked twice each: logged every time
    // Anything that is no std::exception passes through.
    TestCameraDetectorFrame::Mode = EditedMode::NonStdThrow;
    EXPECT_THROW(detector->GetSettingsData(), int);
    EXPECT_THROW(action->GetSettingsData(), int);
}

TEST_F(FrameTest, ACameraPageWithoutItsCameraRaisesCameraUnavailable) {
    try {
        // The function is static, so the error can be raised without building a page or a form.
        TQZAlarmOnBoardCameraDetectorSettingsFrame::RaiseCameraNotAssigned();
    } catch (const EQZAlarmOnBoardCameraDetectorSettingsFrame& e) {
        EXPECT_STREQ("Camera unavailable.", e.what());
        EXPECT_STREQ("EQZAlarmOnBoardCameraDetectorSettingsFrame", e.ClassName());
        // The specific error derives from the common settings-page error, so a handler for the
        // base type catches it too.
        EXPECT_NE(nullptr, dynamic_cast<const EQZAlarmBaseSettingsFrame*>(&e));
    }
}

} // namespace QZAlarmBaseFrames_test
