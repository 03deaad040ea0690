// The add-node base frame offscreen: pictures added, replaced and removed from real picture files, their
// calibration column and what is applied to the images, and the model list of a category. The frame is also
// written as a PNG beside the test program.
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
#include <stdexcept>

#include "foundation/QZGuid.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace {

class FakeThumbnail : public IQZThumbnailData {
  public:
    FakeThumbnail(TQZMapMeshType category, std::string name) : m_category(category), m_name(std::move(name)) {
        CreateNewGUID(m_id);
    }
    bool GetIsPTZ() const override { return false; }
    TQZMapHash GetHash() const override { return {}; }
    TGUID GetID() const override { return m_id; }
    TQZMapMeshType GetCategory() const override { return m_category; }
    TJPEGImagePtr GetThumbnail() const override { return nullptr; }
    std::string GetDisplayName() const override { return m_name; }
    IQZDataPtr GetData() const override { return nullptr; }
    void SetData(const IQZDataPtr&) override {}

  private:
    TGUID m_id{};
    TQZMapMeshType m_category;
    std::string m_name;
};

class AddMapNodeBaseFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // A wide picture, red on the left and blue on the right, and a small green one.
        QImage wide(800, 200, QImage::Format_RGB32);
        wide.fill(Qt::red);
        for (int y = 0; y < 200; ++y)
            for (int x = 400; x < 800; ++x)
                wide.setPixel(x, y, qRgb(0, 0, 255));
        m_wide = m_dir.filePath("wide.jpg").toStdString();
        ASSERT_TRUE(wide.save(QString::fromStdString(m_wide), "JPG", 95));
        QImage small(100, 100, QImage::Format_RGB32);
        small.fill(Qt::green);
        m_small = m_dir.filePath("small.bmp").toStdString();
        ASSERT_TRUE(small.save(QString::fromStdString(m_small), "BMP"));
        m_frame.SetOpenFileProc([this] {
            if (m_files.empty())
                return std::string();
            std::string file = m_files.front();
            m_files.pop_front();
            return file;
        });
        m_frame.resize(520, 560);
    }

    std::string RowText(int row, int column) const {
        return m_frame.FilesListView->topLevelItem(row)->text(column).toStdString();
    }

    QTemporaryDir m_dir;
    std::string m_wide, m_small;
    std::deque<std::string> m_files;
    TQZAddMapNodeBaseFrame m_frame;
};

TEST_F(AddMapNodeBaseFrameTest, PicturesAreAddedReplacedAndRemoved) {
    m_frame.Init(GUID_NULL, mstNone);
    EXPECT_FALSE(m_frame.RemoveImageButton->isEnabled());
    EXPECT_FALSE(m_frame.CalibrateImageButton->isEnabled());

    // No file chosen, and a file that does not exist: nothing is added.
    m_files = {"", m_dir.filePath("missing.jpg").toStdString()};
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
    const TQZImageItem& item = *m_frame.GetImages()[0];
    EXPECT_EQ(item.ID, GUID_NULL);
    EXPECT_FALSE(item.Replaced);
    // The preview is centred and fits with a 2-pixel margin: 316 wide, so 79 high.
    ASSERT_EQ(item.Preview.size(), QSize(320, 240));
    EXPECT_EQ(item.Preview.pixel(1, 120), qRgb(0, 0, 0));
    EXPECT_EQ(item.Preview.pixel(160, 60), qRgb(0, 0, 0));
    EXPECT_GT(qRed(item.Preview.pixel(60, 120)), 200);
    EXPECT_GT(qBlue(item.Preview.pixel(260, 120)), 200);

    m_frame.show();
    const QString png = QDir(QCoreApplication::applicationDirPath()).filePath("AddMapNodeBaseFrame.png");
    EXPECT_TRUE(m_frame.grab().save(png));

    // A calibrated, stored picture replaced: it keeps its ID and calibration and is marked for storing.
    TGUID storedID;
    CreateNewGUID(storedID);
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
    EXPECT_GT(qGreen(item.Preview.pixel(160, 120)), 200);

    MessageBoxScript boxes;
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

TEST_F(AddMapNodeBaseFrameTest, APictureThatCannotBeReadLeavesTheListUnchanged) {
    m_frame.Init(GUID_NULL, mstNone);
    m_frame.SetImageLoader([](const std::string&) -> IQZMapImagePtr { throw std::runtime_error("unreadable"); });
    m_files = {m_wide};
    EXPECT_THROW(m_frame.AddImageButtonClick(), std::runtime_error);
    EXPECT_EQ(m_frame.GetImageCount(), 0);
    EXPECT_EQ(m_frame.FilesListView->topLevelItemCount(), 0);
}

TEST_F(AddMapNodeBaseFrameTest, OnlyValidChangedCalibrationsAreApplied) {
    m_frame.Init(GUID_NULL, mstNone);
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
    TQZMapImageInfo notValid = valid;
    notValid.Valid = false;
    m_frame.SetCalibrations({valid, notValid});
    EXPECT_EQ(RowText(0, 1), "Yes");
    EXPECT_EQ(RowText(1, 1), "No");
    EXPECT_FALSE(m_frame.AllImagesSameCalibration());

    m_frame.ApplyCalibrations();
    const auto& images = m_frame.GetImages();
    EXPECT_TRUE(images[0]->Image->GetImageInfo().Valid);
    EXPECT_DOUBLE_EQ(images[0]->Image->GetImageInfo().PixelAspect, 25);
    EXPECT_FALSE(images[1]->Image->GetImageInfo().Valid);

    // A calibration without a positive distance is never applied as valid.
    TQZMapImageInfo noDistance = valid;
    noDistance.Distance = 0;
    m_frame.SetCalibrations({valid, noDistance});
    m_frame.ApplyCalibrations();
    EXPECT_FALSE(images[1]->Image->GetImageInfo().Valid);
}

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
                               if (storeFails)
                                   return false;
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
    m_files = {m_wide, m_small, m_wide, m_small};
    m_frame.AddImageButtonClick();
    m_frame.AddImageButtonClick();
    auto& items = const_cast<std::vector<std::unique_ptr<TQZImageItem>>&>(m_frame.GetImages());
    items[0]->ID = first;
    items[0]->Info.Valid = true;
    items[0]->Info.Distance = 3;
    items[1]->ID = second;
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
    EXPECT_EQ(calls, (std::vector<std::string>{"delete " + GUIDToName(second), "store " + m_wide,
                                               "delete " + GUIDToName(first), "store " + m_small}));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].ID, newIDs[0]);
    EXPECT_TRUE(images[0].Info.Valid) << "a replaced picture keeps its calibration";
    EXPECT_DOUBLE_EQ(images[0].Info.Distance, 3);
    EXPECT_EQ(images[1].ID, newIDs[1]);

    // Saved again: nothing changed, nothing is sent.
    calls.clear();
    images = m_frame.SaveImages({newIDs[0], newIDs[1]}, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(calls.empty());

    // A failed store keeps the IDs collected so far.
    m_files = {m_wide};
    m_frame.AddImageButtonClick();
    storeFails = true;
    images = m_frame.SaveImages({newIDs[0], newIDs[1]}, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(images.size(), 2u);
}

class CameraFrame : public TQZAddMapNodeBaseFrame {
  public:
    bool IsModelAllowed(const IQZThumbnailDataPtr& thumbnail) override {
        return thumbnail->GetDisplayName() != "refused";
    }
};

TEST(AddMapNodeBaseFrameModels, TheCategorysAllowedThumbnailsAreListedFirstSelected) {
    const std::vector<IQZThumbnailDataPtr> thumbnails{
        std::make_shared<FakeThumbnail>(mstBuilding, "house"), std::make_shared<FakeThumbnail>(mstCamera, "dome"),
        std::make_shared<FakeThumbnail>(mstCamera, "refused"), std::make_shared<FakeThumbnail>(mstCamera, "box")};
    std::vector<TQZMapMeshType> asked;
    CameraFrame frame;
    frame.SetThumbnailSource([&](TQZMapMeshType category) {
        asked.push_back(category);
        return thumbnails;
    });

    frame.Init(GUID_NULL, mstNone);
    EXPECT_FALSE(frame.PageControl->isTabVisible(frame.PageControl->indexOf(frame.ModelTab)));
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
    EXPECT_EQ(frame.ModelsListBox->count(), 0);
}

} // namespace
