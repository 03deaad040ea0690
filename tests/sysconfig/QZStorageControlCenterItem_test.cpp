// The "Storage" pages against the test server's "StorageManager" and "DiskManager": the site's buffer
// totals, the site summary over two servers, one server's buffers and archives (fullness and size
// distribution, states, the write-buffer gauge, the buttons that follow the selection), the buffer
// actions and their dialogs, failing calls, the rights, the twin pickers and the registration.
// PNGs of both pages.
#include "sysconfig/storage/QZStorageControlCenterItem.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>

#include "foundation/QZGuid.h"
#include "foundation/QZLib.h"
#include "shell/program/QZClientMain.h"
#include "sysconfig/storage/QZStorageBufferDialogs.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestStorage.h"
#include "tests/sysconfig/ProgramSiteFixture.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "uikit/QZClientConnectionManager.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"

namespace QZStorageControlCenterItem_test {
namespace {

// Sizes are written as multiples of the test storage's own gigabyte, so the expected byte counts
// match what the test server reports exactly.
constexpr int64_t kGB = kTestStorageGB;

// Owns the faked storage managers and the page items. A test opens a page through OpenSite or
// OpenServer, drives the frame's widgets and handlers directly, then compares the widgets with the
// requests that m_storage recorded and the message boxes in m_boxes.
class StoragePagesTest : public SitePageFixture {
  protected:
    // The base part runs first because the storage fake registers its procedures on m_testSite.
    // That happens before a test connects, so the pages find the procedures when they load.
    void SetUp() override {
        SitePageFixture::SetUp();
        // Expected texts such as "550.0 GB" need a decimal point, whatever locale the machine has.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_storage = std::make_unique<TQZTestStorage>(*m_testSite, std::vector<TGUID>{});
        m_storage->RegisterAll();
        // The graph list's cameras and detectors: none on this site (a refused list would be shown).
        for (const auto& [component, proc] :
             {std::pair{"CameraManager", "GetCameraList"}, std::pair{"AlarmManager", "GetDetectors"}})
            m_testSite->RegisterProcedure(component, proc, [](const IQZDataPtr&) { return CreateQZData(); });
    }
    // The pages are shut down while the connection of the base fixture still exists, so
    // SitePageFixture::TearDown comes last. The connection check skips an item that was created
    // but never activated, as in SiteItemMakesServerChildren.
    void TearDown() override {
        if (m_siteItem && m_siteItem->GetSiteConnection()) m_siteItem->Deactivate();
        if (m_serverItem && m_serverItem->GetSiteConnection()) m_serverItem->Deactivate();
        m_siteItem.reset();
        m_serverItem.reset();
        SitePageFixture::TearDown();
    }
    // Connects with the given rights, or with the default of ConnectAs for null, before the item
    // is activated, because the page reads its rights from the connection. The frame comes from
    // m_siteItem, so use it only until TearDown.
    TQZStorageFrame* OpenSite(const std::vector<std::string>* rights = nullptr) {
        ConnectAs(rights);
        m_siteItem = std::make_shared<TQZStorageControlCenterItem>();
        m_siteItem->Activate(m_site, "Storage", nullptr);
        TQZStorageFrame* frame = m_siteItem->Frame();
        frame->resize(1000, 640);
        frame->show();
        // Lets the pending show and layout events run, so that a test can read visibility and
        // geometry at once.
        QApplication::processEvents();
        return frame;
    }
    // Connects only when the test has no site yet. If it is already connected, the rights argument
    // has no effect. The index picks the server of the test site whose page is opened.
    TQZStorageServerFrame* OpenServer(int32_t index = 0, const std::vector<std::string>* rights = nullptr) {
        if (!m_site) ConnectAs(rights);
        m_serverItem = std::make_shared<TQZStorageServerControlCenterItem>();
        m_serverItem->ActivateForComponent(m_testSite->ServerID(index), m_site, "Storage", nullptr);
        TQZStorageServerFrame* frame = m_serverItem->Frame();
        frame->resize(1000, 640);
        frame->show();
        QApplication::processEvents();
        return frame;
    }
    // The summary tab's period: one hour from 08:00 of a fixed day.
    static void SetHour(TQZStorageBaseFrame* frame) {
        // From 08:00 to 09:00 is four quarters, which is where the resolution of 4 and the 3600
        // seconds in SiteSummaryMergesBothServers come from.
        frame->SummaryStartDate->setDate(QDate(2026, 5, 4));
        frame->SummaryStartTime->setTime(QTime(8, 0));
        frame->SummaryEndDate->setDate(QDate(2026, 5, 4));
        frame->SummaryEndTime->setTime(QTime(9, 0));
    }
    // Returns the first row whose path matches exactly, including case and the closing backslash,
    // or null. Paths need not be unique: the default data has two buffers in "D:\\Video\\", so
    // tell those apart by size instead. Archives are found only with archive set to true.
    static TQZBufferVSTItem* ByPath(TQZStorageServerFrame* frame, const std::string& path,
                                    bool archive = false) {
        TQZBufferVSTItem* category = frame->Category(archive);
        for (int i = 0; category && i < category->childCount(); ++i) {
            auto* row = static_cast<TQZBufferVSTItem*>(category->child(i));
            if (row->Path == path) return row;
        }
        return nullptr;
    }
    // Makes the row both the only selected one and the current one, as a user's click would. The
    // row must not be null. A category row is allowed and serves to test the case without a
    // buffer.
    static void Select(TQZStorageServerFrame* frame, TQZBufferVSTItem* row) {
        frame->BufferList->clearSelection();
        row->setSelected(true);
        frame->BufferList->setCurrentItem(row);
    }

    // Not reset in TearDown, so it outlives both items and can still answer calls they make while
    // shutting down.
    std::unique_ptr<TQZTestStorage> m_storage;
    std::shared_ptr<TQZStorageControlCenterItem> m_siteItem;
    std::shared_ptr<TQZStorageServerControlCenterItem> m_serverItem;
};

} // namespace

TEST_F(StoragePagesTest, SitePageListsEveryServersBufferTotals) {
    TQZStorageFrame* frame = OpenSite();
    ASSERT_EQ(frame->BufferList->topLevelItemCount(), 2);
    // Sorting by size fixes the row order, so the checks below don't depend on the order in which
    // the servers answered: 300 GB of server 1 comes before 550 GB of server 0.
    frame->BufferList->sortByColumn(1, Qt::AscendingOrder);
    const TQZServersBufferVSTItem* first = frame->Row(0);
    const TQZServersBufferVSTItem* second = frame->Row(1);
    EXPECT_EQ(first->ServerID, m_testSite->ServerID(1));
    EXPECT_EQ(first->FullSize, 300 * kGB);
    EXPECT_EQ(second->FullSize, 550 * kGB);
    EXPECT_EQ(second->text(1), "550.0 GB");
    EXPECT_EQ(second->text(3), "3");
    // The average is taken in bytes and cut to a whole number: 550 GB over the three buffers is
    // about 183.3 GB. Dividing before multiplying by kGB would give 183 GB and fail.
    EXPECT_EQ(second->AverageSize, 550 * kGB / 3);
    EXPECT_EQ(second->text(0).toStdString(), m_site->GetServerName(m_testSite->ServerID(0)));
    // The cell carries the raw ratio under its own role, here about 0.218, so it is compared as a
    // number with a tolerance and not through its text.
    EXPECT_NEAR(second->data(5, kPercentageRole).toDouble(), 120.0 / 550.0, 1e-9);
    // The higher rate first.
    frame->BufferList->sortByColumn(5, Qt::AscendingOrder);
    EXPECT_EQ(frame->Row(0)->ServerID, m_testSite->ServerID(1));
    EXPECT_FALSE(frame->BufferChart->isHidden());
    EXPECT_EQ(frame->BufferChart->LegendTexts().size(), 2u);
    frame->BufferChart->PaintChart();
    SaveWidgetPng(frame, "storage_site_buffers");
}

TEST_F(StoragePagesTest, SiteSummaryMergesBothServers) {
    TQZStorageFrame* frame = OpenSite();
    SetHour(frame);
    // The summary tab has to be the current one for its charts to get a real layout, which the
    // geometry checks further down rely on.
    frame->Tabs->setCurrentWidget(frame->SummaryTab);
    frame->SearchClick();
    EXPECT_TRUE(m_boxes.Boxes.empty());
    const auto requests = m_storage->Requests("GetSiteSubDeviceStatistics");
    ASSERT_EQ(requests.size(), 1u);
    // Four quarters at a resolution of four quarters make a single interval for the whole hour.
    EXPECT_EQ(requests[0]->GetInteger("ResolutionInQuarters", 0), 4);
    // No camera or detector is known to this site: every subdevice is an "Other devices" row.
    TQZSubDeviceSummaryVSTItem* other = frame->SummaryList->Category(sdcOther);
    ASSERT_EQ(other->childCount(), kTestStorageSubDeviceCount);
    // A subdevice that the site cannot name appears under the text of its GUID, so that text is
    // the key to look it up by.
    TQZSubDeviceSummaryVSTItem* unknown =
        frame->SummaryList->FindRow(GUIDToName(kTestStorageUnknownSubDeviceID));
    ASSERT_TRUE(unknown);
    // The last subdevice's events of both servers over the four quarters.
    int64_t expected = 0;
    // Turns the requested start into a running quarter number, the unit in which the fake
    // generates its data. Taking it from the recorded request, and not from the date pickers,
    // keeps the sum right in whatever time zone the test runs.
    const int64_t first = requests[0]->GetUTCTime("StartTime", 0) / kStorageQuarterMs;
    for (int32_t server = 0; server < 2; ++server)
        for (int64_t q = first; q < first + 4; ++q) {
            int32_t count = 0;
            int64_t size = 0;
            // The same generator feeds the server's answers. The assertion stops the test if a
            // quarter has no data, as the sum would then prove nothing. The size is fetched only
            // because the call returns both values.
            ASSERT_TRUE(
                TQZTestStorage::QuarterValues(server, kTestStorageSubDeviceCount - 1, q, count, size));
            expected += count;
        }
    // One row holds the sum of both servers. A page that kept only the last server's answer would
    // show a smaller count here.
    EXPECT_EQ(unknown->Count, expected);
    EXPECT_EQ(unknown->text(6), "2");
    // The rate is the merged count spread over the 3600 seconds of the chosen hour.
    EXPECT_EQ(unknown->text(4).toStdString(), CountPerSecText(expected, 3600));
    EXPECT_FALSE(frame->CountChart->isHidden());
    QApplication::processEvents();
    // Side by side, the left one half of the width.
    EXPECT_LT(frame->CountChart->geometry().right(), frame->SizeChart->geometry().left());
    // Two pixels of slack, since an odd width cannot be split evenly.
    EXPECT_NEAR(frame->CountChart->width(), frame->SizeChart->width(), 2);
    frame->CountChart->PaintChart();
    frame->SizeChart->PaintChart();
    SaveWidgetPng(frame, "storage_site_summary");

    // A failing call keeps the list.
    m_storage->SetFailing("GetSiteSubDeviceStatistics", true);
    frame->SearchClick();
    // The boxes are not cleared in this test, so the counts add up: one here for the failed call,
    // two after the period error.
    EXPECT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(frame->SummaryList->Category(sdcOther)->childCount(), kTestStorageSubDeviceCount);
    // A period error comes before any request.
    m_storage->ClearRequests();
    // The end becomes 09:00 on May 3, a day before the start on May 4.
    frame->SummaryEndDate->setDate(QDate(2026, 5, 3));
    frame->SearchClick();
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_EQ(m_boxes.Boxes[1].Text, "Invalid time interval.");
    EXPECT_TRUE(m_storage->Requests("GetSiteSubDeviceStatistics").empty());
}

TEST_F(StoragePagesTest, GraphTabChecksItsSelectionAndPickersFollowEachOther) {
    TQZStorageFrame* frame = OpenSite();
    // The start is changed on the summary tab and the end on the graph tab, so the coupling is
    // tested in both directions.
    frame->SummaryStartDate->setDate(QDate(2026, 1, 1));
    frame->SummaryStartTime->setTime(QTime(7, 45));
    EXPECT_EQ(frame->GraphStartTime->time(), QTime(7, 45));
    EXPECT_EQ(frame->GraphStartDate->date(), QDate(2026, 1, 1));
    frame->GraphEndDate->setDate(QDate(2026, 1, 2));
    EXPECT_EQ(frame->SummaryEndDate->date(), QDate(2026, 1, 2));
    // The period is valid, from January 1 07:45 to some time on January 2, so the missing
    // selection is the only thing left to complain about.
    frame->QueryClick();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "You have to select subdevices for the graph.");
    EXPECT_EQ(frame->GraphCombo->currentText(), "Event Count");
}

TEST_F(StoragePagesTest, ServerPageShowsBuffersArchivesAndCharts) {
    TQZStorageServerFrame* frame = OpenServer();
    ASSERT_EQ(frame->Category(false)->childCount(), 3);
    ASSERT_EQ(frame->Category(true)->childCount(), 1);
    TQZBufferVSTItem* noState = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* row = static_cast<TQZBufferVSTItem*>(frame->Category(false)->child(i));
        // Two buffers share this path, so the size has to pick the one meant. ByPath would return
        // whichever comes first.
        if (row->Path == "D:\\Video\\" && row->Size == 50 * kGB) noState = row;
    }
    ASSERT_TRUE(noState);
    EXPECT_EQ(noState->text(3), "Fault");
    // Two records of one folder add up in the distribution (50 + 400 GB).
    const TQZSeries& distribution = frame->DistributionChart->Series(0);
    // Three buffers but only two folders, hence two values. The chart counts in GB, not in bytes.
    ASSERT_EQ(distribution.Values.size(), 2u);
    EXPECT_DOUBLE_EQ(distribution.Values[1], 450.0);
    EXPECT_EQ(frame->DistributionChart->LegendTexts()[1], "D:\\Video\\");
    // Sizes of several hundred GB sort by value.
    frame->BufferList->sortByColumn(1, Qt::DescendingOrder);
    // The sizes are 100, 400 and 50 GB. Sorted as text, "50.0 GB" would come first in descending
    // order, so 400 GB on top shows that the numbers are compared.
    EXPECT_EQ(static_cast<TQZBufferVSTItem*>(frame->Category(false)->child(0))->Size, 400 * kGB);
    EXPECT_EQ(frame->GaugeColor(), 0x8000u);
    EXPECT_EQ(frame->WriteBufferGauge->value(), 250);
    frame->FullnessChart->PaintChart();
    frame->DistributionChart->PaintChart();
    SaveWidgetPng(frame, "storage_server_buffers");

    // An archive selection swaps the buttons.
    EXPECT_FALSE(frame->ResizeButton->isHidden());
    EXPECT_TRUE(frame->RescanButton->isHidden());
    // With true, ByPath searches the archive category. The buttons react to the selection alone,
    // without a refresh.
    Select(frame, ByPath(frame, "D:\\Archive\\", true));
    EXPECT_TRUE(frame->ResizeButton->isHidden());
    EXPECT_TRUE(frame->AllocateButton->isHidden());
    EXPECT_TRUE(frame->RemoveButton->isHidden());
    EXPECT_FALSE(frame->RescanButton->isHidden());
    EXPECT_FALSE(frame->RemoveArchiveButton->isHidden());
}

TEST_F(StoragePagesTest, FullnessAndGaugeFollowTheServer) {
    // Both buffers count in the fullness chart: 100 + 50 GB in size with 80 + 40 GB used gives 120
    // used and 30 free. The second one has a state name the page does not know, which must show as
    // "Fault" and not as an empty cell.
    m_storage->SetBuffers(0, {{TGUID{1, 0, 0, {}}, "C:\\A\\", 100 * kGB, 80 * kGB, false, "bsReady"},
                              {TGUID{2, 0, 0, {}}, "E:\\B\\", 50 * kGB, 40 * kGB, false, "bsUnheardOf"}});
    // Set before the page opens, because the page loads its values on activation. Later changes
    // show up only after RefreshBuffers.
    m_storage->SetEventBufferLevel(0, 1000, 801, 800);
    TQZStorageServerFrame* frame = OpenServer();
    const TQZSeries& fullness = frame->FullnessChart->Series(0);
    ASSERT_EQ(fullness.Values.size(), 2u);
    EXPECT_DOUBLE_EQ(fullness.Values[0], 120.0);
    EXPECT_DOUBLE_EQ(fullness.Values[1], 30.0);
    EXPECT_EQ(frame->FullnessChart->LegendTexts()[0], "Current size");
    EXPECT_EQ(frame->FullnessChart->LegendTexts()[1], "Free space");
    EXPECT_EQ(frame->DistributionChart->Series(0).Values.size(), 2u);
    EXPECT_EQ(ByPath(frame, "E:\\B\\")->text(3), "Fault");
    EXPECT_EQ(frame->GaugeColor(), 0x80u);
    // The border case of the gauge: 801 against 800 gave the other colour, while 800 against 800
    // still counts as within the limit.
    m_storage->SetEventBufferLevel(0, 1000, 800, 800);
    frame->RefreshBuffers();
    EXPECT_EQ(frame->GaugeColor(), 0x8000u);

    // No buffers at all: the charts go.
    m_storage->SetBuffers(0, {});
    frame->RefreshBuffers();
    EXPECT_TRUE(frame->FullnessChart->isHidden());
    // A failing refresh keeps what was shown.
    m_storage->SetBuffers(0, {{TGUID{3, 0, 0, {}}, "C:\\A\\", 10 * kGB, 0, false, "bsReady"}});
    frame->RefreshBuffers();
    m_storage->SetFailing("GetBuffers", true);
    frame->RefreshBuffers();
    // Exactly one box in the whole test: the failed call reports itself, while the empty buffer
    // list before it was no error.
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(frame->Category(false)->childCount(), 1);
}

TEST_F(StoragePagesTest, AddResizeAllocateAndRemoveBuffers) {
    TQZStorageServerFrame* frame = OpenServer();
    // Add: the dialog shows the drive's free space; the new buffer is selected.
    std::string freeSpace;
    // The script must be in place before the click, because the dialog is handled while
    // AddBufferClick is still running. If the dialog never appeared, freeSpace would stay empty
    // and the comparison after the click would fail.
    WhenShown<TStorageBufferFolderDialog>([&](TStorageBufferFolderDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Add buffer");
        dialog->FolderEdit->setText("C:\\New\\");
        freeSpace = std::to_string(dialog->ShowFreeSpace());
        dialog->SizeEdit->setText("10");
        dialog->accept();
    });
    frame->AddBufferClick();
    EXPECT_EQ(freeSpace, std::to_string(20 * kGB));
    auto added = m_storage->Requests("AddBuffer");
    ASSERT_EQ(added.size(), 1u);
    // The dialog takes whole gigabytes and the request carries bytes.
    EXPECT_EQ(added[0]->GetInt64("Size", 0), 10 * kGB);
    EXPECT_EQ(added[0]->GetString("Path", ""), "C:\\New\\");
    ASSERT_TRUE(frame->SelectedBuffer());
    EXPECT_EQ(frame->SelectedBuffer()->Path, "C:\\New\\");
    // The item, not just the closed dialog, holds the last input, with the size still in
    // gigabytes.
    EXPECT_EQ(m_serverItem->AddBufferFolder, "C:\\New\\");
    EXPECT_EQ(m_serverItem->AddBufferSizeGB, 10);

    // Resize offers the size as the minimum.
    Select(frame, ByPath(frame, "C:\\Video\\"));
    // The buffer has 100 GB, which appears both as the lower limit and as the preset text. The
    // folder is locked, since resizing does not move a buffer.
    WhenShown<TStorageBufferFolderDialog>([&](TStorageBufferFolderDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Resize buffer");
        EXPECT_EQ(dialog->MinimumSize(), 100);
        EXPECT_EQ(dialog->SizeEdit->text(), "100");
        EXPECT_FALSE(dialog->FolderEdit->isEnabled());
        dialog->SizeEdit->setText("120");
        dialog->accept();
    });
    frame->ResizeClick();
    auto resized = m_storage->Requests("ResizeBuffer");
    ASSERT_EQ(resized.size(), 1u);
    // The request names the new total of 120 GB, not the 20 GB added.
    EXPECT_EQ(resized[0]->GetInt64("NewSize", 0), 120 * kGB);
    // The selection survives the reload after the resize, and AllocateClick below depends on it.
    ASSERT_TRUE(frame->SelectedBuffer());
    EXPECT_EQ(frame->SelectedBuffer()->Size, 120 * kGB);

    frame->AllocateClick();
    ASSERT_EQ(m_storage->Requests("AllocBuffer").size(), 1u);

    // Remove asks first; No keeps the buffer.
    m_boxes.Answers = {mrNo, mrYes};
    Select(frame, ByPath(frame, "C:\\Video\\"));
    frame->RemoveClick();
    EXPECT_TRUE(m_storage->Requests("RemoveBuffers").empty());
    frame->RemoveClick();
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_EQ(m_boxes.Boxes[1].Text, "Are you sure to remove the selected buffer (C:\\Video\\)?");
    ASSERT_EQ(m_storage->Requests("RemoveBuffers").size(), 1u);
    EXPECT_FALSE(ByPath(frame, "C:\\Video\\"));

    // Without a selection (a category row does not count) every action says so.
    m_boxes.Boxes.clear();
    // The category row is selected and current, yet it is not a buffer, so each handler must stop
    // with its own message. The handlers are called directly, so it does not matter that the
    // rescan button may be hidden.
    Select(frame, frame->Category(false));
    frame->ResizeClick();
    frame->AllocateClick();
    frame->RescanClick();
    frame->RemoveClick();
    ASSERT_EQ(m_boxes.Boxes.size(), 4u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "You have to select a buffer before resizing.");
    EXPECT_EQ(m_boxes.Boxes[1].Text, "You have to select a buffer before allocating.");
    EXPECT_EQ(m_boxes.Boxes[2].Text, "You have to select a buffer before rescanning.");
    EXPECT_EQ(m_boxes.Boxes[3].Text, "You have to select a buffer before removing.");
}

TEST_F(StoragePagesTest, ArchivesAreAddedRescannedAndRemoved) {
    TQZStorageServerFrame* frame = OpenServer();
    WhenShown<TQZStorageArchiveBufferFolderDialog>([&](TQZStorageArchiveBufferFolderDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Add archive buffer");
        dialog->FolderEdit->setText("D:\\Archive\\2026\\");
        dialog->accept();
    });
    // The new archive is selected afterwards, so the RescanClick that follows applies to it
    // without a further selection.
    frame->AddArchiveClick();
    ASSERT_EQ(m_storage->Requests("AddArchiveBuffer").size(), 1u);
    ASSERT_TRUE(frame->SelectedBuffer());
    EXPECT_TRUE(frame->SelectedBuffer()->Archive);
    EXPECT_EQ(m_serverItem->AddArchiveFolder, "D:\\Archive\\2026\\");
    frame->RescanClick();
    ASSERT_EQ(m_storage->Requests("RescanArchiveBuffer").size(), 1u);
    m_boxes.Answers = {mrYes};
    Select(frame, ByPath(frame, "D:\\Archive\\", true));
    frame->RemoveArchiveClick();
    const auto removed = m_storage->Requests("RemoveArchiveBuffers");
    ASSERT_EQ(removed.size(), 1u);
    // Two archives exist at this point, and the list must carry only the selected one. ByPath
    // compares whole paths, so the remaining "D:\\Archive\\2026\\" does not count as a match
    // below.
    EXPECT_EQ(removed[0]->GetQZData("DeleteItems")->GetGUIDs().size(), 1u);
    EXPECT_FALSE(ByPath(frame, "D:\\Archive\\", true));
}

TEST_F(StoragePagesTest, BufferDialogChecksItsInput) {
    ConnectAs();
    const IQZFrameSiteConnectionPtr site = CreateFrameSiteConnection(m_site);
    // The dialog is built directly, without a page, so CheckInput and FolderChosen can be called
    // without running it modally. With an empty folder there is no drive to ask about, hence
    // "Unknown" for the free space.
    TStorageBufferFolderDialog dialog(bdmAdd, site, m_testSite->ServerID(0), "", 99999);
    EXPECT_EQ(dialog.SizeEdit->text(), "0"); // out of range is taken as 0
    EXPECT_EQ(dialog.FreeSpaceLabel->text(), "Unknown");
    // A null error means the input must be accepted. The sizes 3 and 4 lie on both sides of the
    // minimum.
    struct Case {
        const char* folder;
        const char* size;
        const char* error;
    } cases[] = {
        {"", "10", "Invalid folder path."},
        {"C:\\X\\", "abc", "Invalid buffer size."},
        {"C:\\X\\", "3", "The specified buffer size is too small.\r\nThe minimum required size is 4 GB."},
        {"C:\\X\\", "4", nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the box found belongs to this input and not to the one
        // before.
        m_boxes.Boxes.clear();
        dialog.FolderEdit->setText(c.folder);
        dialog.SizeEdit->setText(c.size);
        EXPECT_EQ(dialog.CheckInput(), c.error == nullptr) << c.size;
        if (c.error) {
            ASSERT_EQ(m_boxes.Boxes.size(), 1u);
            EXPECT_EQ(m_boxes.Boxes[0].Text, c.error);
        }
    }
    // 20 GB free proposes 16 GB; 8 GB free keeps the size.
    dialog.SizeEdit->setText("7");
    dialog.FolderChosen("C:\\Video\\");
    EXPECT_EQ(dialog.SizeEdit->text(), "16");
    EXPECT_EQ(dialog.FreeSpaceLabel->text(), "20.0 GB");
    dialog.SizeEdit->setText("7");
    // The lower-case letter is deliberate: "d:" must reach the same drive as "D:". The request
    // counts drives from 1 for A, so D is 4.
    dialog.FolderChosen("d:\\Video\\");
    EXPECT_EQ(dialog.SizeEdit->text(), "7");
    EXPECT_EQ(dialog.FreeSpaceLabel->text(), "8.0 GB");
    const auto asked = m_storage->Requests("GetFreeSpaceOnDrive");
    // Guards the call of back(), which is undefined on an empty list.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()->GetInteger("DriveIndex", 0), 4);
    // A failing call shows "Unknown".
    m_storage->SetFailing("GetFreeSpaceOnDrive", true);
    dialog.FolderChosen("C:\\Video\\");
    EXPECT_EQ(dialog.FreeSpaceLabel->text(), "Unknown");
    dialog.resize(420, 160);
    SaveWidgetPng(&dialog, "storage_add_buffer_dialog");
    // Browsing takes the chosen folder.
    m_storage->SetFailing("GetFreeSpaceOnDrive", false);
    // Stands in for the folder browser. It writes the choice to the reference and returns true for
    // a confirmed choice.
    dialog.BrowseProc = [](const IQZFrameSiteConnectionPtr&, const TGUID&, std::string& folder) {
        folder = "E:\\Rec\\";
        return true;
    };
    dialog.BrowseClick();
    EXPECT_EQ(dialog.FolderEdit->text(), "E:\\Rec\\");
    // The browsed folder also updates the size, so the dialog takes the same step as FolderChosen
    // and does more than fill in the path.
    EXPECT_EQ(dialog.SizeEdit->text(), "496");
}

TEST_F(StoragePagesTest, TabsAndButtonsFollowTheRights) {
    // Without a right for the buffers, the site page must hide that tab and also not ask for its
    // data, as the last check shows. A request sent anyway could be refused by the server.
    const std::vector<std::string> statisticsOnly{"AllAccess/Storage/Statistics"};
    TQZStorageFrame* site = OpenSite(&statisticsOnly);
    EXPECT_FALSE(site->Tabs->isTabVisible(site->Tabs->indexOf(site->BuffersTab)));
    EXPECT_TRUE(site->Tabs->isTabVisible(site->Tabs->indexOf(site->SummaryTab)));
    EXPECT_TRUE(m_storage->Requests("GetBufferSummary").empty());
}

TEST_F(StoragePagesTest, ChangeRightsEnableTheButtons) {
    // Viewing opens the buffers tab, and of the changes only resizing is granted. Each button
    // follows its own right, so the other three stay disabled although the tab is visible.
    const std::vector<std::string> rights{"AllAccess/Storage/Buffers/View",
                                          "AllAccess/Storage/Buffers/Change/Resize"};
    TQZStorageServerFrame* frame = OpenServer(0, &rights);
    EXPECT_FALSE(frame->Tabs->isTabVisible(frame->Tabs->indexOf(frame->SummaryTab)));
    EXPECT_TRUE(frame->Tabs->isTabVisible(frame->Tabs->indexOf(frame->BuffersTab)));
    EXPECT_TRUE(frame->ResizeButton->isEnabled());
    EXPECT_FALSE(frame->AddBufferButton->isEnabled());
    EXPECT_FALSE(frame->RemoveButton->isEnabled());
    EXPECT_FALSE(frame->AllocateButton->isEnabled());
}

TEST_F(StoragePagesTest, SiteItemMakesServerChildren) {
    ConnectAs();
    // Not activated: the item can describe its children before it has a page or a connection of
    // its own.
    m_siteItem = std::make_shared<TQZStorageControlCenterItem>();
    EXPECT_EQ(m_siteItem->GetNodeFlags(), 7);
    TQZDynamicControlCenterItemData data;
    m_siteItem->GetDynamicItemData(data);
    ASSERT_TRUE(std::dynamic_pointer_cast<TQZStorageServerControlCenterItem>(data.Item));
    EXPECT_EQ(data.TreePath, "Storage");
    // These are the rights behind the two tabs, the buffers and the summary. The comparison is
    // also sensitive to their order.
    EXPECT_EQ(data.RightIDs,
              (TQZStringArray{"AllAccess/Storage/Buffers/View", "AllAccess/Storage/Statistics"}));
    EXPECT_TRUE(data.ImageList);
}

// ---------------------------------------------------------------------------------------------------------
// The pages as the program shows them: the test site the test-server program serves, with its cameras and
// detectors as the site's managers know them.

namespace {

// The site and the program services are started once for the suite and shared by its tests, so a
// test has to deactivate its own items and leave the connection usable.
class StorageOnTheTestSite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_site = new TQZTestClientSite;
        s_services = new ProgramServices;
        // Fills s_connection, which the tests then use to activate their items.
        StartProgramOnSite(*s_site, *s_services, s_connection, 0);
    }
    static void TearDownTestSuite() {
        // Runs in the reverse order of the start: the connection ends first, then the services go,
        // and the site they talk to goes last.
        EndProgramOnSite(*s_services, s_connection);
        delete s_services;
        delete s_site;
    }
    static TQZTestClientSite* s_site;
    static ProgramServices* s_services;
    static IQZSiteConnectionPtr s_connection;
};
TQZTestClientSite* StorageOnTheTestSite::s_site = nullptr;
ProgramServices* StorageOnTheTestSite::s_services = nullptr;
IQZSiteConnectionPtr StorageOnTheTestSite::s_connection;

} // namespace

TEST_F(StorageOnTheTestSite, SummaryAndGraphNameTheSitesCamerasAndDetectors) {
    // Exists before the page is activated, so that a message raised while loading is recorded too
    // and does not wait for a user.
    MessageBoxScript boxes;
    auto item = std::make_shared<TQZStorageControlCenterItem>();
    item->Activate(s_connection, "Storage", nullptr);
    TQZStorageFrame* frame = item->Frame();
    frame->resize(1000, 640);
    frame->show();
    QApplication::processEvents();
    EXPECT_EQ(frame->BufferList->topLevelItemCount(), 2);

    // The graph list holds the four cameras and the site's detectors.
    TQZSubDeviceGraphVSTItem* cameras =
        static_cast<TQZSubDeviceGraphVSTItem*>(frame->GraphList->topLevelItem(0));
    // The cast accepts null, so an empty graph list fails here and does not crash on childCount.
    ASSERT_TRUE(cameras);
    EXPECT_EQ(cameras->childCount(), 4);
    EXPECT_GT(frame->GraphList->topLevelItem(1)->childCount(), 0);

    frame->SummaryStartDate->setDate(QDate(2026, 5, 4));
    frame->SummaryStartTime->setTime(QTime(8, 0));
    frame->SummaryEndDate->setDate(QDate(2026, 5, 5));
    frame->SummaryEndTime->setTime(QTime(8, 0));
    frame->SearchClick();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(frame->SummaryList->Category(sdcCamera)->childCount(), 4);
    EXPECT_GT(frame->SummaryList->Category(sdcDetector)->childCount(), 0);
    EXPECT_TRUE(frame->SummaryList->FindRow("Entrance"));
    // Known subdevices are listed by name, but one the site does not know must still keep its row
    // instead of being dropped.
    EXPECT_TRUE(frame->SummaryList->FindRow(GUIDToName(kTestStorageUnknownSubDeviceID)));
    frame->Tabs->setCurrentWidget(frame->SummaryTab);
    QApplication::processEvents();
    frame->CountChart->PaintChart();
    frame->SizeChart->PaintChart();
    SaveWidgetPng(frame, "storage_test_site_summary");

    // Two cameras over one day: 20 points of five quarters.
    frame->GraphList->FindRow(TestCameraID(1))->setCheckState(0, Qt::Checked);
    frame->GraphList->FindRow(TestCameraID(2))->setCheckState(0, Qt::Checked);
    frame->GraphCombo->setCurrentIndex(1);
    // The graph tab's period was never set here: its pickers followed the summary tab's, which
    // gives 08:00 to 08:00 of the next day.
    frame->QueryClick();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(frame->LineChart->SeriesCount(), 2);
    // A day has 96 quarters, and 96 / 5 is 19.2, so the last of the 20 points covers only one
    // quarter.
    EXPECT_EQ(frame->LineChart->Labels().size(), 20u);
    EXPECT_EQ(frame->LineChart->LegendTexts()[0], "Entrance");
    EXPECT_EQ(frame->LineChart->DataAxisText(), "Event Size (KB)");
    frame->Tabs->setCurrentWidget(frame->GraphTab);
    // The queued paint, then the removal of the axes it replaced.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    SaveWidgetPng(frame, "storage_test_site_graph");
    // Done while the shared connection is still open, before the local item goes out of scope.
    item->Deactivate();
}

} // namespace QZStorageControlCenterItem_test
