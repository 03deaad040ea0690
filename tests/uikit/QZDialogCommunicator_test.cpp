// The dialog communicator over a scripted site component: what Load fills by stored type and control, what
// Modify sends and in which order, the close query (Cancel, the form's own checks, a failing call keeping the
// dialog open), a call nobody answers (it waits on the UI thread, where the operator cancels it), and the
// form's lifetime.
#include "uikit/QZDialogCommunicator.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>
#include <mutex>
#include <thread>

#include "comm/QZSiteConnection.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZWorkingForm.h"

namespace QZDialogCommunicator_test {
namespace {

// Runs the dialog communicator against a real Qt form and a recording site component in the same
// process. The fixture creates the component, then the communicator for the form class, and takes
// the form from the communicator. Tests bind controls to names, script the component's answer, and
// read either the controls after a load or the recorded data after a save. Modal runs are driven
// from inside: a callback is registered before Execute, which holds the thread until the dialog
// closes, and copies what it sees into strings compared afterwards. A static count of living forms
// shows at teardown whether one was left over.
enum TTestColour { tcRed, tcGreen, tcBlue };
// The order must match the enumerators, because a combo index is turned into a name and back by
// position: index 1 is sent as "tcGreen", and a loaded "tcBlue" selects index 2.
constexpr std::string_view kColourNames[] = {"tcRed", "tcGreen", "tcBlue"};
constexpr TQZEnumTypeInfo TypeInfo_TTestColour{"TTestColour", kColourNames};

// One call as the component received it.
struct Call {
    std::string ProcName;
    IQZDataPtr Data;
    // Compared with the application's thread at the moment of the call, so a test can prove that a
    // call was not moved to a worker.
    bool OnUIThread = false;
};

// A site component whose procedures answer from a script; every call recorded.
class ScriptedComponent : public IQZClientSiteComponent {
  public:
    // May stay empty, in which case a call returns new, empty data. It may also throw, which
    // stands for a call that failed.
    std::function<IQZDataPtr(const std::string& procName, const IQZDataPtr& data)> Answer;
    std::vector<Call> Calls;

    std::string GetComponentID() const override { return "SiteManager"; }
    TGUID GetSiteID() override { return TGUID{}; }
    void Refresh() override {}
    void SiteDisconnecting() override {}
    // Every other call variant below ends here, so a test sees the same record and the same
    // timeout check whichever variant the communicator picks.
    IQZDataPtr CallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout) override {
        EXPECT_EQ(timeout, 300);
        {
            // The lock covers only the recording and is released before Answer runs. An answer may
            // wait for seconds while the windows keep working, and a second call made in that time
            // would block on this non-recursive mutex.
            std::lock_guard<std::mutex> guard(m_lock);
            Calls.push_back({procName, data, QThread::currentThread() == qApp->thread()});
        }
        // Runs after the call is recorded, so a call whose answer throws still counts in Calls.
        return Answer ? Answer(procName, data) : CreateQZData();
    }
    IQZDataPtr CallProcCompressed(const std::string& procName, const IQZDataPtr& data,
                                  int32_t timeout) override {
        return CallProc(procName, data, timeout);
    }
    IQZDataPtr CallServerProc(const TGUID&, const std::string& procName, const IQZDataPtr& data,
                              int32_t timeout) override {
        return CallProc(procName, data, timeout);
    }
    IQZDataPtr SafeCallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout,
                            std::source_location) override {
        return CallProc(procName, data, timeout);
    }
    IQZDataPtr SafeCallServerProc(const TGUID&, const std::string& procName, const IQZDataPtr& data,
                                  int32_t timeout, std::source_location) override {
        return CallProc(procName, data, timeout);
    }
    bool HasRight(const std::string&) override { return true; }
    bool HasAnyRight(std::span<const std::string>) override { return true; }

  private:
    std::mutex m_lock;
};

// A record dialog with one control of every bindable kind and validation of its own.
class RecordForm : public TQZDialogForm {
  public:
    RecordForm() {
        auto* layout = new QVBoxLayout(this);
        // Each element assigns its member and yields the new widget. A braced list is evaluated
        // left to right, so the members are set and laid out in the order written.
        for (QWidget* w :
             std::initializer_list<QWidget*>{Enabled = new QCheckBox("Enabled", this),
             Count = new QSpinBox(this), Size = new QDoubleSpinBox(this), Name = new QLineEdit(this),
             Colour = new QComboBox(this), OK = new QPushButton("OK", this)})
            layout->addWidget(w);
        // A QSpinBox accepts 0 to 99 by default and would clamp the -5 and -3 used below. The
        // double box needs its wide range likewise, for 1234567890123.
        Count->setRange(-1000000, 1000000);
        Size->setRange(-1e13, 1e13);
        Size->setDecimals(2);
        // Must come before the connect to currentIndexChanged: filling an empty combo moves its
        // index from -1 to 0, and that change would otherwise be counted as one made by a load.
        Colour->addItems({"Red", "Green", "Blue"});
        connect(OK, &QPushButton::clicked, this, &QDialog::accept);
        connect(Colour, &QComboBox::currentIndexChanged, this, [this] { ++ColourChanges; });
        // Set in the constructor, so it is in place before a communicator can get hold of the
        // form. The count tells whether the form was asked at all, the name decides the outcome.
        OnCloseQuery = [this](TQZDialogForm*, bool& canClose) {
            ++OwnChecks;
            canClose = !Name->text().isEmpty();
        };
        ++Alive;
    }
    ~RecordForm() override { --Alive; }

    QCheckBox* Enabled;
    QSpinBox* Count;
    QDoubleSpinBox* Size;
    QLineEdit* Name;
    QComboBox* Colour;
    QPushButton* OK;
    int OwnChecks = 0;
    int ColourChanges = 0;
    // Shared by all tests in the program, so a form left behind by one test would make the checks
    // of later ones fail too.
    static int Alive;
};
int RecordForm::Alive = 0;

const TGUID kRecordID{0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};

class DialogCommunicatorTest : public ::testing::Test {
  protected:
    // The component comes first because the communicator is created with it. The assertion leaves
    // SetUp before a failed cast could be used to fetch the form.
    void SetUp() override {
        m_component = std::make_shared<ScriptedComponent>();
        m_communicator = std::dynamic_pointer_cast<TQZDialogCommunicator>(
            CreateQZDialogCommunicator(DialogFormClass<RecordForm>("RecordForm"), m_component));
        ASSERT_TRUE(m_communicator);
        // The cast holds because the communicator was given RecordForm as its form class. The
        // communicator owns the form, so this pointer dangles once the communicator is gone.
        m_form = static_cast<RecordForm*>(m_communicator->GetForm());
    }
    void TearDown() override {
        // Releasing the last reference must destroy the form as well, which the count checks right
        // after.
        m_communicator.reset();
        EXPECT_EQ(RecordForm::Alive, 0);
    }
    std::shared_ptr<ScriptedComponent> m_component;
    std::shared_ptr<TQZDialogCommunicator> m_communicator;
    RecordForm* m_form = nullptr;
};

// The controls start with values that differ from the answer where a change is expected, and with
// recognisable ones where none is, so both outcomes can be told apart.
TEST_F(DialogCommunicatorTest, LoadFillsControlsByStoredTypeAndLeavesOthersAlone) {
    m_form->Enabled->setChecked(false);
    m_form->Name->setText("before");
    m_form->Count->setValue(-5);
    auto* untouched = new QLineEdit("keep", m_form);
    auto* skipped = new QLineEdit("skipped stays", m_form);
    auto* stringOnCheck = new QCheckBox(m_form);
    // Checked beforehand because a text wrongly read as false would clear it, while an unchecked
    // box would look the same either way.
    stringOnCheck->setChecked(true);
    auto* intAsText = new QSpinBox(m_form);
    // With the default maximum of 99 the port 53540 could not be entered.
    intAsText->setRange(0, 100000);
    m_communicator->SetKey(kRecordID, "RecordID");
    m_communicator->AddControl(m_form->Enabled, "Enabled");
    m_communicator->AddTypedControl(m_form->Count, "Count", kDCValueInteger);
    m_communicator->AddTypedControl(m_form->Size, "Size", kDCValueDouble);
    m_communicator->AddControl(m_form->Name, "Name");
    m_communicator->AddEnumControl(m_form->Colour, "Colour", TypeInfo_TTestColour);
    m_communicator->AddControl(untouched, "Absent");
    m_communicator->AddControl(skipped, "Skipped", dcfSkipOnLoad);
    m_communicator->AddControl(stringOnCheck, "Text");
    m_communicator->AddControl(intAsText, "PortText");
    m_component->Answer = [](const std::string&, const IQZDataPtr&) {
        IQZDataPtr result = CreateQZData();
        result->SetBoolean("Enabled", true);
        result->SetInteger("Count", 42);
        // Stored as a 64-bit integer although the control is bound as a double: the stored type
        // decides how the value is read, and the binding must cope with it.
        result->SetInt64("Size", 1234567890123LL);
        result->SetString("Name", "Gate");
        result->SetString("Colour", "tcBlue");
        result->SetString("Skipped", "should not arrive");
        result->SetString("Text", "a text is no Boolean");
        result->SetString("PortText", "53540");
        return result;
    };
    m_communicator->Load("GetRecord");

    ASSERT_EQ(m_component->Calls.size(), 1u);
    EXPECT_EQ(m_component->Calls[0].ProcName, "GetRecord");
    // A load sends the key alone; none of the nine bound controls adds its value to the request.
    EXPECT_EQ(m_component->Calls[0].Data->GetCount(), 1);
    EXPECT_EQ(m_component->Calls[0].Data->GetGUIDOrNull("RecordID"), kRecordID);
    EXPECT_TRUE(m_form->Enabled->isChecked());
    EXPECT_EQ(m_form->Count->value(), 42);
    // The number is below 2^53, so a double holds it exactly and the comparison loses nothing.
    EXPECT_DOUBLE_EQ(m_form->Size->value(), 1234567890123.0) << "64-bit integers as floating values";
    EXPECT_EQ(m_form->Name->text(), "Gate");
    EXPECT_EQ(m_form->Colour->currentIndex(), int(tcBlue));
    // The load moves the index from 0 to 2, which must reach the handler once and not twice.
    EXPECT_EQ(m_form->ColourChanges, 1);
    EXPECT_EQ(untouched->text(), "keep");
    EXPECT_EQ(skipped->text(), "skipped stays");
    EXPECT_TRUE(stringOnCheck->isChecked()) << "a String bound to a check box is ignored";
    EXPECT_EQ(intAsText->value(), 53540) << "a String fills a spin edit's text";

    // The combo's change handler runs on every load, also when the index stays.
    m_communicator->Load("GetRecord");
    // Qt emits currentIndexChanged only when the index differs. It is already 2 here, so the step
    // from 1 to 2 in the count has to be brought about by the load itself.
    EXPECT_EQ(m_form->ColourChanges, 2);
}

TEST_F(DialogCommunicatorTest, ModifySendsKeyThenBindingsInOrderThenWhatTheHandlerAdds) {
    int keyAsked = 0;
    m_communicator->SetKeyProvider("UserID", [&](TGUID& id) {
        ++keyAsked;
        id = kRecordID;
        // Makes the key depend on the form's input: "abcd" gives D1 = 4, and "abcdefg" gives 7 on
        // the second call.
        id.D1 = uint32_t(m_form->Name->text().size());
    });
    auto* loadOnly = new QLineEdit("load only", m_form);
    auto* untyped = new QSpinBox(m_form);
    untyped->setValue(7);
    auto* int64Spin = new QDoubleSpinBox(m_form);
    int64Spin->setRange(0, 1e12);
    int64Spin->setValue(2.5);
    m_communicator->AddControl(m_form->Name, "Name");
    m_communicator->AddControl(loadOnly, "LoadOnly", dcfSkipOnSave);
    // A spin box bound without a type is left out of the data when saving, even though it holds 7;
    // the list of names below has no "Untyped".
    m_communicator->AddControl(untyped, "Untyped");
    m_communicator->AddTypedControl(m_form->Count, "Count", kDCValueInteger);
    // The control holds 2.5, which a double represents exactly, so it is a true tie. Rounding half
    // to even sends 2, where rounding half up would send 3.
    m_communicator->AddTypedControl(int64Spin, "Big", kDCValueInt64);
    m_communicator->AddTypedControl(m_form->Size, "Size", kDCValueDouble);
    m_communicator->AddControl(m_form->Enabled, "Enabled");
    m_communicator->AddEnumControl(m_form->Colour, "Colour", TypeInfo_TTestColour);
    // Runs after the bindings have been written, so "Extra" ends up last in the data. Returning
    // true lets the call go ahead.
    m_communicator->SetOnBeforeModify([](const IQZDataPtr& data) {
        data->SetString("Extra", "from the dialog");
        return true;
    });
    m_form->Name->setText("abcd");
    m_form->Count->setValue(-3);
    m_form->Size->setValue(1.25);
    m_form->Enabled->setChecked(true);
    m_form->Colour->setCurrentIndex(tcGreen);

    m_communicator->Modify("SetRecord");
    ASSERT_EQ(m_component->Calls.size(), 1u);
    const IQZDataPtr sent = m_component->Calls[0].Data;
    // Compares the whole list, which checks the order and also that "LoadOnly" and "Untyped" are
    // missing.
    EXPECT_EQ(sent->GetNames(), (std::vector<std::string>{"UserID", "Name", "Count", "Big", "Size", "Enabled",
                                                          "Colour", "Extra"}));
    EXPECT_EQ(sent->GetGUIDOrNull("UserID").D1, 4u);
    EXPECT_EQ(sent->GetDataTypeByName("Count"), dtInteger);
    EXPECT_EQ(sent->GetInteger("Count", 0), -3);
    EXPECT_EQ(sent->GetDataTypeByName("Big"), dtInt64);
    EXPECT_EQ(sent->GetInt64("Big", 0), 2) << "rounded half to even";
    EXPECT_EQ(sent->GetDataTypeByName("Size"), dtDouble);
    EXPECT_DOUBLE_EQ(sent->GetDouble("Size", 0), 1.25);
    EXPECT_TRUE(sent->GetBoolean("Enabled", false));
    EXPECT_EQ(sent->GetString("Colour", ""), "tcGreen");

    // The key provider is asked at every call, so the key follows the input.
    m_form->Name->setText("abcdefg");
    m_communicator->Modify("SetRecord");
    EXPECT_EQ(keyAsked, 2);
    EXPECT_EQ(m_component->Calls[1].Data->GetGUIDOrNull("UserID").D1, 7u);
}

TEST(DialogCommunicator, WithoutASiteComponentEveryCallNamesTheFormClass) {
    IQZDialogCommunicatorPtr communicator =
        CreateQZDialogCommunicator(DialogFormClass<RecordForm>("RecordForm"), nullptr);
    // The three calls reach the component by different methods, and each has to fail with the same
    // text instead of using the null pointer.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { communicator->Load("Get"); }, [&] { communicator->LoadWithData("Get", CreateQZData()); },
             [&] { communicator->Modify("Set"); }}) {
        try {
            call();
            // Reached only when the call returns normally; without it a missing exception would
            // pass unnoticed. An exception of another type is not caught here and fails the test
            // by itself.
            ADD_FAILURE() << "no error";
        } catch (const EQZDialogCommunicator& e) {
            EXPECT_STREQ(e.what(), "Site component not available in RecordForm");
        }
    }
}

TEST_F(DialogCommunicatorTest, CancelCallsNothingAndSkipsTheFormsOwnChecks) {
    m_communicator->AddControl(m_form->Name, "Name");
    // Registered before Execute because the line after Execute is reached only once the dialog has
    // closed.
    WhenShown<TQZDialogForm>([](TQZDialogForm* form) { form->reject(); });
    EXPECT_FALSE(m_communicator->Execute("SetRecord"));
    EXPECT_FALSE(m_communicator->GetModalOK());
    EXPECT_TRUE(m_component->Calls.empty());
    // The name is empty, so the form's check would have refused to close. A count of 0 shows that
    // Cancel never asked it.
    EXPECT_EQ(m_form->OwnChecks, 0);
    EXPECT_EQ(m_communicator->GetModifyProcName(), "SetRecord");
}

TEST_F(DialogCommunicatorTest, OKRunsTheFormsChecksFirstAndAFailedCallKeepsTheDialogOpenWithItsInput) {
    MessageBoxScript boxes;
    m_communicator->AddControl(m_form->Name, "Name");
    int answers = 0;
    m_component->Answer = [&](const std::string&, const IQZDataPtr&) -> IQZDataPtr {
        // Only the first call that reaches the component fails. The click refused by the form
        // makes no call and so does not use up this failure.
        if (++answers == 1) throw EQZDialogCommunicator("Name already in use.");
        return CreateQZData();
    };
    std::vector<std::string> steps;
    WhenShown<TQZDialogForm>([&](TQZDialogForm* shown) {
        auto* form = static_cast<RecordForm*>(shown);
        // 1. The form refuses an empty name: nothing is called.
        form->OK->click();
        // Gives "refused:1/0/1": one check by the form, no call, and the dialog still visible.
        steps.push_back("refused:" + std::to_string(form->OwnChecks) + "/" +
                        std::to_string(m_component->Calls.size()) + "/" + std::to_string(form->isVisible()));
        // 2. The server refuses: shown, still open, input kept.
        form->Name->setText("Gate");
        // The click returns only after the check, the call and the error box are finished, so the
        // next line already sees the final state of this attempt.
        form->OK->click();
        steps.push_back("failed:" + std::to_string(m_component->Calls.size()) + "/" +
                        std::to_string(form->isVisible()) + "/" + form->Name->text().toStdString());
        // 3. Accepted.
        form->OK->click();
    });
    // The handler adds its value at each attempt to save, as the data is built anew from the
    // controls for every call.
    EXPECT_TRUE(m_communicator->ExecuteWithHandler("SetRecord", [](const IQZDataPtr& data) {
        data->SetString("Added", "yes");
        return true;
    }));
    EXPECT_EQ(steps, (std::vector<std::string>{"refused:1/0/1", "failed:1/1/Gate"}));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("Name already in use."), std::string::npos);
    // Three clicks make two calls, the failed one and the accepted one, while the form's own check
    // ran for all three.
    ASSERT_EQ(m_component->Calls.size(), 2u);
    EXPECT_EQ(m_component->Calls[1].ProcName, "SetRecord");
    EXPECT_EQ(m_component->Calls[1].Data->GetString("Added", ""), "yes");
    EXPECT_EQ(m_form->OwnChecks, 3);
    EXPECT_TRUE(m_communicator->GetModalOK());
}

// What the channel does with a call nobody answers: it waits through the program's waiter and raises "User
// cancelled." when the operator cancels. The guard only ends a wait nobody cancels, so that a fault fails
// the test instead of hanging it.
IQZDataPtr Unanswered(const std::string& procName) {
    // The steady clock is used so that a change of the system time cannot shorten or lengthen the
    // limit.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    TQZServerWait wait;
    wait.What = procName;
    // Sleeps for one slice at most and then returns Pending, which hands control back to the
    // waiter between slices. One long sleep here would keep the windows from painting and the
    // Cancel from being taken.
    wait.Step = [&](uint32_t sliceMs) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(guard - std::chrono::steady_clock::now());
        // Tested before the sleep, so a negative rest is never slept. The cast drops fractions, so
        // less than a millisecond left already counts as timed out.
        if (left.count() <= 0) return TQZServerWaitState::TimedOut;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(sliceMs)));
        return TQZServerWaitState::Pending;
    };
    switch (WaitForServer(wait)) {
    case TQZServerWaitState::Cancelled:
        throw EQZUserCancelled(kQZUserCancelledText);
    case TQZServerWaitState::TimedOut:
        throw EQZDialogCommunicator("Nobody cancelled the wait.");
    default:
        return CreateQZData();
    }
}

TEST_F(DialogCommunicatorTest, AnUnansweredCallWaitsOnTheUIThreadWhereCancelEndsItAndOKKeepsTheInput) {
    MessageBoxScript boxes;
    m_communicator->AddControl(m_form->Name, "Name");
    bool answering = false;
    m_component->Answer = [&](const std::string& procName, const IQZDataPtr&) {
        // The procedure name is passed on as the wait's What. The flag is read at each call, so
        // the callback below can switch from unanswered to answered while the dialog is open.
        return answering ? CreateQZData() : Unanswered(procName);
    };
    {
        serverwaitprobe::ServerWaitProbe probe;
        // A load started outside a dialog passes the cancellation on to its caller and shows no
        // box.
        EXPECT_THROW(m_communicator->Load("GetRecord"), EQZUserCancelled);
        EXPECT_TRUE(probe.Pressed);
        EXPECT_GE(probe.PaintsDuringWait(), 2) << "the windows paint while the call waits";
        EXPECT_EQ(probe.Status, "Waiting for the server...") << "a procedure without words of its own";
    }
    ASSERT_EQ(m_component->Calls.size(), 1u);
    EXPECT_TRUE(m_component->Calls[0].OnUIThread);
    // The window shown during the wait must be gone once the call has ended, also when it ended by
    // an exception.
    EXPECT_EQ(WorkingForm(), nullptr);

    // OK of the modal dialog: the working window takes the operator's Cancel above the dialog, and the
    // dialog stays open with its input until a call is answered.
    std::string cancelled;
    {
        // A new probe for the second wait, so that the press seen during the load cannot be
        // mistaken for this one.
        serverwaitprobe::ServerWaitProbe probe;
        WhenShown<TQZDialogForm>([&](TQZDialogForm* shown) {
            auto* form = static_cast<RecordForm*>(shown);
            form->Name->setText("Gate");
            form->OK->click();
            // Taken between the two clicks, while the dialog is still open; after Execute the
            // visibility would no longer tell anything.
            cancelled = std::to_string(probe.Pressed) + "/" + std::to_string(form->isVisible()) + "/" +
                        form->Name->text().toStdString();
            // Must be set before the second click, which otherwise would wait unanswered again.
            answering = true;
            form->OK->click();
        });
        EXPECT_TRUE(m_communicator->Execute("SetRecord"));
    }
    EXPECT_EQ(cancelled, "1/1/Gate");
    // One box for two cancelled waits: only the save from the dialog reports it, as the load
    // raised its exception to the test.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "User cancelled.");
    // The load, the cancelled save and the answered save. The last one still carries "Gate", typed
    // before the cancelled attempt.
    ASSERT_EQ(m_component->Calls.size(), 3u);
    EXPECT_EQ(m_component->Calls[2].Data->GetString("Name", ""), "Gate");
    EXPECT_EQ(WorkingForm(), nullptr);
}

TEST(DialogCommunicator, ReleasingRestoresTheFormsHandlerAndFreesOnlyAnOwnedForm) {
    // A QPointer becomes null when its object is destroyed, so the test can ask whether the form
    // is still there without touching freed memory.
    QPointer<RecordForm> kept;
    {
        IQZDialogCommunicatorPtr communicator =
            CreateQZDialogCommunicator(DialogFormClass<RecordForm>("RecordForm"), nullptr);
        EXPECT_TRUE(communicator->GetOwnsForm());
        // From here on the form outlives the communicator, and the test has to delete it itself.
        communicator->SetOwnsForm(false);
        kept = static_cast<RecordForm*>(communicator->GetForm());
    }
    ASSERT_TRUE(kept);
    // The form's own check is back: an empty name is refused, a name lets it close.
    kept->open();
    kept->accept();
    // Exactly 1 shows that the form's own handler is asked again, and that the release itself did
    // not call it.
    EXPECT_EQ(kept->OwnChecks, 1);
    EXPECT_TRUE(kept->isVisible());
    kept->Name->setText("x");
    kept->accept();
    EXPECT_FALSE(kept->isVisible());
    // Also clears the pointer, so the second half starts from null and can use it for a form that
    // stays owned.
    delete kept.data();
    {
        IQZDialogCommunicatorPtr communicator =
            CreateQZDialogCommunicator(DialogFormClass<RecordForm>("RecordForm"), nullptr);
        kept = static_cast<RecordForm*>(communicator->GetForm());
    }
    EXPECT_FALSE(kept);
    EXPECT_EQ(RecordForm::Alive, 0);
}

} // namespace

} // namespace QZDialogCommunicator_test
