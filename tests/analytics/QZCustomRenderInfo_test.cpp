// The debug frame drawing: reading the command text and the pictures, the pixels of each command kind and of
// the drawing order (boxes before texts, batched lines last, filled polygons over their layer), the fonts a
// layer makes, the OSD label, the pane's switches and menu, and a test-server frame drawn by a pane.
#include "analytics/QZCustomRenderInfo.h"

#include <cstring>
#include <optional>

#include "analytics/QZPaneDetectors.h"
#include "supportlib/qzimage.h"
#include "testserver/QZTestFrameInfo.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "video/core/QZVideoFrame.h"

namespace QZCustomRenderInfo_test {
namespace {

using TCommands = std::vector<std::pair<std::string, std::string>>;

// A record {"Class": "FrameInfo", "Data": {"OSD", "Layers"}}.
IQZDataPtr FrameInfoRecord(std::initializer_list<std::pair<const char*, const char*>> layers,
                           std::initializer_list<std::pair<const char*, const char*>> osd = {}) {
    // Maps layer names to command texts and OSD names to values. "OSD" and "Layers" are always
    // present, while "Pictures" is left out and added by the test that needs it.
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "FrameInfo");
    IQZDataPtr data = record->SetNewQZData("Data");
    IQZDataPtr osdTree = data->SetNewQZData("OSD");
    for (auto [name, text] : osd)
        osdTree->SetString(name, text);
    IQZDataPtr layerTree = data->SetNewQZData("Layers");
    for (auto [name, text] : layers)
        layerTree->SetString(name, text);
    return record;
}

IQZMemPtr Picture() {
    // A white 4 x 4 picture. Each byte of a row is set to 0xFF, padding included, so the order of
    // the colour channels makes no difference.
    IQZImagePtr image = CreateQZImageBySizeInPixels(kcr::kPixelFormatRGB, 4, 4);
    for (int32_t y = 0; y < 4; ++y)
        std::memset(image->GetPtrOfPixelRow(y), 0xFF, size_t(image->GetScanlineSize()));
    return image->SaveToQZMem();
}

TEST(CustomRenderLayerTest, CommandTextIsSplitAsTheCameraWritesIt) {
    struct Row {
        const char* text;
        TCommands commands;
        int32_t lines;
    } rows[] = {
        // LF alone separates nothing: it is removed, so the commands work.
        {"frame_size_x 704;\ncircle 1 2", {{"frame_size_x", "704"}, {"circle", "1 2"}}, 0},
        // CR stays: at the front of the next name, which is then unknown.
        {"frame_size_x 704;\r\ncircle 1 2", {{"frame_size_x", "704"}, {"\rcircle", "1 2"}}, 0},
        // Empty parts skipped, leading blanks removed, the same command any number of times.
        {"  line 1  2;;line 3;", {{"line", "1  2"}, {"line", "3"}}, 2},
        // Without a blank the name loses its last character.
        {"frame_size_x;line", {{"frame_size_", ""}, {"lin", ""}}, 0},
        // A separator in the first position does not split.
        {";str a", {{";str", "a"}}, 0},
        {"", {}, 0},
    };
    for (const Row& row : rows) {
        // The layer is built without pictures and without a device, since splitting the text needs
        // neither.
        TQZCustomRenderLayer layer("L", nullptr, row.text);
        EXPECT_EQ(layer.Commands, row.commands) << row.text;
        // LineCount counts the commands named exactly "line": two in the third row, none in the
        // fourth, where the name has shrunk to "lin".
        EXPECT_EQ(layer.LineCount, row.lines) << row.text;
        // Parsing does not evaluate "frame_size_x", so even the rows that contain it leave both
        // sizes at -1. They are worked out when the layer is drawn.
        EXPECT_EQ(layer.FrameSizeX, -1);
        EXPECT_EQ(layer.FrameSizeY, -1);
    }
}

TEST(CustomRenderLayerTest, CompressedPicturesTakeNoPlaceAndMissingOnesStayEmpty) {
    IQZDataPtr pictures = CreateQZData();
    IQZDataPtr record;
    pictures->AddNewQZData(record);
    record->SetBoolean("Compressed", true);
    record->SetRawData("ImageData", Picture());
    // The variable now points to a second child; the first one stays in the list with its picture.
    pictures->AddNewQZData(record); // no "ImageData"
    pictures->AddNewQZData(record);
    record->SetRawData("ImageData", Picture());
    TQZCustomRenderLayer layer("L", pictures, "");
    // Three entries give two places: the compressed one is dropped, the empty one keeps a null
    // picture and the last one follows at index 1. A "pic" index therefore counts without the
    // compressed entries.
    ASSERT_EQ(layer.Pictures.size(), 2u);
    EXPECT_FALSE(layer.Pictures[0]);
    ASSERT_TRUE(layer.Pictures[1]);
    EXPECT_EQ(layer.Pictures[1]->GetDxInPixels(), 4);
}

TEST(CustomRenderSettingsTest, RoundTripAndLoadingClearsFirst) {
    TQZCustomRenderDisplayDetectorSettings settings;
    settings.RenderTexts = false;
    settings.OSDs.Add("Fps", 1);
    // "B" is added before "A" so that a list sorted by name would be noticed.
    settings.Layers.Add("B", 0);
    settings.Layers.Add("A", 1);
    IQZDataPtr saved = settings.SaveToQZData();
    EXPECT_FALSE(saved->GetBoolean("RenderTexts", true));
    EXPECT_EQ(saved->GetQZData("Layers")->GetName(0), "B");

    TQZCustomRenderDisplayDetectorSettings loaded;
    // An entry the saved data does not have. If loading merged instead of clearing, the count
    // below would be 3.
    loaded.Layers.Add("Stale", 1);
    loaded.LoadFromQZData(saved);
    EXPECT_FALSE(loaded.RenderTexts);
    ASSERT_EQ(loaded.Layers.GetCount(), 2);
    EXPECT_EQ(loaded.Layers.GetKey(0), "B");
    EXPECT_EQ(loaded.Layers.GetValue(1), 1);
    EXPECT_EQ(loaded.OSDs.GetValueByKey("Fps"), 1);

    // Loading an empty record is a full reset: names are dropped and RenderTexts returns to true,
    // although it was false just before.
    loaded.LoadFromQZData(CreateQZData());
    EXPECT_TRUE(loaded.RenderTexts) << "read with default true";
    EXPECT_EQ(loaded.Layers.GetCount(), 0);
}

// ---- drawing ----

constexpr uint32_t kBackground = 0xFF404040;

// Opens a 200 x 150 device for each test and offers helpers to build an info, draw it on a known
// background and inspect the result. Most tests use a frame 100 units wide, so one unit is 2
// pixels.
class CustomRenderDrawTest : public ::testing::Test {
  protected:
    // Declared first and so destroyed last, after the device and the installs.
    std::optional<TQZScopedDataFolder> m_scopedDataFolder;
    void SetUp() override {
        REQUIRE_GL_APP();
        // Emptied before the kinds are installed, as the installation fills the lists again.
        DoneMotionInfoClassLists();
        m_installs.Add(InstallDetectorKinds());
        m_installs.Keep(DirectXFunctions);
        DirectXFunctions = AllDirectXFunctions;
        // The data folder is set before the device opens, so that Open already sees it.
        m_scopedDataFolder.emplace(::testing::TempDir() + "/no-branding");
        ASSERT_TRUE(dx.Open("frameinfo", 200, 150));
        gl = dx->GetDevice();
        dx->Clear(kBackground);
    }
    void TearDown() override {
        // The device is closed while the kinds are still registered; the lists are emptied after
        // it.
        dx.reset();
        DoneMotionInfoClassLists();
    }
    // Null when the record made no info of this class.
    static std::shared_ptr<TQZCustomRenderInfo> Info(const IQZDataPtr& record) {
        IQZMotionInfoPtr info;
        CreateMotionInfo(record, nullptr, info);
        return std::dynamic_pointer_cast<TQZCustomRenderInfo>(info);
    }
    // The whole 200 x 150 back buffer showing a picture of the given source size.
    static TQZRenderData RenderData(float sourceWidth = 200, float sourceHeight = 150) {
        QPointF size(sourceWidth, sourceHeight);
        return CreateRenderDataWithZoom(TQZFloatRect::Create(0, 0, 200, 150),
                                        TQZFloatRect::Create(0, 0, 1, 1), false, &size);
    }
    QImage Draw(const std::shared_ptr<TQZCustomRenderInfo>& info,
                const TQZRenderData& renderData = RenderData()) {
        // Cleared on each call, so a test can draw several times and compare the images without
        // leftovers of the draw before.
        dx->Clear(kBackground);
        info->Render(dx.get(), renderData);
        return gl->ReadSurface(dx->BackBuffer);
    }
    // Pixels in the rectangle whose RGB is near rgb.
    static int CountNear(const QImage& image, QRect rect, uint32_t rgb, int tolerance = 24) {
        int count = 0;
        // QRect's bottom and right are the last row and column inside it, so both loops include
        // them: QRect(0, 0, 200, 150) covers 30000 pixels.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                uint32_t c = image.pixel(x, y);
                bool near = true;
                // Each channel must be within the tolerance by itself and alpha is ignored. A
                // tolerance of 0 asks for the exact colour.
                for (int shift : {16, 8, 0})
                    near =
                        near && std::abs(int((c >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) <= tolerance;
                // Adds 1 for a match and 0 otherwise.
                count += near;
            }
        return count;
    }
    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    TQZTestInstalls m_installs;
};

TEST_F(CustomRenderDrawTest, FrameUnitsMapOntoThePicture) {
    // A 704 x 576 picture shown at double size: radius 10 becomes 20 pixels around the middle.
    ASSERT_TRUE(dx.Open("large", 1408, 1152));
    // Opening again replaces the device made in SetUp, so the borrowed pointer has to be fetched
    // anew.
    gl = dx->GetDevice();
    // The numbers after the colour are radius, x and y. Doubled, the centre (352, 288) lands on
    // pixel (704, 576).
    auto info = Info(FrameInfoRecord({{"L", "frame_size_x 704;circlef 255 0 0 255 10 352 288"}}));
    QPointF size(704, 576);
    QImage image = Draw(info, CreateRenderDataWithZoom(TQZFloatRect::Create(0, 0, 1408, 1152),
                                                       TQZFloatRect::Create(0, 0, 1, 1), false, &size));
    EXPECT_TRUE(PixelIs(image, 704, 576, 0xFF0000, 8));
    // Probes at 18 pixels lie inside the radius of 20 and those at 23 outside it, in both
    // directions, so a wrong scale on either axis fails.
    EXPECT_TRUE(PixelIs(image, 704 + 18, 576, 0xFF0000, 8));
    EXPECT_TRUE(PixelIs(image, 704, 576 - 18, 0xFF0000, 8));
    EXPECT_TRUE(PixelIs(image, 704 + 23, 576, 0x404040, 8));
    EXPECT_TRUE(PixelIs(image, 704, 576 + 23, 0x404040, 8));
    // The height follows from the width and the shape of the source: 704 * 576 / 704 = 576.
    EXPECT_EQ(info->GetInfoData().GetLayer(0)->FrameSizeY, 576);
}

TEST_F(CustomRenderDrawTest, NothingWithoutAUsableFrameSize) {
    const char* texts[] = {
        // A drawing command first ends the layer: batched lines and filled polygons too.
        "line 255 0 0 255 1 0 0 100 75;polyf 255 0 0 255 3 0 0 100 0 0 75;frame_size_x 100;circlef 255 0 0 255 50 50 37",
        "frame_size_x 0;circlef 255 0 0 255 50 50 37",
        "frame_size_x;circlef 255 0 0 255 50 50 37", // "frame_size_" is unknown: still no frame
        "frame_size_x abc;circlef 255 0 0 255 50 50 37",
    };
    for (const char* text : texts) {
        QImage image = Draw(Info(FrameInfoRecord({{"L", text}})));
        // With tolerance 0 all 30000 pixels must still have the background colour, so even a faint
        // trace fails.
        EXPECT_EQ(CountNear(image, QRect(0, 0, 200, 150), 0x404040, 0), 200 * 150) << text;
    }
    // A source height of 0 makes the frame height 0: nothing either; an unknown size is 4:3.
    auto info = Info(FrameInfoRecord({{"L", "frame_size_x 100;circlef 255 0 0 255 10 50 37"}}));
    EXPECT_EQ(CountNear(Draw(info, RenderData(200, 0)), QRect(0, 0, 200, 150), 0x404040, 0), 200 * 150);
    // With an unknown size the frame height is 100 * 3 / 4 = 75, and the centre (50, 37) falls on
    // pixel (100, 74).
    EXPECT_TRUE(PixelIs(Draw(info, RenderData(0, 0)), 100, 74, 0xFF0000, 8));
    // Reads what the draw just above left in the layer; the draw before it used a source height of
    // 0.
    EXPECT_EQ(info->GetInfoData().GetLayer(0)->FrameSizeY, 75);
}

TEST_F(CustomRenderDrawTest, OnePixelLinesLastWithoutAlphaThickLinesInPlaceWithAlpha) {
    // The batched line says alpha 0 and comes first, the band alpha 128 after it.
    auto info = Info(FrameInfoRecord(
        {{"L", "frame_size_x 100;line 255 0 0 0 1 0 0 100 75;line 0 255 0 128 3 0 0 100 75"}}));
    QImage image = Draw(info);
    // On the segment: the red line over the band, opaque although its alpha is 0.
    EXPECT_TRUE(PixelIs(image, 100, 75, 0xFF0000, 24));
    // Beside it, inside the band (2 pixels each side): green at half strength over the background.
    EXPECT_TRUE(PixelIs(image, 101, 74, 0x209F20, 24));
    EXPECT_TRUE(PixelIs(image, 104, 70, 0x404040, 0)) << "outside the band";
}

TEST_F(CustomRenderDrawTest, FilledPolygonsLieOverTheirLayer) {
    // In pixels the square spans 20 to 80 and the disc has its centre at (50, 50) and radius 40,
    // so the disc reaches past the square on each side.
    auto info = Info(FrameInfoRecord(
        {{"L", "frame_size_x 100;polyf 0 0 255 255 4 10 10 40 10 40 40 10 40;circlef 255 0 0 255 20 25 25;"
               "poly 255 255 0 255 9 60 10 90 10 90 40"}}));
    QImage image = Draw(info);
    EXPECT_TRUE(PixelIs(image, 50, 50, 0x0000FF, 40)) << "the polygon over the disc drawn after it";
    // Row 86 is 36 pixels below the disc's centre, still within its radius of 40, but under the
    // square's lower edge at 80.
    EXPECT_TRUE(PixelIs(image, 50, 86, 0xFF0000, 8)) << "the disc outside the polygon";
    // "poly" asked for 9 points but holds 3: the triangle's outline from its pairs.
    EXPECT_TRUE(PixelIs(image, 150, 20, 0xFFFF00, 8));
}

TEST_F(CustomRenderDrawTest, PicturesAreFramedAndBadIndexesDrawNothing) {
    // The last four numbers of "pic" are the corners, so picture 0 fills pixels 20 to 80. The
    // other three commands name an empty entry, an index past the end and a negative index.
    IQZDataPtr record = FrameInfoRecord(
        {{"L", "frame_size_x 100;pic 0 255 10 10 40 40;pic 1 255 60 10 90 40;pic 2 255 10 45 40 70;pic -1"}});
    // The pictures are stored under the name of their layer, here "L".
    IQZDataPtr pictures = record->GetQZData("Data")->SetNewQZData("Pictures")->SetNewQZData("L");
    IQZDataPtr entry;
    pictures->AddNewQZData(entry);
    entry->SetRawData("ImageData", Picture());
    pictures->AddNewQZData(entry); // index 1: no picture
    // Textures in use are the total less the free ones, because the total also counts the free
    // places. Taken before the draw as the value to return to.
    const int textures = int(QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size());
    QImage image = Draw(Info(record));
    EXPECT_TRUE(PixelIs(image, 50, 50, 0xFFFFFF, 16)) << "the picture inside";
    // The corner pixel at (20, 20) belongs to the grey frame and not to the white picture.
    EXPECT_TRUE(PixelIs(image, 20, 20, 0x808080, 4)) << "its frame";
    EXPECT_TRUE(PixelIs(image, 150, 50, 0x404040, 0)) << "index 1 names an entry without picture";
    EXPECT_TRUE(PixelIs(image, 50, 110, 0x404040, 0)) << "index 2 is beyond the list";
    EXPECT_EQ(int(QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size()), textures)
        << "the picture's texture lives only for the draw";
}

TEST_F(CustomRenderDrawTest, BoxesBeforeTextsAndTheTextSwitch) {
    // Both texts start at the same place: the second box would cover the first text if it were drawn after.
    auto info =
        Info(FrameInfoRecord({{"A", "frame_size_x 200;str 255 255 255 255 0 0 0 255 10 60 16 Hello World"},
                              {"B", "frame_size_x 200;str 255 0 0 255 0 0 255 255 10 60 16 ...."}},
                             {{"Fps", "25"}}));
    QImage image = Draw(info);
    const QRect textArea(10, 60, 80, 16);
    // White can survive only if the boxes of all layers come before the texts. Drawn layer by
    // layer, the blue box of B would cover the text of A.
    EXPECT_GT(CountNear(image, textArea, 0xFFFFFF, 40), 10) << "the white text over the blue box";
    EXPECT_GT(CountNear(image, textArea, 0x0000FF, 8), 10) << "the blue box";
    // Name and value each take a line of their own, ended by CR and LF.
    EXPECT_EQ(info->OSDText(), "Fps:\r\n25\r\n");
    // Counts the background pixels left in the 8 x 8 corner. Fewer than 64 means the label covers
    // part of it, and the same number after switching the texts off shows that it did not change.
    const int osdPixels = CountNear(image, QRect(0, 0, 8, 8), 0x404040, 0);

    info->SetRenderTexts(false);
    QImage plain = Draw(info);
    EXPECT_EQ(CountNear(plain, textArea, 0x0000FF, 8), 0) << "no boxes";
    EXPECT_EQ(CountNear(plain, textArea, 0xFFFFFF, 40), 0) << "no texts";
    EXPECT_EQ(CountNear(plain, QRect(0, 0, 8, 8), 0x404040, 0), osdPixels) << "the OSD label stays";
    EXPECT_LT(osdPixels, 64) << "the label's box at the top left";
}

TEST_F(CustomRenderDrawTest, FontsAreMadeOncePerHeightClampedAndReleasedWithTheLayer) {
    // Four strings, three fonts: height 12 is used twice, 99999 is limited to the maximum and 0 is
    // raised to the minimum.
    auto info = Info(FrameInfoRecord({{"L", "frame_size_x 200;str 255 255 255 255 0 0 0 255 1 1 12 a;"
                                            "str 255 255 255 255 0 0 0 255 1 30 12 b;"
                                            "str 255 255 255 255 0 0 0 255 1 60 99999 c;"
                                            "str 255 255 255 255 0 0 0 255 1 90 0 d"}}));
    Draw(info);
    TQZCustomRenderLayer* layer = info->GetInfoData().GetLayer(0);
    // A copy, because the layer and its map are destroyed with the info below while the ids are
    // still needed. The pointer to the layer must not be used after that either.
    std::map<int32_t, int> fonts = layer->Fonts;
    ASSERT_EQ(fonts.size(), 3u);
    EXPECT_TRUE(fonts.contains(12));
    EXPECT_TRUE(fonts.contains(kCustomRenderMaxFontHeight));
    EXPECT_TRUE(fonts.contains(kCustomRenderMinFontHeight));
    Draw(info);
    EXPECT_EQ(layer->Fonts, fonts) << "a second draw makes no font";
    // This was the last owner of the info, so its layer goes too and has to give its fonts back.
    info.reset();
    for (auto [height, id] : fonts) {
        // The place in the resource list can still be found by its id; the font inside it is what
        // must be gone.
        TQZDirectXFont* font = QZDirectXResources->GetFont(id);
        ASSERT_TRUE(font);
        EXPECT_FALSE(font->Font) << "released with the layer: height " << height;
    }
}

TEST_F(CustomRenderDrawTest, ShortCommandsTakeDefaultsAndTheOtherLayersGoOn) {
    // Layer A leaves out most arguments, and its "polyf" announces 5 points with one number left
    // to read. Neither may throw or keep layer B from being drawn.
    auto info = Info(
        FrameInfoRecord({{"A", "frame_size_x 100;circlef 255;line;str;poly;polyf 1 2 3 4 5 6;pic;circle"},
                         {"B", "frame_size_x 100;circlef 0 255 0 255 10 50 37"}}));
    QImage image = Draw(info);
    EXPECT_TRUE(PixelIs(image, 100, 74, 0x00FF00, 8));
}

// ---- the pane ----

TEST_F(CustomRenderDrawTest, NewNamesAreHiddenUntilShownAndTheMenuSwitches) {
    auto info =
        Info(FrameInfoRecord({{"Disc", "frame_size_x 100;circlef 255 0 0 255 10 50 37"}}, {{"Fps", "25"}}));
    // Created by hand for the fixed detector id, with the settings made separately below, so the
    // test decides which settings each Render receives.
    auto detector = CreateDisplayDetector(FrameInfoDetectorID, info, 0, dx.get());
    ASSERT_TRUE(dynamic_cast<TQZCustomRenderDisplayDetector*>(detector.get()));
    EXPECT_TRUE(static_cast<TQZCustomRenderDisplayDetector*>(detector.get())->HasMenuItems());
    auto base = CreateDisplayDetectorSettingsClass("FrameInfo");
    auto* settings = dynamic_cast<TQZCustomRenderDisplayDetectorSettings*>(base.get());
    ASSERT_TRUE(settings);

    dx->Clear(kBackground);
    // Rendering also collects names: "Disc" and "Fps" are unknown to the fresh settings, so they
    // are entered with 0, and 0 means hidden.
    detector->Render(RenderData(), settings);
    EXPECT_TRUE(PixelIs(gl->ReadSurface(dx->BackBuffer), 100, 74, 0x404040, 0));
    EXPECT_EQ(settings->Layers.GetValueByKey("Disc"), 0);
    EXPECT_EQ(settings->Layers.GetCount(), 1);
    EXPECT_EQ(settings->OSDs.GetCount(), 1);
    // The OSD text contains only shown names, so it is empty although the record has a value for
    // "Fps".
    EXPECT_EQ(info->OSDText(), "");

    // The menu: the dialog stand-in checks every entry.
    std::vector<std::string> captions;
    // Replaces the modal dialog, which would wait for a user. It sets each name to 1 and returns
    // true, as closing with "Ok" does. It can only switch names already collected, so a Render has
    // to come first.
    static_cast<TQZCustomRenderDisplayDetector*>(detector.get())->SelectNames =
        [&](const std::string& caption, TQZStringIntegerList& list) {
            captions.push_back(caption);
            for (int32_t i = 0; i < list.GetCount(); ++i)
                list.SetValue(i, 1);
            return true;
        };
    IQZPopUpItemPtr item = CreateQZPopUpItem("Debug Frame Data", 7, true, nullptr, nullptr);
    detector->AddMenuItems(item, settings, [](const IQZPopUpItemPtr&) {});
    // "Enabled", "Layers", "OSDs" and the text switch.
    ASSERT_EQ(item->ChildCount(), 4);
    EXPECT_EQ(item->Child(0)->GetCaption(), "Enabled");
    item->FindChild("Layers")->Click();
    item->FindChild("OSDs")->Click();
    EXPECT_EQ(captions, (std::vector<std::string>{"Layers", "OSDs"}));
    // The same detector, info and settings as before; only the menu clicks differ, so the disc
    // appears because of them.
    dx->Clear(kBackground);
    detector->Render(RenderData(), settings);
    EXPECT_TRUE(PixelIs(gl->ReadSurface(dx->BackBuffer), 100, 74, 0xFF0000, 8));
    EXPECT_EQ(info->OSDText(), "Fps:\r\n25\r\n");

    // The caption is the opposite of the setting: the item is checked when RenderTexts is false.
    // Clicking twice must return both to where they began.
    IQZPopUpItemPtr texts = item->FindChild("Disable rendering texts");
    EXPECT_FALSE(texts->GetChecked());
    texts->Click();
    EXPECT_FALSE(settings->RenderTexts);
    EXPECT_TRUE(texts->GetChecked()) << "checked while texts are off";
    texts->Click();
    EXPECT_TRUE(settings->RenderTexts);
}

TEST_F(CustomRenderDrawTest, APaneDrawsTheDebugFrameDataOfATestServerFrame) {
    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    // The debug data travels inside the frame's record, so this test covers reading the frame,
    // updating the pane and drawing together.
    record->SetQZData("MotionInfos", TestFrameMotionInfos(1));
    TGUID site, camera;
    IQZVideoFramePtr frame = ReadVideoFrameFromStream(record, site, camera, nullptr, 0, 0, 0);

    ASSERT_TRUE(dx.Open("pane", 704, 576));
    gl = dx->GetDevice();
    TQZPaneDetectors pane(dx.get());
    IQZDataPtr stored = CreateQZData();
    // Both layers are stored as shown beforehand. Without this they would be new names and stay
    // hidden in the first draw. "Fps" is left out on purpose for the check at the end.
    IQZDataPtr layers = stored->SetNewQZData("Layers");
    layers->SetInteger("Shapes", 1);
    layers->SetInteger("Pictures", 1);
    // Switched on before the frame arrives, with the stored settings, and the detector is expected
    // in the pane after the update.
    pane.SwitchOn(FrameInfoDetectorID, "FrameInfo", stored);
    pane.UpdateFromFrame(frame, 0);
    ASSERT_TRUE(pane.Find(FrameInfoDetectorID));
    dx->Clear(kBackground);
    // The source has the size of the window, so the picture is shown at scale 1.
    QPointF size(704, 576);
    pane.Render(TQZFloatRect::Create(0, 0, 704, 576), TQZFloatRect::Create(0, 0, 1, 1), false, &size);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    // Saved before the checks, so the picture is there to look at when one of them fails.
    SaveTestPicture(image, "pane");
    EXPECT_TRUE(PixelIs(image, 352, 288, 0xFF0000, 8)) << "the disc";
    EXPECT_TRUE(PixelIs(image, 150, 150, 0x00FF00, 40)) << "the filled square";
    EXPECT_TRUE(PixelIs(image, 500, 100, 0x0000FF, 8)) << "the one-pixel line";
    EXPECT_TRUE(PixelIs(image, 550, 475, 0xFFFFFF, 16)) << "picture 1";
    EXPECT_TRUE(PixelIs(image, 550, 75, 0x404040, 0)) << "picture 0 has no image";
    auto* settings =
        dynamic_cast<TQZCustomRenderDisplayDetectorSettings*>(pane.GetSettings(FrameInfoDetectorID));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->OSDs.GetValueByKey("Fps"), 0) << "seen first here: hidden";
}

} // namespace

} // namespace QZCustomRenderInfo_test
