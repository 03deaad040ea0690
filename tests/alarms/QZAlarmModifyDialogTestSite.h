#pragma once
// The alarm editors against the test site: the test "AlarmManager" on the connected server, the catalogue's
// texts, scripted message and input boxes, and test settings pages for the block-motion detector and the
// e-mail action (each an edit over one configuration key).
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alarms/QZAlarmBaseFrames.h"
#include "tests/alarms/AlarmFrameOverride.h"
#include "foundation/QZMessagesHandler.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "testserver/QZTestAlarms.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZInputBox.h"

// The block-motion test page: an edit over "Sensitivity".
class TestMotionFrame : public TQZAlarmOnBoardCameraDetectorSettingsFrame {
  public:
    explicit TestMotionFrame(const TQZAlarmSettingsFrameArgs& args)
        : TQZAlarmOnBoardCameraDetectorSettingsFrame(args) {
        auto* layout = new QVBoxLayout(this);
        Edit = new QLineEdit(QString::fromStdString(GetStoredConfig()->GetString("Sensitivity", "")), this);
        layout->addWidget(Edit);
        resize(420, 300);
    }
    IQZDataPtr GetEditedConfig() override {
        IQZDataPtr config = CreateQZData();
        config->SetString("Sensitivity", Edit->text().toStdString());
        return config;
    }
    void DoShow() override {
        ++Shown;
        TQZAlarmOnBoardCameraDetectorSettingsFrame::DoShow();
    }
    void DoHide() override {
        ++Hidden;
        TQZAlarmOnBoardCameraDetectorSettingsFrame::DoHide();
    }
    QLineEdit* Edit = nullptr;
    int Shown = 0;
    int Hidden = 0;
};

// The e-mail test page: an edit over "Recipient".
class TestMailFrame : public TQZAlarmActionSettingsFrame {
  public:
    explicit TestMailFrame(const TQZAlarmSettingsFrameArgs& args) : TQZAlarmActionSettingsFrame(args) {
        auto* layout = new QVBoxLayout(this);
        Edit = new QLineEdit(QString::fromStdString(GetStoredConfig()->GetString("Recipient", "")), this);
        layout->addWidget(Edit);
        resize(420, 300);
    }
    IQZDataPtr GetEditedConfig() override {
        IQZDataPtr config = CreateQZData();
        config->SetString("Recipient", Edit->text().toStdString());
        return config;
    }
    QLineEdit* Edit = nullptr;
};

// A page whose camera is gone.
class CameraGoneFrame : public TQZAlarmOnBoardCameraDetectorSettingsFrame {
  public:
    explicit CameraGoneFrame(const TQZAlarmSettingsFrameArgs& args)
        : TQZAlarmOnBoardCameraDetectorSettingsFrame(args) {
        RaiseCameraNotAssigned();
    }
    IQZDataPtr GetEditedConfig() override { return CreateQZData(); }
};

// Scripts the input boxes: every request is recorded, the answers are given in order (Cancel when none).
class InputBoxScript {
  public:
    struct Answer {
        bool OK;
        std::string Value;
    };
    InputBoxScript() {
        m_previous.emplace([this](const TQZInputBoxRequest& request, std::string& value) {
            Requests.push_back(request);
            if (Answers.empty()) return false;
            const Answer answer = Answers.front();
            Answers.pop_front();
            if (answer.OK) value = answer.Value;
            return answer.OK;
        });
    }
    std::vector<TQZInputBoxRequest> Requests;
    std::deque<Answer> Answers;

  private:
    std::optional<TQZScopedInputBoxProc> m_previous;
};

class AlarmEditorFixture : public SiteFixture {
  protected:
    AlarmEditorFixture() { m_connectOnSetUp = false; }
    void SetUp() override {
        if (GetMessageCount() == 0) InitMessages();
        SiteFixture::SetUp();
        m_alarms.Register(m_testSite->Server(0));
        m_alarms.SetServerDetectorClasses(TQZTestAlarms::EditorServerDetectorClasses());
        m_site = Connect();
        // The detector list as the site's alarm manager holds it after connecting.
        GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager")->LoadDetectors(false);
        PutTestPages();
    }
    void TearDown() override {
        DropTestPages();
        SiteFixture::TearDown();
    }
    IQZDataPtr LastCall(const std::string& procName) {
        const auto calls = m_alarms.CallsOf(procName);
        return calls.empty() ? nullptr : calls.back();
    }
    // Replaces one stored detector record (edited by Change) before the editor loads it.
    void ChangeDetector(const TGUID& id, const std::function<void(IQZData&)>& change) {
        std::vector<IQZDataPtr> records = m_alarms.Detectors();
        for (auto& record : records)
            if (record->GetGUIDOrNull("DetectorID") == id) change(*record);
        m_alarms.SetDetectors(records);
    }
    // Runs Body once the dialog shows; a dialog Body leaves open is rejected after a bound, failing the test.
    template <class Dialog> void OnShown(const std::function<void(Dialog*)>& body) {
        WhenShown<Dialog>([body](Dialog* dialog) {
            QTimer::singleShot(20000, dialog, [dialog] {
                if (!dialog->isVisible()) return;
                ADD_FAILURE() << "the dialog was left open";
                dialog->reject();
            });
            body(dialog);
        });
    }

    TQZTestAlarms m_alarms;
    MessageBoxScript m_boxes;
    // The fixture's own motion detector and mail pages over the program's. A test that runs the program's
    // registration (RegisterAlarmFrames) drops them first: the registration leaves a name
    // that has a page alone, and the real page would then be missing once the test's is gone.
    void PutTestPages() {
        m_motionPage.emplace(TAlarmFrameOverride::ERegistry::Detector, "AlarmDetectorMotion",
                             AlarmSettingsFrameClass<TestMotionFrame>());
        m_mailPage.emplace(TAlarmFrameOverride::ERegistry::Action, "SendEmail",
                           AlarmSettingsFrameClass<TestMailFrame>());
    }
    void DropTestPages() {
        m_mailPage.reset();
        m_motionPage.reset();
    }
    std::optional<TAlarmFrameOverride> m_motionPage;
    std::optional<TAlarmFrameOverride> m_mailPage;
};
