// The block motion kind: the grid, its texture and overlay pixels for both destination factors, and the
// conversion of its stored configuration into mask images.
#include "analytics/QZBlockMotionInfo.h"

#include <optional>

#include "analytics/QZMotionDetectorCommon.h"
#include "foundation/QZBaseException.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "video/core/QZVideoFrame.h"

namespace QZBlockMotionInfo_test {
using namespace qzgl;

namespace {

// A record {"Class": "AlarmDetectorMotion", "Data": {"Image": grid}}, one byte per block.
IQZDataPtr GridRecord(int width, int height, std::initializer_list<std::pair<int, int>> moving) {
    // Builds the stored form of one motion info. The pairs are (column, row) and must lie inside
    // the grid, because they are written through row pointers without a range check.
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorMotion");
    IQZDataPtr data = record->SetNewQZData("Data");
    // A negative width leaves "Data" present but without an "Image", which is how the tests ask
    // for an info that has no grid.
    if (width < 0) return record;
    IQZImagePtr grid = CreateQZImageBySizeInPixels(1, width, height);
    // The rows are cleared one by one for exactly width bytes, so a quiet block is 0 whatever the
    // new image held.
    for (int y = 0; y < height; ++y)
        std::fill_n(grid->GetPtrOfPixelRow(y), width, uint8_t(0));
    // 200 stands for a moving block; the other blocks keep the 0 from the loop above.
    for (auto [x, y] : moving)
        grid->GetPtrOfPixelRow(y)[x] = 200;
    // The grid is serialized after the cells are written, since later writes to it would not reach
    // the record.
    data->SetRawData("Image", grid->SaveToQZMem());
    return record;
}

// Gives each test freshly registered detector kinds and puts the drawing globals under m_installs,
// so that a test may change them freely. The drawing tests below extend it with a device.
class BlockMotionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lists are emptied before InstallDetectorKinds fills them. The other order would
        // throw away the registrations the tests rely on.
        DoneMotionInfoClassLists();
        DoneMotionDetectorSettingsDataConvertProcs();
        m_installs.Add(InstallDetectorKinds());
        // Both globals are handed over before anything assigns them. DirectXFunctions changes just
        // below, and DestBlendFactor is set by the pixel test, which does not put it back itself.
        m_installs.Keep(DirectXFunctions);
        m_installs.Keep(DestBlendFactor);
        DirectXFunctions = AllDirectXFunctions;
    }
    void TearDown() override {
        DoneMotionInfoClassLists();
        DoneMotionDetectorSettingsDataConvertProcs();
    }
    // The cast gives null when the record produced no info or one of another kind, so callers
    // assert the result before using it.
    static std::shared_ptr<IQZBlockMotionInfo> Info(const IQZDataPtr& record) {
        IQZMotionInfoPtr info;
        CreateMotionInfo(record, nullptr, info);
        return std::dynamic_pointer_cast<IQZBlockMotionInfo>(info);
    }
    // Destroyed with the fixture, which is after TearDown has run.
    TQZTestInstalls m_installs;
};

TEST_F(BlockMotionTest, RegisteredAtStartUpWithItsConversion) {
    const TQZMotionInfoClass* infoClass = GetMotionInfoClass("AlarmDetectorMotion");
    ASSERT_TRUE(infoClass);
    EXPECT_EQ(GUIDToName(infoClass->InterfaceID), "{F44CD96D-E23D-4466-B651-F7634BE4C69B}");
    EXPECT_FALSE(infoClass->HasFigures);
    // One bit is taken out and the others stay set, so a false answer can only come from the
    // motion info switch.
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfDrawMotionInfos);
    EXPECT_FALSE(infoClass->GetCanRender()) << "asks \"Draw Motioninfos\"";
    EXPECT_EQ(GetMotionDetectorSettingsDataConvertProc("AlarmDetectorMotion"),
              ConvertBlockMotionDetectorSettingsData);

    // Takes the route of a real frame: the record goes in under an id, and the info found under
    // that id must be of the block motion class.
    IQZVideoFramePtr frame = CreateVideoFrame();
    TGUID id = CreateNewGUID();
    frame->AddMotionInfo(id, GridRecord(2, 2, {}));
    EXPECT_TRUE(std::dynamic_pointer_cast<IQZBlockMotionInfo>(frame->GetMotionInfos().GetInfoByID(id)));
}

TEST_F(BlockMotionTest, GridSizeAndMotionRatio) {
    // Three of 4 x 3 = 12 blocks move, so the ratio is 3 / 12 = 0.25. The moving blocks sit in
    // different rows and columns, so a mix-up of width and height would show.
    auto info = Info(GridRecord(4, 3, {{0, 0}, {3, 1}, {2, 2}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetGridWidth(), 4);
    EXPECT_EQ(info->GetGridHeight(), 3);
    EXPECT_FLOAT_EQ(info->GetMotionRatio(), 0.25f);
    EXPECT_TRUE(info->CanDisable());

    // Without a grid there are no blocks to divide by. The ratio must then be exactly 0, and a NaN
    // from 0 / 0 would fail the comparison.
    auto none = Info(GridRecord(-1, 0, {}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetGridWidth(), 0);
    EXPECT_EQ(none->GetGridHeight(), 0);
    EXPECT_EQ(none->GetMotionRatio(), 0.0f);
}

// ---- conversion ----

IQZDataPtr Area(std::initializer_list<std::pair<int, int>> points) {
    // Builds one polygon as a list of X/Y records, in the order of the points given.
    IQZDataPtr area = CreateQZData();
    for (auto [x, y] : points) {
        IQZDataPtr point;
        // AddNewQZData returns the new child through its argument, so the point already belongs to
        // the area when its fields are set.
        area->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    return area;
}

// Builds the input of the conversion with a single mask: Config, then InnerCFG, Data and Masks.
// Its values differ from the defaults checked below, so a value that was dropped and replaced by
// its default is noticed.
IQZDataPtr StoredConfig(int width, int height, bool withArea) {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr config = data->SetNewQZData("Config");
    config->SetInteger("ImageScaledown", 2);
    config->SetBoolean("ShutdownAtLowBrightness", true);
    IQZDataPtr inner = config->SetNewQZData("InnerCFG")->SetNewQZData("Data");
    inner->SetInteger("Width", width);
    inner->SetInteger("Height", height);
    IQZDataPtr mask;
    inner->SetNewQZData("Masks")->AddNewQZData(mask);
    mask->SetInteger("BlockDeltaThreshold", 7);
    mask->SetDouble("BlockPercentThreshold", 0.5);
    // "Areas" exists even when no area is added, so the test without an area covers an empty list
    // and not a missing one.
    IQZDataPtr areas = mask->SetNewQZData("Areas");
    // The left half of a 16-pixel-wide picture: virtual X 0..8192, Y 0..8192 (pixels 0..8 both ways).
    if (withArea) areas->AddQZData(Area({{0, 0}, {8192, 0}, {8192, 8192}, {0, 8192}}));
    return data;
}

TEST_F(BlockMotionTest, ConversionWithoutConfigTakesTheDefaults) {
    // Each read below passes a fallback that differs from the expected value, such as 0 where 3 is
    // expected. A value the conversion failed to write therefore fails the test.
    IQZDataPtr config = ConvertBlockMotionDetectorSettingsData(CreateQZData())->GetQZData("Config");
    EXPECT_EQ(config->GetInteger("ImageScaledown", 0), 3);
    EXPECT_FALSE(config->GetBoolean("ShutdownAtLowBrightness", true));
    IQZDataPtr inner = config->GetQZData("InnerCFG")->GetQZData("Data");
    EXPECT_EQ(inner->GetInteger("Width", -1), 0);
    EXPECT_EQ(inner->GetInteger("Height", -1), 0);
    EXPECT_EQ(inner->GetQZData("Masks")->GetCount(), 0);
}

TEST_F(BlockMotionTest, MasksBecomeImagesOfOnesInsideTheirAreas) {
    for (bool withArea : {false, true}) {
        IQZDataPtr converted = ConvertBlockMotionDetectorSettingsData(StoredConfig(16, 12, withArea));
        IQZDataPtr config = converted->GetQZData("Config");
        EXPECT_EQ(config->GetInteger("ImageScaledown", 0), 2);
        EXPECT_TRUE(config->GetBoolean("ShutdownAtLowBrightness", false));
        IQZDataPtr mask =
            config->GetQZData("InnerCFG")->GetQZData("Data")->GetQZData("Masks")->GetQZDatas().at(0);
        EXPECT_EQ(mask->GetInteger("BlockDeltaThreshold", 0), 7);
        EXPECT_DOUBLE_EQ(mask->GetDouble("BlockPercentThreshold", 0), 0.5);
        // The polygons do not survive the conversion: the image under "Mask" takes their place.
        EXPECT_FALSE(mask->Exists("Areas"));
        IQZImagePtr image = CreateQZImageFromQZMem(mask->GetRawData("Mask"));
        // Format and size are asserted and not just expected, because the reads below index single
        // bytes through the row pointers and would leave the image if it were smaller.
        ASSERT_EQ(image->GetPixelFormat(), 0);
        ASSERT_EQ(image->GetDxInPixels(), 16);
        ASSERT_EQ(image->GetDyInPixels(), 12);
        // A mask without areas covers the whole picture, so all 16 x 12 pixels must be 1.
        if (!withArea) {
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(image->GetPtrOfPixelRow(y)[x], 1) << x << "," << y;
        } else {
            // The area ends at x = 8, so column 2 is inside and column 12 outside. The probes keep
            // clear of the edges, where rounding could decide either way.
            EXPECT_EQ(image->GetPtrOfPixelRow(2)[2], 1) << "inside";
            EXPECT_EQ(image->GetPtrOfPixelRow(2)[12], 0) << "right of the area";
            EXPECT_EQ(image->GetPtrOfPixelRow(10)[2], 0) << "below the area";
        }
    }
    // Reaches the same conversion through the settings class found by name. In this form
    // "InnerCFG" lies directly under "Data", without the "Config" level of the direct result.
    auto settings = CreateMotionDetectorSettingsOfClass("AlarmDetectorMotion", StoredConfig(16, 12, true));
    EXPECT_TRUE(settings->SaveConvertedToQZData()->GetQZData("Data")->Exists("InnerCFG"));
}

TEST_F(BlockMotionTest, NegativeSizesAreRefused) {
    // One negative side is enough to be refused, and the second call has no area, so the refusal
    // does not depend on a polygon being drawn.
    EXPECT_THROW(ConvertBlockMotionDetectorSettingsData(StoredConfig(-16, 12, true)), EQZImageException);
    EXPECT_THROW(ConvertBlockMotionDetectorSettingsData(StoredConfig(16, -1, false)), EQZImageException);
}

// ---- texture and pixels ----

class BlockMotionDrawTest : public BlockMotionTest {
  protected:
    // The base set-up comes first, so the kinds and drawing switches are in place before the
    // device opens.
    void SetUp() override {
        BlockMotionTest::SetUp();
        REQUIRE_GL_APP();
        // With 80 x 40 pixels a grid of 2 x 1 blocks gives squares of 40 pixels, which puts the
        // block centres at x = 20 and x = 60.
        ASSERT_TRUE(dx.Open("motion", 80, 40, {.NoBranding = true}));
        gl = dx->GetDevice();
    }
    void TearDown() override {
        // The device goes before the base class empties the lists, the reverse of the set-up
        // order.
        dx.reset();
        BlockMotionTest::TearDown();
    }
    TQZTestDevice dx;
    // Borrowed from dx and not owned; it must not be used after dx is reset.
    TQZGLDevice* gl = nullptr;
};

TEST_F(BlockMotionDrawTest, NoTextureWhileDrawingMotionInfosIsOff) {
    IQZMotionInfoPtr info;
    CreateMotionInfo(GridRecord(2, 1, {{0, 0}}), nullptr, info);
    // Switched off before the detector is created, because the test expects it to come up without
    // a texture at all.
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfDrawMotionInfos);
    auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
    auto* motion = dynamic_cast<TQZBlockMotionDisplayDetector*>(detector.get());
    ASSERT_TRUE(motion);
    EXPECT_EQ(motion->TextureRes, -1);
    // Comparing the primitive counter around Render shows that nothing was submitted, which
    // unchanged pixels alone would not prove.
    uint64_t drawn = gl->DrawnPrimitives();
    motion->Render(CreateRenderData(TQZFloatRect::Create(0, 0, 80, 40), false), nullptr);
    EXPECT_EQ(gl->DrawnPrimitives(), drawn);
}

TEST_F(BlockMotionDrawTest, FillTextureStaysInsideGridAndTexture) {
    // The grid of 4 x 3 is larger than the 2 x 2 texture below. The moving block at (3, 2) has no
    // texel there, so the fill has to stop at the smaller of the two sizes.
    auto info = Info(GridRecord(4, 3, {{0, 0}, {3, 2}}));
    int id = -1;
    ASSERT_EQ(QZDirectXResources->CreateTexture(dx.get(), 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id),
              D3D_OK);
    TQZGLTexture* small = QZDirectXResources->GetTexture(id)->Texture.get();
    info->FillTexture(small, kBlockMotionColor);
    TQZLockedRect locked;
    ASSERT_EQ(small->LockRect(0, locked), D3D_OK);
    // Only texels 0 and 1 of the first row are read, so the row pitch does not matter. Block (0,
    // 0) moves and takes the colour, block (1, 0) is quiet and must be 0.
    auto* texels = reinterpret_cast<const uint32_t*>(locked.Bits);
    EXPECT_EQ(texels[0], kBlockMotionColor);
    EXPECT_EQ(texels[1], 0u);
    // The lock is given back before the texture is released.
    small->UnlockRect(0);
    QZDirectXResources->ReleaseTexture(id);
}

// With D3DBLEND_ONE the background 0x40 stays and a moving block adds 0x550080: 0x40 + 0x55 =
// 0x95, 0x40 + 0 = 0x40, 0x40 + 0x80 = 0xC0. With D3DBLEND_DESTCOLOR the background is first
// multiplied by itself, 64 * 64 / 255 = 16 = 0x10, which gives 0x65, 0x10 and 0x90.
TEST_F(BlockMotionDrawTest, QuietBlocksKeepThePictureTimesTheFactorMovingOnesAddTheirColour) {
    struct Row {
        uint32_t factor;
        uint32_t quiet, moving;
    } rows[] = {{D3DBLEND_ONE, 0x404040, 0x9540C0}, {D3DBLEND_DESTCOLOR, 0x101010, 0x651090}};
    for (const Row& row : rows) {
        // Set before the detector is created and drawn, with a new info and detector for each
        // factor, so nothing carries over from the row before.
        DestBlendFactor = row.factor;
        dx->Clear(0xFF404040);
        IQZMotionInfoPtr info;
        CreateMotionInfo(GridRecord(2, 1, {{0, 0}}), nullptr, info);
        auto detector = CreateDisplayDetector(CreateNewGUID(), info, 0, dx.get());
        detector->Render(CreateRenderData(TQZFloatRect::Create(0, 0, 80, 40), false), nullptr);
        QImage image = gl->ReadSurface(dx->BackBuffer);
        // The left block moves and the right one is quiet; both are probed at their centres, away
        // from the border between them.
        EXPECT_TRUE(PixelIs(image, 20, 20, row.moving, 3)) << "factor " << row.factor;
        EXPECT_TRUE(PixelIs(image, 60, 20, row.quiet, 3)) << "factor " << row.factor;
    }
}

} // namespace

} // namespace QZBlockMotionInfo_test
