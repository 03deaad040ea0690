// The add-node base frame offscreen: pictures added, replaced and removed from real picture files, their
// calibration column and what is applied to the images, the model list of a category, and a node's pictures
// read from and written back into the node (over the dialogs' fakes, with picture renderers of a fake item
// store). The frame is also written as a PNG beside the test program.
#include "maps/ui/QZAddMapNodeBaseFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <deque>
#include <map>
#include <stdexcept>

#include "foundation/QZGuid.h"
#include "tests/maps/MapNodeDialogFakes.h"
#include "uikit/QZWorkingForm.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/QZTestOutput.h"

namespace QZAddMapNodeBaseFrame_test {
namespace {

// A model entry whose category can be chosen, so that the tests can see which entries the frame
// filters out. As the ID is new for each instance, selections are compared through GetID().
class FakeThumbnail : public IQZThumbnailData {
  public:
    FakeThumbnail(TQZMapMeshType category, std::string name) : m_category(category), m_name(std::move(name)) {
        CreateNewGUID(m_id);
    }
    bool GetIsPTZ() const override { return false; }
    TQZMapHash GetHash() const override { return {}; }
    TGUID GetID() const override { return m_id; }
    TQZMapMeshType GetCategory() const override { return m_category; }
    // With no picture here, the frame has to fall back to its hint, which the model list test
    // checks through the pixmap of ModelImage.
    TJPEGImagePtr GetThumbnail() const override { return nullptr; }
    std::string GetDisplayName() const override { return m_name; }
    IQZDataPtr GetData() const override { return nullptr; }
    void SetData(const IQZDataPtr&) override {}

  private:
    TGUID m_id{};
    TQZMapMeshType m_category;
    std::string m_name;
};

// The frame is used without a view or node here: pictures come from real files through a scripted
// picker, and calibrations and store calls are set directly. m_files is the queue of the picker,
// one entry for each add or replace click.
class AddMapNodeBaseFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // A wide picture, red on the left and blue on the right, and a small green one.
        QImage wide(800, 200, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // Only x from 400 on is overwritten, so the left half stays red. The two colours let the
        // preview checks tell the sides apart.
        for (int y = 0; y < 200; ++y)
            for (int x = 400; x < 800; ++x)
                wide.setPixel(x, y, qRgb(0, 0, 255));
        m_wide = m_dir.filePath("wide.jpg").toStdString();
        // JPEG is lossy, so the preview colours are compared with a threshold of 200 and not for
        // equality. Exact comparison is kept for the black border, which is not part of the
        // picture.
        ASSERT_TRUE(wide.save(QString::fromStdString(m_wide), "JPG", 95));
        QImage small(100, 100, QImage::Format_RGB32);
        small.fill(Qt::green);
        m_small = m_dir.filePath("small.bmp").toStdString();
        ASSERT_TRUE(small.save(QString::fromStdString(m_small), "BMP"));
        m_frame.SetOpenFileProc([this] {
            // An empty queue answers with an empty name, the same as a dialog closed without a
            // choice, so an extra click adds nothing.
            if (m_files.empty()) return std::string();
            std::string file = m_files.front();
            m_files.pop_front();
            return file;
        });
        m_frame.resize(520, 560);
    }

    // Column 0 holds the file name without its folder, column 1 "Yes" or "No" for the calibration.
    std::string RowText(int row, int column) const {
        return m_frame.FilesListView->topLevelItem(row)->text(column).toStdString();
    }

    QTemporaryDir m_dir;
    std::string m_wide, m_small;
    std::deque<std::string> m_files;
    TQZAddMapNodeBaseFrame m_frame;
};

TEST_F(AddMapNodeBaseFrameTest, PicturesAreAddedReplacedAndRemoved) {
    // mstNone means that the node has no model category, so no thumbnail source is needed.
    m_frame.Init(GUID_NULL, mstNone);
    EXPECT_FALSE(m_frame.RemoveImageButton->isEnabled());
    EXPECT_FALSE(m_frame.CalibrateImageButton->isEnabled());

    // No file chosen, and a file that does not exist: nothing is added.
    m_files = {"", m_dir.filePath("missing.jpg").toStdString()};
    // The first click gets the empty name and the second the missing file. Neither may throw or
    // leave a row behind.
    m_frame.AddImageButtonClick();
    m_frame.AddImageButtonClick();
    EXPECT_EQ(m_frame.GetImageCount(), 0);

    m_files = {m_wide};
    m_frame.AddImageButtonClick();
    ASSERT_EQ(m_frame.GetImageCount(), 1);
    EXPECT_EQ(RowText(0, 0), "wide.jpg");
    EXPECT_EQ(RowText(0, 1), "No");
    EXPECT_TRUE(m_frame.RemoveImageButton->isEnabled());
    EXPECT_TRUE(m_frame.ReplaceImageButton->isEnabled());
    // The reference stays good through the replacement below, because the frame changes the item
    // in place. The item is destroyed when it is removed, so nothing may read it after the
    // confirmed removal.
    const TQZImageItem& item = *m_frame.GetImages()[0];
    // A null ID marks a picture that is not in the store yet; saving gives it one.
    EXPECT_EQ(item.ID, GUID_NULL);
    EXPECT_FALSE(item.Replaced);
    // The preview is centred and fits with a 2-pixel margin: 316 wide, so 79 high.
    ASSERT_EQ(item.Preview.size(), QSize(320, 240));
    // The picture is 320 - 2 * 2 = 316 wide and 200 * 316 / 800 = 79 high, so centred in 240 rows
    // it covers about rows 80 to 159. Column 1 lies in the side margin and row 60 above the
    // picture; columns 60 and 260 at row 120 fall in the red and the blue half.
    EXPECT_EQ(item.Preview.pixel(1, 120), qRgb(0, 0, 0));
    EXPECT_EQ(item.Preview.pixel(160, 60), qRgb(0, 0, 0));
    EXPECT_GT(qRed(item.Preview.pixel(60, 120)), 200);
    EXPECT_GT(qBlue(item.Preview.pixel(260, 120)), 200);

    m_frame.show();
    const QString png = QString::fromStdString(TestOutputPath("AddMapNodeBaseFrame.png"));
    EXPECT_TRUE(m_frame.grab().save(png));

    // A calibrated, stored picture replaced: it keeps its ID and calibration and is marked for storing.
    TGUID storedID;
    CreateNewGUID(storedID);
    // The frame gives out its items as const. The cast lets the test turn this one into a
    // calibrated picture from the store without needing a node or a store.
    auto& editable = const_cast<TQZImageItem&>(item);
    editable.ID = storedID;
    editable.Info.Valid = true;
    editable.Info.Distance = 12.5;
    m_files = {m_small};
    m_frame.ReplaceImageButtonClick();
    EXPECT_EQ(item.ID, storedID);
    EXPECT_TRUE(item.Replaced);
    EXPECT_TRUE(item.Info.Valid);
    EXPECT_DOUBLE_EQ(item.Info.Distance, 12.5);
    EXPECT_EQ(item.FileName, m_small);
    EXPECT_EQ(RowText(0, 0), "small.bmp");
    // The green of the new file in the middle shows that the preview was rebuilt, not just the
    // file name.
    EXPECT_GT(qGreen(item.Preview.pixel(160, 120)), 200);

    MessageBoxScript boxes;
    // The answers are used in order: the first click is declined and keeps the picture, the second
    // is confirmed and removes it.
    boxes.Answers = {mrNo, mrYes};
    m_frame.RemoveImageButtonClick();
    EXPECT_EQ(m_frame.GetImageCount(), 1);
    m_frame.RemoveImageButtonClick();
    EXPECT_EQ(m_frame.GetImageCount(), 0);
    EXPECT_EQ(m_frame.FilesListView->topLevelItemCount(), 0);
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure to remove selected image ?");
    EXPECT_EQ(boxes.Boxes[0].Type, mtConfirmation);
    EXPECT_FALSE(m_frame.RemoveImageButton->isEnabled());
}

TEST_F(AddMapNodeBaseFrameTest, APictureIsCutBehindTheWorkingWindow) {
    m_frame.Init(GUID_NULL, mstNone);
    std::string status;
    // The loader runs in the middle of the add, the one moment at which the working window can be
    // seen. It keeps the label text for the check after the click.
    m_frame.SetImageLoader([&](const std::string& fileName) {
        // Without a working window, status stays empty and the comparison below fails, where
        // reading the label through a null pointer would crash.
        if (TQZWorkingForm* working = WorkingForm()) status = working->WorkingLabel->text().toStdString();
        return CreateMapImage(fileName, CreateEmptyMapImageInfo());
    });
    m_files = {m_small};
    m_frame.AddImageButtonClick();
    EXPECT_EQ(status, "Processing Image");
    // The window must be gone once the click returns, or it would stay over the application.
    EXPECT_EQ(WorkingForm(), nullptr);
    EXPECT_EQ(m_frame.GetImageCount(), 1);
}

TEST_F(AddMapNodeBaseFrameTest, APictureThatCannotBeReadLeavesTheListUnchanged) {
    m_frame.Init(GUID_NULL, mstNone);
    m_frame.SetImageLoader(
        [](const std::string&) -> IQZMapImagePtr { throw std::runtime_error("unreadable"); });
    m_files = {m_wide};
    // The exception leaves the click handler, so the caller has to deal with it. Both the items
    // and the rows are checked, as a half-finished add could leave one without the other.
    EXPECT_THROW(m_frame.AddImageButtonClick(), std::runtime_error);
    EXPECT_EQ(m_frame.GetImageCount(), 0);
    EXPECT_EQ(m_frame.FilesListView->topLevelItemCount(), 0);
}

TEST_F(AddMapNodeBaseFrameTest, OnlyValidChangedCalibrationsAreApplied) {
    m_frame.Init(GUID_NULL, mstNone);
    // No pictures count as calibrated alike, and so do two uncalibrated ones below; only a mix of
    // valid and not valid gives false in this test.
    EXPECT_TRUE(m_frame.AllImagesSameCalibration());
    m_files = {m_wide, m_small};
    m_frame.AddImageButtonClick();
    m_frame.AddImageButtonClick();
    ASSERT_EQ(m_frame.GetImageCount(), 2);
    EXPECT_TRUE(m_frame.AllImagesSameCalibration());

    TQZMapImageInfo valid = CreateEmptyMapImageInfo();
    valid.Valid = true;
    valid.Distance = 4;
    valid.PixelAspect = 25;
    // Distance and aspect are the same as in the valid one, so the "No" and the mismatch below can
    // come only from the flag.
    TQZMapImageInfo notValid = valid;
    notValid.Valid = false;
    m_frame.SetCalibrations({valid, notValid});
    EXPECT_EQ(RowText(0, 1), "Yes");
    EXPECT_EQ(RowText(1, 1), "No");
    EXPECT_FALSE(m_frame.AllImagesSameCalibration());

    // SetCalibrations changes what the frame holds and shows for each picture. ApplyCalibrations
    // is the step that carries the valid ones into the images themselves.
    m_frame.ApplyCalibrations();
    const auto& images = m_frame.GetImages();
    EXPECT_TRUE(images[0]->Image->GetImageInfo().Valid);
    EXPECT_DOUBLE_EQ(images[0]->Image->GetImageInfo().PixelAspect, 25);
    EXPECT_FALSE(images[1]->Image->GetImageInfo().Valid);

    // A calibration without a positive distance is never applied, shown or kept as valid.
    TQZMapImageInfo noDistance = valid;
    // The flag stays true and only the distance is 0, so this checks that the flag alone is not
    // believed.
    noDistance.Distance = 0;
    m_frame.SetCalibrations({valid, noDistance});
    m_frame.ApplyCalibrations();
    EXPECT_FALSE(images[1]->Image->GetImageInfo().Valid);
    EXPECT_EQ(RowText(1, 1), "No");
    // The item's own flag is cleared as well, so a later save cannot write the calibration to the
    // node as valid.
    EXPECT_FALSE(images[1]->Info.Valid);
}

// SaveImages gets the IDs the node had before and compares them with the current items: IDs that
// are gone are deleted, new and replaced pictures are stored, and the others are left alone. The
// recorded calls prove which requests are made and in what order.
TEST_F(AddMapNodeBaseFrameTest, SavingDeletesRemovedPicturesAndStoresNewAndReplacedOnes) {
    std::vector<std::string> calls;
    int stored = 0;
    bool storeFails = false;
    std::vector<TGUID> newIDs;
    m_frame.SetStoreCalls({[&](const TGUID& id) {
                               calls.push_back("delete " + GUIDToName(id));
                               return true;
                           },
                           [&](const IQZMapImagePtr& image, TGUID& newID) {
                               // Checked before anything is recorded, so a refused store leaves no
                               // entry in calls or newIDs.
                               if (storeFails) return false;
                               calls.push_back("store " + image->GetFileName());
                               newID = CreateNewGUID();
                               newIDs.push_back(newID);
                               ++stored;
                               return true;
                           }});
    m_frame.Init(GUID_NULL, mstNone);
    bool ok = false;

    // Nothing at all: one not-valid GUID_NULL entry, and no store call.
    TQZMapImageDataArray images = m_frame.SaveImages({GUID_NULL}, ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].ID, GUID_NULL);
    EXPECT_FALSE(images[0].Info.Valid);
    EXPECT_TRUE(calls.empty());

    // Two stored pictures, the first replaced and the second removed; a new one added.
    const TGUID first = CreateNewGUID(), second = CreateNewGUID();
    // One file for each click to come: add wide, add small, replace the first with wide, add small
    // again.
    m_files = {m_wide, m_small, m_wide, m_small};
    m_frame.AddImageButtonClick();
    m_frame.AddImageButtonClick();
    // Giving the added items IDs makes them look as if they had been read from the store, so that
    // saving treats them as old pictures.
    auto& items = const_cast<std::vector<std::unique_ptr<TQZImageItem>>&>(m_frame.GetImages());
    items[0]->ID = first;
    items[0]->Info.Valid = true;
    items[0]->Info.Distance = 3;
    items[1]->ID = second;
    // Replace and Remove act on the current row, so each is preceded by selecting the row it is
    // meant for.
    m_frame.FilesListView->setCurrentItem(m_frame.FilesListView->topLevelItem(0));
    m_frame.ReplaceImageButtonClick();
    MessageBoxScript boxes;
    boxes.Answers = {mrYes};
    m_frame.FilesListView->setCurrentItem(m_frame.FilesListView->topLevelItem(1));
    m_frame.RemoveImageButtonClick();
    m_frame.AddImageButtonClick();
    EXPECT_TRUE(calls.empty()) << "nothing reaches the store before saving";

    images = m_frame.SaveImages({first, second}, ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(newIDs.size(), 2u);
    // The removed picture goes first. For the replaced one, the new picture is stored before the
    // old one is deleted, so the old copy is still there if storing fails. The added picture has
    // no old copy, so it is only stored.
    EXPECT_EQ(calls, (std::vector<std::string>{"delete " + GUIDToName(second), "store " + m_wide,
                                               "delete " + GUIDToName(first), "store " + m_small}));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].ID, newIDs[0]);
    EXPECT_TRUE(images[0].Info.Valid) << "a replaced picture keeps its calibration";
    EXPECT_DOUBLE_EQ(images[0].Info.Distance, 3);
    EXPECT_EQ(images[1].ID, newIDs[1]);

    // Saved again: nothing changed, nothing is sent.
    calls.clear();
    // The items took over the new IDs and lost their replaced mark in the first save. Without
    // that, this call would store the same pictures again.
    images = m_frame.SaveImages({newIDs[0], newIDs[1]}, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(calls.empty());

    // A failed store keeps the IDs collected so far.
    m_files = {m_wide};
    m_frame.AddImageButtonClick();
    storeFails = true;
    images = m_frame.SaveImages({newIDs[0], newIDs[1]}, ok);
    EXPECT_FALSE(ok);
    // The two pictures already stored keep their entries, while the one that failed gets none. The
    // caller has to look at ok, since the array alone does not show the failure.
    EXPECT_EQ(images.size(), 2u);
}

// IsModelAllowed is a second filter, after the category: a thumbnail is listed only if it passes
// both.
class CameraFrame : public TQZAddMapNodeBaseFrame {
  public:
    bool IsModelAllowed(const IQZThumbnailDataPtr& thumbnail) override {
        return thumbnail->GetDisplayName() != "refused";
    }
};

TEST(AddMapNodeBaseFrameModels, TheCategorysAllowedThumbnailsAreListedFirstSelected) {
    // The four entries cover a wrong category, an allowed one, one refused by the frame and
    // another allowed one. List rows therefore differ from indexes here: row 0 is thumbnails[1]
    // and row 1 is thumbnails[3].
    const std::vector<IQZThumbnailDataPtr> thumbnails{std::make_shared<FakeThumbnail>(mstBuilding, "house"),
                                                      std::make_shared<FakeThumbnail>(mstCamera, "dome"),
                                                      std::make_shared<FakeThumbnail>(mstCamera, "refused"),
                                                      std::make_shared<FakeThumbnail>(mstCamera, "box")};
    std::vector<TQZMapMeshType> asked;
    CameraFrame frame;
    frame.SetThumbnailSource([&](TQZMapMeshType category) {
        asked.push_back(category);
        return thumbnails;
    });

    frame.Init(GUID_NULL, mstNone);
    EXPECT_FALSE(frame.PageControl->isTabVisible(frame.PageControl->indexOf(frame.ModelTab)));
    // Without a category the source is not asked at all, and the selected model is GUID_NULL.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(frame.GetSelectedModelID(), GUID_NULL);

    frame.Init(GUID_NULL, mstCamera);
    EXPECT_TRUE(frame.PageControl->isTabVisible(frame.PageControl->indexOf(frame.ModelTab)));
    EXPECT_EQ(asked, std::vector<TQZMapMeshType>{mstCamera});
    ASSERT_EQ(frame.ModelsListBox->count(), 2);
    EXPECT_EQ(frame.ModelsListBox->item(0)->text(), "dome");
    EXPECT_EQ(frame.ModelsListBox->item(1)->text(), "box");
    EXPECT_EQ(frame.GetSelectedModelID(), thumbnails[1]->GetID());
    frame.ModelsListBox->setCurrentRow(1);
    EXPECT_EQ(frame.GetSelectedModelID(), thumbnails[3]->GetID());
    // A model without a picture shows the "no preview" hint.
    EXPECT_FALSE(frame.ModelImage->pixmap().isNull());

    frame.NodeNameEdit->setText("Gate 3");
    EXPECT_EQ(frame.GetNodeName(), "Gate 3");
    frame.Done();
    // Done empties the model list, so a selected model ID has to be read before it is called.
    EXPECT_EQ(frame.ModelsListBox->count(), 0);
}

// A level of the dialogs' fixture edited through the frame; the store calls are recorded in order.
class FrameNodeTest : public NodeDialogTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            QImage picture(300, 200, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            const QString file = m_dir.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(picture.save(file, "JPG"));
            Files[name] = file.toStdString();
        }
        // Next is cleared as it is read, so each file serves one click; a click without a new
        // value acts like a cancelled choice.
        Frame.SetOpenFileProc([this] {
            std::string file = Next;
            Next.clear();
            return file;
        });
        // The calls go into one list, deletes and stores together, so that their order can be
        // compared. Stores are recorded by short file name, which keeps the temporary folder out
        // of the expected text.
        Frame.SetStoreCalls({[this](const TGUID& id) {
                                 Calls.push_back("delete " + GUIDToName(id));
                                 return true;
                             },
                             [this](const IQZMapImagePtr& image, TGUID& newID) {
                                 if (StoreFails) return false;
                                 Calls.push_back("store " + MapImageShortName(image->GetFileName()));
                                 newID = CreateNewGUID();
                                 // The image is kept with its new ID so that a test can check the
                                 // calibration it had on its way into the store.
                                 Stored.push_back({newID, image});
                                 return true;
                             }});
    }
    // A stored picture of the level: in the fake store and in the level's picture list.
    TGUID StorePicture(const std::string& name, const TQZMapImageInfo& info) {
        // The entry is made in Store under the name of the new ID. The tests then put the returned
        // ID on the level themselves with SetImages.
        const TGUID id = CreateNewGUID();
        Store->Items[GUIDToName(id)] = std::make_shared<FakeImageRenderer>(CreateMapImage(Files[name], info));
        return id;
    }
    // Valid is set together with an aspect and the given distance, which must be positive for the
    // frame to accept the calibration.
    static TQZMapImageInfo Calibrated(double distance) {
        TQZMapImageInfo info = CreateEmptyMapImageInfo();
        info.Valid = true;
        info.Distance = distance;
        info.PixelAspect = 10;
        return info;
    }
    std::string Cell(int row, int column) const {
        return Frame.FilesListView->topLevelItem(row)->text(column).toStdString();
    }

    QTemporaryDir m_dir;
    std::map<std::string, std::string> Files;
    TQZAddMapNodeBaseFrame Frame;
    std::string Next;
    std::vector<std::string> Calls;
    std::vector<std::pair<TGUID, IQZMapImagePtr>> Stored;
    bool StoreFails = false;
};

TEST_F(FrameNodeTest, ANodeWithoutPicturesOpensEmptyAndIsSavedWithOneNullEntry) {
    TQZMapNodePtr level = Level(0)->GetNode();
    // A node without pictures still has one entry, with a null ID. Loading must not take it for a
    // picture, and saving must write it again.
    level->SetImages({CreateMapImageData(GUID_NULL, CreateEmptyMapImageInfo())});
    Frame.Init(View, mstNone);
    Frame.LoadFromNode(Level(0));
    EXPECT_EQ(Frame.GetImageCount(), 0);
    EXPECT_EQ(Frame.GetNodeName(), "L0");
    EXPECT_FALSE(Frame.CalibrateImageButton->isEnabled());

    Frame.NodeNameEdit->setText("Ground");
    // A model is set on purpose, so that the null mesh ID after saving proves that it was cleared
    // and not just never there.
    level->SetMeshID(CreateNewGUID());
    EXPECT_TRUE(Frame.SaveToNode(Level(0)));
    EXPECT_TRUE(Calls.empty());
    ASSERT_EQ(level->GetImageCount(), 1);
    EXPECT_EQ(level->GetImageIDs().front(), GUID_NULL);
    TQZMapImageInfo info;
    ASSERT_TRUE(level->GetImageCalibration(GUID_NULL, info));
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(level->GetMeshID(), GUID_NULL) << "no model category: no model";
    EXPECT_EQ(level->GetDisplayName(), "Ground");
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"Ground"});
}

TEST_F(FrameNodeTest, StoredPicturesAreReplacedAndRemovedOnlyWhenTheNodeIsSaved) {
    TQZMapNodePtr level = Level(1)->GetNode();
    // The calibration of a is given both to the picture in the store and, below, to the entry on
    // the level, while b has none in either place.
    const TGUID a = StorePicture("a.jpg", Calibrated(7.5)),
                b = StorePicture("b.jpg", CreateEmptyMapImageInfo());
    level->SetImages(
        {CreateMapImageData(a, Calibrated(7.5)), CreateMapImageData(b, CreateEmptyMapImageInfo())});
    Frame.Init(View, mstNone);
    Frame.LoadFromNode(Level(1));
    ASSERT_EQ(Frame.GetImageCount(), 2);
    EXPECT_EQ(Cell(0, 0), "a.jpg");
    EXPECT_EQ(Cell(0, 1), "Yes");
    EXPECT_EQ(Cell(1, 0), "b.jpg");
    EXPECT_EQ(Cell(1, 1), "No");
    EXPECT_EQ(Frame.GetImages()[0]->ID, a);
    EXPECT_EQ(Store->Items[GUIDToName(a)]->Released, 1) << "the preview's textures are let go";
    // The frame keeps the renderer that came from the store and does not build a second one for
    // the same picture.
    EXPECT_EQ(Frame.GetImageRenderers()[1], Store->Items[GUIDToName(b)]);

    // The calibrated picture replaced by c.jpg, b.jpg removed: nothing reaches the store yet.
    Frame.FilesListView->setCurrentItem(Frame.FilesListView->topLevelItem(0));
    Next = Files["c.jpg"];
    Frame.ReplaceImageButtonClick();
    MessageBoxScript boxes;
    boxes.Answers = {mrYes};
    Frame.FilesListView->setCurrentItem(Frame.FilesListView->topLevelItem(1));
    Frame.RemoveImageButtonClick();
    EXPECT_TRUE(Calls.empty());
    // The level still lists both old pictures, so closing the dialog without saving would leave it
    // as it was.
    EXPECT_EQ(level->GetImageCount(), 2);

    ASSERT_TRUE(Frame.SaveToNode(Level(1)));
    ASSERT_EQ(Stored.size(), 1u);
    // The ID is made inside the store call, so the test can learn it only from what was recorded
    // there.
    const TGUID c = Stored[0].first;
    // b is deleted because no item has its ID any more. Then c.jpg is stored, and only after that
    // is a deleted, the picture it replaces.
    EXPECT_EQ(Calls, (std::vector<std::string>{"delete " + GUIDToName(b), "store c.jpg",
                                               "delete " + GUIDToName(a)}));
    ASSERT_EQ(level->GetImageIDs(), std::vector<TGUID>{c});
    TQZMapImageInfo info;
    ASSERT_TRUE(level->GetImageCalibration(c, info));
    EXPECT_TRUE(info.Valid);
    EXPECT_DOUBLE_EQ(info.Distance, 7.5);
    // Calibrations have to be applied before the picture is stored, or the store would get the
    // image without the 7.5 taken over from a.
    EXPECT_TRUE(Stored[0].second->GetImageInfo().Valid) << "the new picture is stored with the calibration";
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"L1"});
}

TEST_F(FrameNodeTest, TheWizardsCalibrationsAreShownAndOnlyValidOnesApplied) {
    std::vector<TQZMapImageInfo> handed;
    bool finish = false;
    // This stands in for the calibration wizard. It notes what it is handed, then either returns
    // false, which counts as cancelled, or changes the items and returns true.
    Frame.SetCalibrateProc([&](TQZMapImageRendererArrayInfo& items) {
        handed.clear();
        for (const TQZMapImageRendererWithInfo& item : items)
            handed.push_back(item.Info);
        if (!finish) return false;
        items[0].Info = Calibrated(20);
        items[1].Info = Calibrated(20);
        // The second item keeps the distance of 20 and loses only its flag, so what follows
        // depends on the flag alone.
        items[1].Info.Valid = false;
        return true;
    });
    TQZMapNodePtr level = Level(0)->GetNode();
    const TGUID a = StorePicture("a.jpg", Calibrated(3)),
                b = StorePicture("b.jpg", CreateEmptyMapImageInfo());
    level->SetImages(
        {CreateMapImageData(a, Calibrated(3)), CreateMapImageData(b, CreateEmptyMapImageInfo())});
    Frame.Init(View, mstNone);
    Frame.LoadFromNode(Level(0));
    ASSERT_TRUE(Frame.CalibrateImageButton->isEnabled());

    // Cancelled: the pictures keep their calibration.
    Frame.CalibrateImageButton->click();
    // The wizard starts from the calibrations already known: 3 for the first picture and none for
    // the second.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_DOUBLE_EQ(handed[0].Distance, 3);
    EXPECT_FALSE(handed[1].Valid);
    EXPECT_EQ(Cell(0, 1), "Yes");
    EXPECT_DOUBLE_EQ(Frame.GetImages()[0]->Info.Distance, 3);

    finish = true;
    Frame.CalibrateImageButton->click();
    EXPECT_EQ(Cell(0, 1), "Yes");
    EXPECT_EQ(Cell(1, 1), "No");
    ASSERT_TRUE(Frame.SaveToNode(Level(0)));
    // A changed calibration is not a changed picture: it goes into the image and the node, and no
    // picture is stored again.
    EXPECT_TRUE(Calls.empty()) << "pictures kept as they are stay in the store";
    EXPECT_DOUBLE_EQ(Frame.GetImages()[0]->Image->GetImageInfo().Distance, 20);
    EXPECT_FALSE(Frame.GetImages()[1]->Image->GetImageInfo().Valid)
        << "a not-valid calibration is not applied";
    TQZMapImageInfo info;
    ASSERT_TRUE(level->GetImageCalibration(b, info));
    EXPECT_FALSE(info.Valid);
}

TEST_F(FrameNodeTest, AFailedStoreLeavesTheStoredPicturesOnTheNodeAndSendsNothing) {
    TQZMapNodePtr level = Level(0)->GetNode();
    const TGUID a = StorePicture("a.jpg", CreateEmptyMapImageInfo());
    level->SetImages({CreateMapImageData(a, CreateEmptyMapImageInfo())});
    Frame.Init(View, mstNone);
    Frame.LoadFromNode(Level(0));
    Next = Files["b.jpg"];
    Frame.AddImageButtonClick();
    ASSERT_EQ(Frame.GetImageCount(), 2);
    // Storing b.jpg now fails. The save must then return false, leave a as the level's only
    // picture and send no update, as the level would otherwise be announced with an incomplete
    // list.
    StoreFails = true;
    EXPECT_FALSE(Frame.SaveToNode(Level(0)));
    EXPECT_EQ(level->GetImageIDs(), std::vector<TGUID>{a});
    EXPECT_TRUE(Manager->Updated.empty());
    // A null renderer is refused with false as well.
    EXPECT_FALSE(Frame.SaveToNode(nullptr));
}

TEST_F(FrameNodeTest, TheNodesModelIsSelectedWhenListed) {
    const std::vector<IQZThumbnailDataPtr> thumbnails{std::make_shared<FakeThumbnail>(mstBuilding, "house"),
                                                      std::make_shared<FakeThumbnail>(mstBuilding, "tower")};
    Frame.SetThumbnailSource([&](TQZMapMeshType) { return thumbnails; });
    // The second model is used, because the first is selected by default and would not show that
    // the node's own model was looked up.
    Building->SetMeshID(thumbnails[1]->GetID());
    Frame.Init(View, mstBuilding);
    Frame.LoadFromNode(Renderer);
    EXPECT_EQ(Frame.ModelsListBox->currentRow(), 1);
    EXPECT_EQ(Frame.GetNodeName(), "Tower");

    // A model no longer listed leaves the first one selected, and saving gives the node that one.
    Building->SetMeshID(CreateNewGUID());
    // Init fills the list again and selects its first row, and LoadFromNode then finds no row for
    // the unknown ID and leaves that selection.
    Frame.Init(View, mstBuilding);
    Frame.LoadFromNode(Renderer);
    EXPECT_EQ(Frame.ModelsListBox->currentRow(), 0);
    ASSERT_TRUE(Frame.SaveToNode(Renderer));
    // Saving writes the selected row, so a node whose model is no longer listed gets the first one
    // even if the user did not touch the list.
    EXPECT_EQ(Building->GetMeshID(), thumbnails[0]->GetID());
}

} // namespace

} // namespace QZAddMapNodeBaseFrame_test
