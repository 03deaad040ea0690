// The on-screen display drawn by the driver: the command stream and its reader, the colour table, the layer
// tree with its paths, menu and settings, and the render of a frame record's "TalvorOSD" information into an
// offscreen target under Xvfb (pixels checked, the picture written beside the output).
#include <cstring>
#include <optional>

#include "analytics/QZDirectXObjectRenderer.h"
#include "analytics/QZVirtualPaper.h"
#include "codec/QZTalvorOSD.h"
#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include "platform/gl/QZGLFont.h"
#include "tests/codec/CodecDriverFixture.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace QZTalvorOSD_test {
namespace {

// A command stream written field by field, little-endian.
struct TOSDBytes {
    // Holds raw binary, not text: zero bytes are ordinary content here, so consumers must take the
    // length from size() and never treat it as a C string.
    std::string Bytes;
    // Low byte first, so W(300), which is 0x012C, appends 2C 01. The writers return the object
    // itself, which lets a test spell a whole command as one chain.
    TOSDBytes& W(uint16_t v) {
        Bytes += char(v & 0xFF);
        Bytes += char(v >> 8);
        return *this;
    }
    TOSDBytes& B(uint8_t v) {
        Bytes += char(v);
        return *this;
    }
    // Four bytes, lowest first: I(0xFFFF0000) appends 00 00 FF FF.
    TOSDBytes& I(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            Bytes += char((v >> (8 * i)) & 0xFF);
        return *this;
    }
    // Appends the characters with no length in front and no terminator. A caller writing a text
    // command must put the length word there itself; the same method also splices one finished
    // stream into another.
    TOSDBytes& S(const std::string& text) {
        Bytes += text;
        return *this;
    }
};

// A node {"Name", "Count", "D" {"Dx", "Buf", "Str", "Public"}, "Cdn"}.
IQZDataPtr Node(const std::string& name, int32_t count, const std::string& stream, int32_t dx = 160,
                std::vector<IQZDataPtr> children = {}, bool isPublic = true, const std::string& text = "") {
    // "Count" is more than a number: together with the name it forms the layer's path, so "B" with
    // 2 becomes "/root/B2".
    IQZDataPtr node = CreateQZData();
    node->SetString("Name", name);
    node->SetInteger("Count", count);
    IQZDataPtr d = node->SetNewQZData("D");
    d->SetInteger("Dx", dx);
    // The buffer is written even for an empty stream, so a node that merely groups others still
    // has a "Buf" of size 0.
    d->SetRawDataFromBuffer("Buf", stream.data(), int32_t(stream.size()));
    // "Str" and "Public" are left out unless they differ from the usual case. Most nodes here
    // therefore also test that a missing "Public" counts as public.
    if (!text.empty()) d->SetString("Str", text);
    if (!isPublic) d->SetBoolean("Public", false);
    // A leaf gets no "Cdn" field at all, rather than an empty list. Children are added in the
    // order given, and the path test relies on that order.
    if (!children.empty()) {
        IQZDataPtr cdn = node->SetNewQZData("Cdn");
        for (const IQZDataPtr& child : children)
            cdn->AddQZData(child);
    }
    return node;
}

// A "TalvorOSD" detector record {"Class", "Data" -> "FrameInfo" -> "Osd"}.
IQZDataPtr OSDRecord(const IQZDataPtr& root) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "TalvorOSD");
    // SetNewQZData returns the new inner node, so the chain builds the nesting from the outside in
    // and hangs the root in the innermost one.
    record->SetNewQZData("Data")->SetNewQZData("FrameInfo")->SetQZData("Osd", root);
    return record;
}

// Builds a layer directly from a node's "D" part, without a record or an information around it.
// The name and path are passed by hand and play no part in parsing. A parse error does not escape
// from here: the layer logs it and keeps the objects read so far.
std::unique_ptr<TQZTalvorOSDLayer> ParsedLayer(const std::string& stream) {
    auto layer = std::make_unique<TQZTalvorOSDLayer>(Node("L", 0, stream)->GetQZData("D"), "L", "/root/L0");
    layer->Parse();
    return layer;
}

// The lines of a layer at scale 1 from (0, 0): (x1, y1, x2, y2, colour) each.
std::vector<std::array<uint32_t, 5>> Lines(const TQZTalvorOSDLayer& layer) {
    // The buffer is sized from the count made while parsing, two vertices for each line. AddLines
    // writes through a bare pointer, so an object that emits more lines than it counted would run
    // past the end.
    std::vector<TQZScreenVertex> v(size_t(layer.LineCount) * 2);
    TQZLayerScale scale;
    // Passed on to each object, which writes from this position and moves it forward. After the
    // loop it is the number of vertices written.
    int index = 0;
    for (const auto& object : layer.Objects)
        object->AddLines(v.data(), index, scale, TQZRenderData{});
    // Vertices are taken in pairs, and the colour is read from the first end of the pair. With no
    // vertices written the loop does not run and the result is empty.
    std::vector<std::array<uint32_t, 5>> lines;
    for (int i = 0; i + 1 < index; i += 2)
        lines.push_back(
            {uint32_t(v[i].x), uint32_t(v[i].y), uint32_t(v[i + 1].x), uint32_t(v[i + 1].y), v[i].color});
    return lines;
}

// Code 10, four coordinate words and a 32-bit colour: 14 bytes in all. It is returned by value, so
// a test can go on appending to its own copy, and it serves as the known good command before or
// after the odd ones.
TOSDBytes RedLine() {
    return TOSDBytes().W(10).W(10).W(20).W(30).W(40).I(0xFFFF0000);
}

} // namespace

TEST(TalvorOSDStream, CommandsAreReadAndUnknownCodesSkipped) {
    // Both line forms must give this same result: code 10 carries the colour itself, code 11
    // carries colour code 7, which the table maps to 0xFFFF0000.
    const std::array<uint32_t, 5> red{10, 20, 30, 40, 0xFFFF0000};
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::array<uint32_t, 5>> lines;
    };
    // Where a skipped command precedes the red line, a wrong skip length would misalign the reader
    // and spoil that line. The shapes are worked out by hand: a cross at (10, 10) of size 2 spans
    // 8 to 12 on both axes, and a rectangle at (1, 2) of 3 x 4 has its far corner at (4, 6). A
    // polygon of three points gives three lines, the last one running back to the first point.
    const Case cases[] = {
        {"0x0A: 32-bit colour", RedLine().Bytes, {red}},
        {"0x0B: colour byte 7", TOSDBytes().W(11).W(10).W(20).W(30).W(40).B(7).Bytes, {red}},
        {"code 30 skipped with its 4 bytes, code 24 alone",
         TOSDBytes().W(30).W(4).I(0xDEADBEEF).W(24).S(RedLine().Bytes).Bytes,
         {red}},
        {"0, 1 carry nothing", TOSDBytes().W(0).W(1).S(RedLine().Bytes).Bytes, {red}},
        {"colour code 19", TOSDBytes().W(11).W(1).W(2).W(3).W(4).B(19).Bytes, {{1, 2, 3, 4, 0}}},
        {"colour code 200", TOSDBytes().W(11).W(1).W(2).W(3).W(4).B(200).Bytes, {{1, 2, 3, 4, 0}}},
        {"cross of size 2",
         TOSDBytes().W(9).W(10).W(10).W(2).B(8).Bytes,
         {{8, 8, 12, 12, 0xFF00FF00}, {12, 8, 8, 12, 0xFF00FF00}}},
        {"rectangle outline",
         TOSDBytes().W(19).W(1).W(2).W(3).W(4).B(9).Bytes,
         {{1, 2, 4, 2, 0xFF0000FF},
          {4, 2, 4, 6, 0xFF0000FF},
          {4, 6, 1, 6, 0xFF0000FF},
          {1, 6, 1, 2, 0xFF0000FF}}},
        {"polygon closes",
         TOSDBytes().W(15).B(3).W(3).W(0).W(0).W(5).W(0).W(5).W(5).Bytes,
         {{0, 0, 5, 0, 0xFFFFFFFF}, {5, 0, 5, 5, 0xFFFFFFFF}, {5, 5, 0, 0, 0xFFFFFFFF}}},
        {"polygon without points", TOSDBytes().W(15).B(3).W(0).Bytes, {}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a message belongs to the case that caused it.
        TDebugLines debug;
        auto layer = ParsedLayer(c.stream);
        EXPECT_EQ(Lines(*layer), c.lines) << c.what;
        // Neither an unknown command nor a colour code outside the table counts as an error; the
        // log has to stay silent for both.
        EXPECT_TRUE(debug.Lines().empty()) << c.what;
    }
    // The object keeps the code it was read from, and the layer's counters are filled during the
    // parse, before anything is drawn.
    auto layer = ParsedLayer(TOSDBytes().W(11).W(10).W(20).W(30).W(40).B(7).Bytes);
    ASSERT_EQ(layer->Objects.size(), 1u);
    EXPECT_EQ(layer->Objects[0]->Code, 11);
    EXPECT_EQ(layer->LineCount, 1);
    EXPECT_EQ(layer->TriangleCount, 0);
    // Filled shapes count triangles: circle 8, point 8, rectangle 2.
    layer = ParsedLayer(
        TOSDBytes().W(5).W(50).W(50).W(10).B(7).W(7).W(5).W(5).B(7).W(21).W(0).W(0).W(5).W(5).B(7).Bytes);
    // 8 for the circle, 8 for the point and 2 for the rectangle. Lines and triangles are counted
    // apart, so filled shapes must leave the line count at 0.
    EXPECT_EQ(layer->TriangleCount, 18);
    EXPECT_EQ(layer->LineCount, 0);
}

TEST(TalvorOSDStream, AReadPastTheEndStopsParsingAndKeepsWhatCameBefore) {
    // Every stream starts with a complete red line and then breaks off inside its second command,
    // each time at a different kind of field: points, colour, skipped bytes, characters, values.
    // The long code 40, for instance, announces 100 bytes with 2 left.
    const std::string truncated[] = {
        // A polygon promising 5 points with 1 in the stream.
        RedLine().S(TOSDBytes().W(14).I(0xFF00FF00).W(5).W(1).W(1).Bytes).Bytes,
        // A line cut in its colour.
        RedLine().S(TOSDBytes().W(10).W(1).W(2).W(3).W(4).W(0xFFFF).Bytes).Bytes,
        // An unknown long code whose length runs past the end.
        RedLine().W(40).W(100).W(1).Bytes,
        // A text whose length runs past the end.
        RedLine().W(13).W(1).W(1).B(3).B(2).W(12).W(50).S("abc").Bytes,
        // A histogram promising more values than there are.
        RedLine().W(25).W(0).W(0).W(0).W(10).W(30).W(0).W(1000).I(5).Bytes,
    };
    for (const std::string& stream : truncated) {
        TDebugLines debug;
        auto layer = ParsedLayer(stream);
        // The command that broke off leaves no half-read object behind, and the counters below
        // must not include it either.
        ASSERT_EQ(layer->Objects.size(), 1u);
        EXPECT_EQ(layer->Objects[0]->Code, 10);
        EXPECT_EQ(layer->LineCount, 1);
        EXPECT_EQ(debug.Lines(), std::vector<std::string>{"Error parsing OSD. Msg: Read out of bound"});
        // The captured log keeps its lines, so the count of 1 after this call shows that the
        // stream was not read again: a second attempt would fail in the same way and add a second
        // line.
        layer->Parse();
        EXPECT_EQ(debug.Lines().size(), 1u) << "a layer is parsed once, also when parsing failed";
    }
    // The literal has a terminating zero after its three bytes, but the reader is told a length of
    // 3. The second ReadWord finds one byte left and must throw instead of joining the 3 with that
    // zero.
    TQZByteInputStream reader(reinterpret_cast<const uint8_t*>("\x01\x02\x03"), 3);
    EXPECT_EQ(reader.ReadWord(), 0x0201);
    EXPECT_THROW(reader.ReadWord(), std::exception);
    EXPECT_EQ(reader.Position, 2u) << "a failing read reads nothing";
    // Works because the failed word read left the position at 2: the last byte is still there to
    // be read on its own.
    EXPECT_EQ(reader.ReadByte(), 3);
    EXPECT_TRUE(reader.EndOfStream());
}

TEST(TalvorOSDColours, TheTableAndCodesOutsideIt) {
    EXPECT_EQ(GetColorByCode(7), 0xFFFF0000u);
    EXPECT_EQ(GetColorByCode(2), 0xFF000000u);
    EXPECT_EQ(GetColorByCode(18), 0xFF808000u);
    // Codes below the table, above it and in the gap between its opaque and its transparent half
    // all give 0, which is fully transparent. No code may index outside the table, not even a
    // negative one.
    for (int code : {-1, 0, 1, 19, 20, 21, 39, 200})
        EXPECT_EQ(GetColorByCode(code), 0u) << code;
    // The transparent colours repeat the opaque ones 20 codes higher with alpha 0x80: code 27 is
    // code 7, 0xFFFF0000, as 0x80FF0000. Names follow the same rule.
    for (int code = 22; code <= 38; ++code) {
        EXPECT_EQ(GetColorByCode(code), (GetColorByCode(code - 20) & 0xFFFFFF) | 0x80000000u) << code;
        EXPECT_EQ(std::string(TalvorColorCode(code).Name),
                  "Transparent " + std::string(TalvorColorCode(code - 20).Name));
        // The entry found must carry the code that was asked for, which catches a table whose rows
        // have slipped.
        EXPECT_EQ(TalvorColorCode(code).Code, code);
    }
    // The loop compares the two halves with each other, so these fixed values at both ends tie
    // them to real colours.
    EXPECT_EQ(GetColorByCode(22), 0x80000000u);
    EXPECT_EQ(GetColorByCode(38), 0x80808000u);
    // Texts are single Windows-1252 bytes.
    EXPECT_EQ(TalvorTextToUtf8("a\x95\xE9\x80"), "a\u2022\u00E9\u20AC");
}

TEST(TalvorOSDLayers, PathsVisibilityAndTheMenu) {
    // root "Top" 0 -> A 1 (-> B 2, Hidden 3 -> C 4), B 2, Hidden 5 not public (-> C 6)
    IQZDataPtr root =
        Node("Top", 0, "", 160,
             {Node("A", 1, "", 160,
                   {Node("B", 2, RedLine().Bytes), Node("Hidden", 3, "", 160, {Node("C", 4, "")}, false)}),
              Node("B", 2, RedLine().Bytes), Node("Hidden", 5, "", 160, {Node("C", 6, "")}, false)});
    // The constructor walks the record and fills OSDData.Layers, a list of path and layer pairs.
    // As it is a list, the path that occurs twice is kept twice.
    auto info = std::make_shared<TQZTalvorOSDInfo>(OSDRecord(root));
    std::vector<std::string> paths;
    for (const auto& [path, layer] : info->OSDData.Layers)
        paths.push_back(path);
    // Depth first, a parent before its children. A path holds the node's own name and count but
    // not its ancestors, which is why both B nodes read "/root/B2". Nodes that are not public are
    // listed as well, together with what lies below them; hiding them is left to the menu.
    EXPECT_EQ(paths, (std::vector<std::string>{"/root/Top0", "/root/A1", "/root/B2", "/root/Hidden3",
                                               "/root/C4", "/root/B2", "/root/Hidden5", "/root/C6"}));
    for (const auto& [path, layer] : info->OSDData.Layers) {
        EXPECT_FALSE(layer->Visible) << path << ": layers start invisible";
        EXPECT_FALSE(layer->Parsed) << path << ": nothing is parsed before a visible render";
    }
    // Switches by path, so the match covers every layer bearing it: the B under A and the B under
    // the root.
    info->SetVisibleLayers({"/root/B2"});
    int visible = 0;
    for (const auto& [path, layer] : info->OSDData.Layers)
        visible += layer->Visible;
    EXPECT_EQ(visible, 2) << "two nodes alike switch together";
    EXPECT_EQ(info->GetKindName(), "TalvorOSD");
    EXPECT_FALSE(info->HasFigures());

    TQZTalvorOSDDisplayDetectorSettings settings;
    // The menu takes its check marks from the settings, not from the layers' Visible flags, so the
    // settings are given the same path here.
    settings.Layers = {"/root/B2"};
    TQZTalvorOSDDisplayDetector detector;
    detector.Info = info;
    int enabledClicks = 0;
    IQZPopUpItemPtr menu = CreateQZPopUpItem("TalvorOSD", 7, false, nullptr, nullptr);
    // The root gets no item of its own; the items of its public children go straight into the
    // given menu after "Enabled". The callback is what a click on "Enabled" runs.
    detector.AddMenuItems(menu, &settings, [&](const IQZPopUpItemPtr&) { ++enabledClicks; });
    ASSERT_EQ(menu->ChildCount(), 3) << "Enabled, A, B; no item for the hidden node";
    EXPECT_EQ(menu->Child(0)->GetCaption(), "Enabled");
    IQZPopUpItemPtr a = menu->Child(1), b = menu->Child(2);
    EXPECT_EQ(a->GetCaption(), "A");
    // The hint shows the path. Captions hold the bare name, so two nodes of the same name can be
    // told apart by it.
    EXPECT_EQ(a->GetHint(), "/root/A1");
    EXPECT_FALSE(a->GetChecked());
    ASSERT_EQ(a->ChildCount(), 1) << "the hidden node's subtree is missing too";
    EXPECT_EQ(a->Child(0)->GetCaption(), "B");
    EXPECT_TRUE(a->Child(0)->GetChecked());
    EXPECT_TRUE(b->GetChecked());
    menu->Child(0)->Click();
    EXPECT_EQ(enabledClicks, 1);
    // "/root/B2" is in the settings at this point, so the click takes it out and clears the check
    // mark.
    b->Click();
    EXPECT_TRUE(settings.Layers.empty());
    EXPECT_FALSE(b->GetChecked());
    a->Click();
    EXPECT_TRUE(settings.Layers.empty()) << "an item with sub-items switches nothing";
    // The nested B has the path that was just removed through the other B. Clicking it puts the
    // path back, and it must appear once, not once per node.
    a->Child(0)->Click();
    EXPECT_EQ(settings.Layers, std::vector<std::string>{"/root/B2"});
}

TEST(TalvorOSDSettings, RenderTextsAndLayersRoundTrip) {
    TQZTalvorOSDDisplayDetectorSettings fresh;
    EXPECT_TRUE(fresh.RenderTexts);
    EXPECT_TRUE(fresh.Layers.empty());
    TQZTalvorOSDDisplayDetectorSettings settings;
    settings.RenderTexts = false;
    // The order is deliberately not alphabetical, since the list must come back as it was, and the
    // last path contains a format directive that has to survive as plain text.
    settings.Layers = {"/root/B2", "/root/A1", "/root/x%s"};
    IQZDataPtr saved = settings.SaveToQZData();
    EXPECT_FALSE(saved->GetBoolean("RenderTexts", true));
    EXPECT_EQ(saved->GetQZData("Layers")->GetCount(), 3);
    TQZTalvorOSDDisplayDetectorSettings loaded;
    // Loading has to replace the list. Were it to append, this entry would still be there in the
    // comparison below.
    loaded.Layers = {"stale"};
    loaded.LoadFromQZData(saved);
    EXPECT_FALSE(loaded.RenderTexts);
    EXPECT_EQ(loaded.Layers, settings.Layers);
    // The object now holds false and three paths. Fields missing from the data must reset it to
    // the defaults rather than leave the earlier values standing.
    loaded.LoadFromQZData(CreateQZData());
    EXPECT_TRUE(loaded.RenderTexts) << "RenderTexts defaults to true";
    EXPECT_TRUE(loaded.Layers.empty());
}

// ---------------------------------------------------------------------------------------------------------
// Drawing under Xvfb

namespace {

// Records what goes through it and passes it on.
class TRecordingRenderer : public TQZDirectXObjectRenderer {
  public:
    // The override notes the call and then runs the real drawing, so one render can be checked
    // both by its calls and by its pixels. The rectangle goes into a list of its own, because the
    // text shown in Calls holds just the colour.
    void DrawQuad(const TQZFloatRect& rect, uint32_t color) override {
        Calls.push_back("DrawQuad " + Hex(color));
        Quads.push_back(rect);
        TQZDirectXObjectRenderer::DrawQuad(rect, color);
    }
    void DrawRectangleLines(const TQZFloatRect& rect, uint32_t color, bool alphaOff) override {
        Calls.push_back("DrawRectangleLines " + Hex(color));
        TQZDirectXObjectRenderer::DrawRectangleLines(rect, color, alphaOff);
    }
    // The number noted is high, the index of the last point: a triangle is reported as 2, not 3.
    void FillPolygon(const std::vector<QPoint>& points, int high, uint32_t color) override {
        Calls.push_back("FillPolygon " + Hex(color) + " " + std::to_string(high));
        TQZDirectXObjectRenderer::FillPolygon(points, high, color);
    }
    void DrawPolygon(const std::vector<QPoint>& points, int high, uint32_t color) override {
        Calls.push_back("DrawPolygon " + Hex(color) + " " + std::to_string(high));
        TQZDirectXObjectRenderer::DrawPolygon(points, high, color);
    }
    void DrawDirectionArrow(TQZVector2 from, TQZVector2 to, float width, uint32_t outline,
                            uint32_t fill) override {
        // Coordinates and width are cut to whole numbers to keep the text stable. The order is
        // start, end, width, outline, fill, as in the parameter list.
        Calls.push_back("DrawDirectionArrow " + std::to_string(int(from.x)) + "," +
                        std::to_string(int(from.y)) + " " + std::to_string(int(to.x)) + "," +
                        std::to_string(int(to.y)) + " " + std::to_string(int(width)) + " " + Hex(outline) +
                        " " + Hex(fill));
        TQZDirectXObjectRenderer::DrawDirectionArrow(from, to, width, outline, fill);
    }
    void DrawQuadTexCoords(const TQZFloatRect& rect, uint32_t color, const TQZFloatRect& tex) override {
        Calls.push_back("DrawQuadTexCoords " + Hex(color));
        TQZDirectXObjectRenderer::DrawQuadTexCoords(rect, color, tex);
    }
    // The count has to be read before the call is passed on, because drawing empties the batch.
    void DrawGlyphBatch(TQZGLGlyphBatch& batch) override {
        Calls.push_back("DrawGlyphBatch " + std::to_string(batch.TextCount()));
        TQZDirectXObjectRenderer::DrawGlyphBatch(batch);
    }
    static std::string Hex(uint32_t v) {
        // Eight digits and the terminator need 9 characters, so 16 leave room. The leading zeros
        // keep colours with a small alpha at full length.
        char text[16];
        std::snprintf(text, sizeof(text), "%08X", v);
        return text;
    }
    // A virtual paper owns its renderer and destroys it out of the test's reach, so this is the
    // last moment to pass the calls on. The members are still alive while the destructor body
    // runs.
    ~TRecordingRenderer() override {
        if (OnEnd) OnEnd(Calls);
    }
    // One text per call in the order of the calls, so a single comparison checks which calls came,
    // with what and in which order.
    std::vector<std::string> Calls;
    std::vector<TQZFloatRect> Quads;
    std::function<void(const std::vector<std::string>&)> OnEnd; // a paper's renderer hands its calls on
};

class OSDRenderTest : public ::testing::Test {
  protected:
    // The handler is shared by the whole process and is freed both before and after a test, so
    // none is carried from one test to the next. Linear filtering is turned off because the pixel
    // checks expect unblended colours, and the black clear is what Lit later measures against.
    void SetUp() override {
        REQUIRE_GL_APP();
        FreeQZClientOEMHandler();
        ASSERT_TRUE(dx.Open("osd", kWidth, kHeight, {.NoBranding = true}));
        dx->SetLinearFiltering(false);
        dx->Clear(0xFF000000);
    }
    // The device is closed first and the shared handler freed after it.
    void TearDown() override {
        dx.reset();
        FreeQZClientOEMHandler();
    }
    // Reads the back buffer itself, so nothing needs to be presented before a check.
    QImage Picture() { return dx->GetDevice()->ReadSurface(dx->BackBuffer); }
    // The destination is the full target and the zoom window is the full unit square, meaning no
    // zoom. Scale is then target over layer width: 320 / 160 gives 2.
    TQZRenderData Whole() const {
        TQZRenderData data;
        data.DestRect = TQZFloatRect::Create(0, 0, kWidth, kHeight);
        data.ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);
        return data;
    }
    static constexpr int kWidth = 320, kHeight = 240;
    TQZTestDevice dx;
};

bool Lit(const QImage& image, int x, int y) {
    // Masks out alpha, so the opaque black of the clear counts as unlit.
    return (image.pixel(x, y) & 0xFFFFFF) != 0;
}

// Two texts of two fonts in a glyph batch of the device, handed to draw; the batch is empty afterwards.
void WithGlyphBatch(TQZDirectX& d, const std::function<void(TQZGLGlyphBatch&)>& draw) {
    // Returns void because the ASSERT macros need that. When one fails, this helper alone returns
    // and draw is never called; the calling test then goes on with an untouched target.
    TQZGLFontPtr small, large;
    TQZGLFont::Description description;
    description.Height = 12;
    ASSERT_EQ(TQZGLFont::Create(d.GetDevice(), description, small), qzgl::D3D_OK);
    // The description is reused, so the second font differs from the first in height and weight
    // only. Two fonts make the batch mix glyphs of different origin.
    description.Height = 20;
    description.Weight = 700;
    ASSERT_EQ(TQZGLFont::Create(d.GetDevice(), description, large), qzgl::D3D_OK);
    TQZGLGlyphBatch batch(d.GetDevice());
    // Both boxes stay within 100 x 80, the part of the target that the forwarding test compares.
    TQZRect a{5, 5, 95, 25}, b{5, 40, 95, 70};
    ASSERT_GT(small->BatchText(batch, "Lane 2", a, 0, 0xFFFFFF00), 0);
    ASSERT_GT(large->BatchText(batch, "Exit", b, qzgl::DT_CENTER, 0xFF00FFFF), 0);
    draw(batch);
    EXPECT_TRUE(batch.Empty());
}

} // namespace

TEST_F(OSDRenderTest, AFrameRecordIsDrawnWithTheLayersTheSettingsSwitchOn) {
    TDebugLines debug;
    // Loading registers the kind, and the registration outlasts the free that follows.
    // CreateCodecMotionInfo depends on it below.
    ASSERT_EQ(Send(0, DRV_LOAD), 1);
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    ASSERT_TRUE(CodecKindRegistered("TalvorOSD")) << "the driver's load registers the kind";

    // Layer space 160 x 120 over a 320 x 240 target: every layer point doubles.
    const std::string lines = TOSDBytes()
                                  .W(10)
                                  .W(10)
                                  .W(20)
                                  .W(150)
                                  .W(20)
                                  .I(0xFFFF0000) // red line at y 40
                                  .W(21)
                                  .W(10)
                                  .W(40)
                                  .W(30)
                                  .W(20)
                                  .B(8) // green rect 20..80 x 80..120
                                  .W(3)
                                  .W(120)
                                  .W(40)
                                  .W(10)
                                  .B(12) // yellow circle outline
                                  .W(17)
                                  .B(9)
                                  .W(3)
                                  .W(60)
                                  .W(90)
                                  .W(100)
                                  .W(90)
                                  .W(80)
                                  .W(110) // blue filled polygon
                                  .W(23)
                                  .W(110)
                                  .W(70)
                                  .W(150)
                                  .W(70)
                                  .B(3) // white arrow
                                  .Bytes;
    // The length word counts bytes, so "Gate" and the single byte 0x95 make 5. The position (10,
    // 100) lands at (20, 200) on the target. The second text asks for size 60000, which must end
    // in a font of bounded height.
    const std::string texts = TOSDBytes()
                                  .W(13)
                                  .W(10)
                                  .W(100)
                                  .B(3)
                                  .B(13)
                                  .W(8)
                                  .W(5)
                                  .S("Gate\x95")
                                  .W(13)
                                  .W(150)
                                  .W(119)
                                  .B(3)
                                  .B(13)
                                  .W(60000)
                                  .W(1)
                                  .S("X") // a huge size, off the target
                                  .Bytes;
    const std::string hidden =
        TOSDBytes().W(21).W(0).W(0).W(160).W(120).B(11).Bytes; // magenta over everything
    // The same magenta rectangle as the hidden layer, so one pixel tells whether either was drawn.
    // This layer is switched on, but its node is given a width of 0, from which no scale can be
    // formed.
    const std::string noWidth = TOSDBytes().W(21).W(0).W(0).W(160).W(120).B(11).Bytes;
    IQZDataPtr root = Node("Camera", 0, "", 160,
                           {Node("Lines", 1, lines, 160, {}, true, "Speed 42"), Node("Texts", 2, texts, 160),
                            Node("Hidden", 3, hidden), Node("NoWidth", 4, noWidth, 0)});
    IQZDataPtr frame = CreateQZData();
    frame->SetNewQZData("MotionInfos")->SetQZData("{8D1A4E52-0F6B-4C1D-9A0E-3B5C7D9E1F20}", OSDRecord(root));

    IQZDataPtr infos = frame->GetQZData("MotionInfos");
    ASSERT_EQ(infos->GetCount(), 1);
    // The class name inside the record selects the kind. The record is fetched by index here; its
    // key in "MotionInfos" plays no part in this test.
    std::shared_ptr<TQZTalvorOSDInfo> info = CreateCodecMotionInfo(infos->GetQZDataByIndex(0));
    ASSERT_TRUE(info);
    // The information takes ownership of the renderer. The bare pointer is kept for reading the
    // calls and stays usable as long as the information lives and keeps this renderer.
    auto* recorder = new TRecordingRenderer;
    info->SetObjectRenderer(std::unique_ptr<TQZDirectXObjectRenderer>(recorder));

    TQZTalvorOSDDisplayDetector detector;
    detector.Info = info;
    TQZTalvorOSDDisplayDetectorSettings settings;
    detector.DoRender(dx.get(), Whole(), &settings);
    QImage image = Picture();
    EXPECT_FALSE(Lit(image, 100, 40)) << "no layer is on before the settings switch one on";
    for (const auto& [path, layer] : info->OSDData.Layers)
        EXPECT_FALSE(layer->Parsed) << path;

    settings.Layers = {"/root/Lines1", "/root/Texts2", "/root/NoWidth4"};
    // Drops what the first render recorded, so the lists compared below belong to the second
    // render alone.
    recorder->Calls.clear();
    recorder->Quads.clear();
    dx->Clear(0xFF000000);
    std::vector<std::string> paperCalls;
    int papers = 0;
    // The factory is shared state, and the lambda refers to locals of this test. It has to be
    // taken out again right after the render, as done below, or a later paper would call into
    // variables that are gone.
    TQZVirtualPaper::SetRendererFactoryForTest([&] {
        ++papers;
        auto paperRecorder = std::make_unique<TRecordingRenderer>();
        // Runs from the recorder's destructor, so paperCalls fills when the paper lets its
        // renderer go, not during the drawing itself.
        paperRecorder->OnEnd = [&](const std::vector<std::string>& calls) {
            paperCalls.insert(paperCalls.end(), calls.begin(), calls.end());
        };
        return paperRecorder;
    });
    detector.DoRender(dx.get(), Whole(), &settings);
    TQZVirtualPaper::SetRendererFactoryForTest(nullptr);
    image = Picture();
    const std::string png = SaveTestPicture(image, "osd");
    // The line from (10, 20) to (150, 20) becomes x 20 to 300 at y 40, so x 100 and x 290 both lie
    // on it.
    EXPECT_TRUE(PixelIs(image, 100, 40, 0xFF0000)) << png;
    EXPECT_TRUE(PixelIs(image, 290, 40, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 50, 100, 0x00FF00));
    // The circle: centre (240, 80), radius 20; its points at 0 and 90 degrees.
    EXPECT_TRUE(PixelIs(image, 259, 80, 0xFFFF00) || PixelIs(image, 260, 80, 0xFFFF00));
    // Centre 80 plus radius 20 puts the edge at 100, on the border of two pixels. Either may be
    // lit, depending on rounding, so both are accepted.
    EXPECT_TRUE(PixelIs(image, 240, 99, 0xFFFF00) || PixelIs(image, 240, 100, 0xFFFF00));
    EXPECT_FALSE(Lit(image, 240, 80)) << "an outline only";
    // The points (60, 90), (100, 90) and (80, 110) double to (120, 180), (200, 180) and (160,
    // 220), which encloses this pixel.
    EXPECT_TRUE(PixelIs(image, 160, 190, 0x0000FF)) << "inside the filled polygon";
    EXPECT_TRUE(PixelIs(image, 250, 140, 0xFFFFFF)) << "on the arrow";
    EXPECT_FALSE(Lit(image, 310, 230)) << "the hidden layer and the layer without a width draw nothing";
    // A spot of background between the shapes, to show that nothing spills over.
    EXPECT_FALSE(Lit(image, 150, 60));
    // The text box: dark red background framed in white, at (20, 200) less one pixel.
    EXPECT_TRUE(PixelIs(image, 19, 199, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 21, 201, 0x800000) || PixelIs(image, 22, 202, 0x800000));
    // The information box at the top left: frame 0x606060, the layer's text in white.
    EXPECT_TRUE(PixelIs(image, 3, 3, 0x606060));
    // The batched text in its box looks as the text drawn on its own there: the box's fill, then the text
    // through its font (Size 8 at scale 2), centred in the box less its frame.
    ASSERT_EQ(recorder->Quads.size(), 3u) << "two text boxes and the information box";
    // Boxes are drawn in stream order, so the first quad belongs to the "Gate" text.
    const TQZFloatRect boxRect = recorder->Quads[0];
    const TQZRect box = boxRect.ToRect();
    // FontFor gives the identifier under which the device resources hold the font. Asking for the
    // same height of 16 yields the font the render used, so the two pictures can match exactly.
    TQZDirectXFont* record = QZDirectXResources->GetFont(info->FontFor(dx.get(), 16));
    ASSERT_TRUE(record && record->Font);
    dx->Clear(0xFF000000);
    // No texture may stay bound, or the plain fill that follows would be multiplied with it.
    dx->SetTexture(-1);
    // A separate renderer is used on purpose: drawing through the recorder would add to the calls
    // and quads still to be compared.
    TQZDirectXObjectRenderer(dx.get()).DrawQuad(boxRect, 0xFF800000);
    TQZRect textRect{box.Left + 1, box.Top + 1, box.Right, box.Bottom};
    ASSERT_GT(record->Font->DrawText(
                  "Gate\u2022", textRect,
                  qzgl::DT_CENTER | qzgl::DT_VCENTER | qzgl::DT_SINGLELINE | qzgl::DT_NOCLIP, 0xFFFFFFFF),
              0);
    // Leaves out one pixel on every side, because the reference has the fill but not the white
    // frame.
    const QRect inside(box.Left + 1, box.Top + 1, box.Width() - 2, box.Height() - 2);
    const QImage alone = Picture().copy(inside);
    EXPECT_TRUE(image.copy(inside) == alone) << png << " " << SaveTestPicture(alone, "text-alone");
    // Guards the comparison above, which two boxes without text would pass too. The fill 0x800000
    // has no blue, so a high blue byte marks a pixel of the white text.
    int white = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x)
            white += (alone.pixel(x, y) & 0xFF) > 0x80;
    EXPECT_GT(white, 10) << "the text shows in its box";

    // The lines of the visible layers are gathered and sent in one call, and so are the triangles,
    // no matter how many objects they come from.
    EXPECT_EQ(info->LastRender.LineListCalls, 1);
    EXPECT_EQ(info->LastRender.TriangleListCalls, 1);
    EXPECT_EQ(info->LastRender.Lines, 1 + 8 + 1) << "line, circle, arrow";
    // The two halves of the green rectangle. The filled polygon is missing from this count, since
    // it is drawn through the paper.
    EXPECT_EQ(info->LastRender.Triangles, 2);
    // The list runs Camera, Lines, Texts, Hidden, NoWidth, so index 4 is the layer without a width
    // and index 3 the one left off.
    EXPECT_TRUE(info->OSDData.Layers[4].second->Parsed) << "a layer without a width is parsed";
    EXPECT_FALSE(info->OSDData.Layers[3].second->Parsed) << "a layer never switched on is never parsed";
    EXPECT_EQ(info->OSDData.Layers[1].second->Text, "Speed 42");
    // The key carries the font height above its low 12 bits. Size 60000 at scale 2 would ask for
    // 120000, so this fails if the bound is not applied.
    for (const auto& [key, font] : info->Fonts)
        EXPECT_LE(key >> 12, kMaxOSDFontHeight) << "font heights are bounded";

    // The paper pass went through the information's renderer, in stream order; the filled polygon went to
    // the pass's paper, which drew it through its own renderer.
    EXPECT_EQ(recorder->Calls, (std::vector<std::string>{
                                   "DrawDirectionArrow 220,140 300,140 3 FFFFFFFF FFFFFFFF",
                                   "DrawQuad FF800000",
                                   "DrawRectangleLines FFFFFFFF",
                                   "DrawQuad FF800000",
                                   "DrawRectangleLines FFFFFFFF",
                                   "DrawQuad A0202020",
                                   "DrawRectangleLines FF606060",
                                   "DrawGlyphBatch 3",
                               }))
        << "the texts of both layers and the information box's in one glyph batch, after the boxes";
    EXPECT_EQ(info->LastRender.GlyphBatchCalls, 1);
    // "Gate", "X" and the information box's "Speed 42". The huge text is batched as well, although
    // it lies off the target.
    EXPECT_EQ(info->LastRender.Texts, 3);
    EXPECT_TRUE(info->Sprite && info->Sprite->Empty()) << "the sprite keeps nothing after its render";
    EXPECT_EQ(papers, 1) << "one paper for the pass";
    EXPECT_EQ(paperCalls, (std::vector<std::string>{"FillPolygon FF0000FF 2", "DrawPolygon FF0000FF 2"}))
        << "the fill (a triangle's fan needs no stencil), the outline";
    // Parsing happens once: a second render parses nothing again and draws the same.
    debug.Lines();
    dx->Clear(0xFF000000);
    // The test factory is gone by now, so this pass uses ordinary papers and leaves the lists
    // above untouched.
    detector.DoRender(dx.get(), Whole(), &settings);
    EXPECT_TRUE(PixelIs(Picture(), 100, 40, 0xFF0000));
}

TEST_F(OSDRenderTest, HistogramsAndPictures) {
    // A white YUYV picture of 8 x 8, serialised as the record carries it.
    IQZImagePtr white = CreateQZImageBySizeInPixels(4, 8, 8);
    for (int32_t row = 0; row < 8; ++row) {
        // Two bytes make a pixel: brightness first, then a colour part. With the colour parts at
        // 128 the picture is neutral, and brightness 235 is 0xEB, the grey expected on the target.
        uint8_t* line = white->GetPtrOfPixelRow(row);
        for (int32_t x = 0; x < 8; ++x) {
            line[2 * x] = 235;
            line[2 * x + 1] = 128;
        }
    }
    IQZMemPtr raw = white->SaveToQZMem();
    // A histogram is code 25, a word, position, size, the title with its length, then the number
    // of values and the values as 32-bit numbers. A picture is code 26, a word, position, size, a
    // byte and the picture's identifier. At scale 2 the second histogram, at x 80 with width 80,
    // covers 160 to 320.
    const std::string stream = TOSDBytes()
                                   .W(25)
                                   .W(0)
                                   .W(0)
                                   .W(0)
                                   .W(80)
                                   .W(60)
                                   .W(4)
                                   .S("Zero")
                                   .W(3)
                                   .I(0)
                                   .I(0)
                                   .I(0) // zeros
                                   .W(25)
                                   .W(0)
                                   .W(80)
                                   .W(0)
                                   .W(80)
                                   .W(60)
                                   .W(4)
                                   .S("Bars")
                                   .W(2)
                                   .I(0)
                                   .I(10) // one bar
                                   .W(26)
                                   .W(0)
                                   .W(0)
                                   .W(60)
                                   .W(40)
                                   .W(40)
                                   .B(255)
                                   .I(77) // unknown id
                                   .W(26)
                                   .W(0)
                                   .W(100)
                                   .W(60)
                                   .W(20)
                                   .W(20)
                                   .B(255)
                                   .I(5) // picture
                                   .Bytes;
    IQZDataPtr root = Node("Camera", 0, "", 160, {Node("Charts", 1, stream)});
    // The pictures belong to the layer's own "D" part, next to the stream that refers to them, so
    // they are added to the finished node by walking down to it.
    IQZDataPtr pics = root->GetQZData("Cdn")->GetQZDataByIndex(0)->GetQZData("D")->SetNewQZData("Pics");
    IQZDataPtr pic;
    pics->AddNewQZData(pic);
    // Matches the identifier in the last command of the stream. The 77 of the command before it
    // has no entry here.
    pic->SetInteger("Id", 5);
    pic->SetRawDataFromBuffer("RawData", raw->GetPtr(), raw->GetSize());
    // Registers the kind directly, so this test does not depend on the driver having been loaded
    // by another one.
    RegisterTalvorOSDKind();
    auto info = CreateCodecMotionInfo(OSDRecord(root));
    ASSERT_TRUE(info);
    auto* recorder = new TRecordingRenderer;
    info->SetObjectRenderer(std::unique_ptr<TQZDirectXObjectRenderer>(recorder));
    // Sets the layers' flags without a detector or settings, the shorter way to the same render.
    info->SetVisibleLayers({"/root/Charts1"});
    info->Render(dx.get(), Whole());
    QImage image = Picture();
    SaveTestPicture(image, "charts");
    EXPECT_EQ(info->LastRender.Lines, 2) << "each histogram's title line";
    // Zeros: the title line only, no bars.
    EXPECT_TRUE(PixelIs(image, 80, 14, 0xFFFFFF));
    // Low in the first histogram's area, where a bar would stand if zeros produced one. With 0 as
    // the largest value there is also nothing to scale the bars by.
    EXPECT_FALSE(Lit(image, 80, 110));
    // Values 0 and 10 over 160..320: the right half is one bar at half white from the title line down.
    EXPECT_TRUE(PixelIs(image, 280, 60, 0x808080, 2));
    // The bar of the largest value reaches down to the bottom edge at 120. White at alpha 0x80
    // over black gives 0x80 in each channel.
    EXPECT_TRUE(PixelIs(image, 280, 118, 0x808080, 2));
    // The left half belongs to the value 0 and stays background.
    EXPECT_FALSE(Lit(image, 200, 60));
    // The unknown picture (0..80 x 120..200) draws nothing; the known one (200..240 x 120..160) is its white.
    EXPECT_FALSE(Lit(image, 40, 160));
    EXPECT_TRUE(PixelIs(image, 220, 140, 0xEBEBEB, 4)) << "Y 235 of the picture";
    // Two textured quads for four commands: the histogram of zeros and the unknown picture ask for
    // no texture at all.
    EXPECT_EQ(recorder->Calls, (std::vector<std::string>{"DrawQuadTexCoords 80FFFFFF",
                                                         "DrawQuadTexCoords FFFFFFFF", "DrawQuad A0202020",
                                                         "DrawRectangleLines FF606060", "DrawGlyphBatch 3"}))
        << "the bars' texture at half alpha, the picture at its own; both titles and the empty information text "
           "in one glyph batch";
    // The textures came from the kind's pool and went back to it; the next render takes them again.
    ASSERT_TRUE(info->TexturePool);
    EXPECT_EQ(info->TexturePool->Name, "TalvorOSD");
    EXPECT_EQ(info->TexturePool->FreeCount(), 2u);
    // An unchanged total after the second render shows that its textures were taken from the pool
    // and not created anew. A leak would show here or in the free count.
    const size_t textures = QZDirectXResources->TextureCount();
    dx->Clear(0xFF000000);
    info->Render(dx.get(), Whole());
    EXPECT_EQ(QZDirectXResources->TextureCount(), textures);
    EXPECT_EQ(info->TexturePool->FreeCount(), 2u);
    EXPECT_TRUE(PixelIs(Picture(), 280, 60, 0x808080, 2));
}

TEST_F(OSDRenderTest, TheRendererForwardsEachOperationToItsDevice) {
    // Pairs a call through the renderer with the device call it should amount to. The two are
    // drawn one after the other and compared pixel by pixel.
    struct Op {
        const char* name;
        std::function<void(TQZDirectXObjectRenderer&)> viaRenderer;
        std::function<void(TQZDirectX&)> direct;
    };
    const std::vector<QPoint> poly = {{10, 10}, {60, 10}, {40, 50}};
    // The argument orders differ between the two sides: the renderer takes a thick line's width
    // before its colour, the device after it, and an arrow's outline and fill are swapped as well.
    // The colours and sizes in these rows differ so that a mix-up changes the picture.
    const Op ops[] = {
        {"DrawLine",
         [](auto& r) {
             r.DrawLine({5, 5}, {90, 70}, 0xFFFF0000);
         },
         [](auto& d) {
             d.DrawLine({5, 5}, {90, 70}, 0xFFFF0000);
         }},
        {"DrawThickLine",
         [](auto& r) {
             r.DrawThickLine({5, 30}, {90, 30}, 3, 0xFF00FF00);
         },
         [](auto& d) {
             d.DrawThickLine({5, 30}, {90, 30}, 0xFF00FF00, 3);
         }},
        {"DrawQuad", [](auto& r) { r.DrawQuad(TQZFloatRect::Create(10, 10, 50, 40), 0xFF0000FF); },
         [](auto& d) { d.DrawQuad(TQZFloatRect::Create(10, 10, 50, 40), 0xFF0000FF); }},
        {"FillPolygon", [&](auto& r) { r.FillPolygon(poly, 2, 0xFFFFFF00); },
         [&](auto& d) { d.FillPolygon(poly, 2, 0xFFFFFF00); }},
        {"DrawPolygon", [&](auto& r) { r.DrawPolygon(poly, 2, 0xFF00FFFF); },
         [&](auto& d) { d.DrawPolygon(poly, 2, 0xFF00FFFF); }},
        {"DrawRectangle",
         [](auto& r) { r.DrawRectangle(TQZFloatRect::Create(20, 20, 70, 60), 0xFFFFFFFF, 2); },
         [](auto& d) { d.DrawRectangle(TQZFloatRect::Create(20, 20, 70, 60), 0xFFFFFFFF, 2); }},
        {"DrawCircle",
         [](auto& r) {
             r.DrawCircle({50, 50}, 20, 0xFFFF00FF, true, 0xFFFFFFFF);
         },
         [](auto& d) {
             // The device wants its current depth and the outline settings spelled out; the
             // renderer supplies the depth by itself.
             d.DrawCircle({50, 50}, 0xFFFF00FF, 20, d.VertexZ, true, 0xFFFFFFFF);
         }},
        {"DrawQuadColors",
         [](auto& r) {
             r.DrawQuadColors(TQZFloatRect::Create(10, 10, 50, 40),
                              {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF});
         },
         [](auto& d) {
             // The expected quad is built by hand: texture off, four corners with a colour each,
             // drawn as a fan of two triangles. The top corners are red and the bottom ones blue,
             // so a wrong corner order shows.
             d.SetTexture(-1);
             auto quad = CreateScreenQuad(TQZFloatRect::Create(10, 10, 50, 40), {0, 0}, {1, 0}, {1, 1},
                                          {0, 1}, d.VertexZ, 0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF);
             d.GetDevice()->SetFVF(qzgl::D3DFVF_SCREENVERTEX);
             d.GetDevice()->DrawPrimitiveUP(qzgl::D3DPT_TRIANGLEFAN, 2, quad.data(), sizeof(TQZScreenVertex));
         }},
        {"RenderPolygonPath",
         [](auto& r) {
             r.RenderPolygonPath(r.GetDirectX(), {{90, 60, 0, 1, 0, 0, 0}, {10, 10, 0, 1, 0, 0, 0}},
                                 0xFF00FF00, 4, false, 0);
         },
         [](auto& d) {
             RenderPolygonPath(&d, 4, false, {{90, 60, 0, 1, 0, 0, 0}, {10, 10, 0, 1, 0, 0, 0}}, 2,
                               0xFF00FF00, nullptr, 0);
         }},
        {"DrawDirectionArrow",
         [](auto& r) {
             r.DrawDirectionArrow({10, 50}, {90, 50}, 4, 0xFF00FF00, 0xFFFF0000);
         },
         [](auto& d) {
             d.DrawDirectionArrow({10, 50}, {90, 50}, 0xFFFF0000, 0xFF00FF00, 4);
         }},
        {"DrawGlyphBatch",
         [](auto& r) {
             // Builds a fresh batch for this side, because drawing empties it and the direct call
             // has already used up its own.
             WithGlyphBatch(*r.GetDirectX(), [&](TQZGLGlyphBatch& batch) { r.DrawGlyphBatch(batch); });
         },
         [](auto& d) { WithGlyphBatch(d, [&](TQZGLGlyphBatch& batch) { d.DrawGlyphBatch(batch); }); }},
    };
    TQZDirectXObjectRenderer renderer(dx.get());
    // Culling is off before each operation: under the device's counter-clockwise mode the path band's
    // triangles do not show on the GL device (a fault of the band drawing, not of the forwarding).
    for (const Op& op : ops) {
        dx->GetDevice()->SetRenderState(qzgl::D3DRS_CULLMODE, qzgl::D3DCULL_NONE);
        dx->Clear(0xFF000000);
        op.direct(*dx);
        // The shapes above lie within 100 x 80, so this part is enough to compare.
        const QImage expected = Picture().copy(0, 0, 100, 80);
        dx->Clear(0xFF000000);
        // Set once more, since the direct drawing may have left another mode behind, and both
        // sides must start from the same state.
        dx->GetDevice()->SetRenderState(qzgl::D3DRS_CULLMODE, qzgl::D3DCULL_NONE);
        op.viaRenderer(renderer);
        const QImage got = Picture().copy(0, 0, 100, 80);
        EXPECT_TRUE(got == expected) << op.name << ": " << SaveTestPicture(got, op.name);
        // Two blank pictures would also be equal, so at least one lit pixel is required.
        bool drawn = false;
        for (int y = 0; y < got.height() && !drawn; ++y)
            for (int x = 0; x < got.width() && !drawn; ++x)
                drawn = Lit(got, x, y);
        EXPECT_TRUE(drawn) << op.name << " drew nothing";
    }
}

TEST(TalvorOSDRenderer, ADrawWithoutADeviceDoesNothingAndIsLoggedOnce) {
    // Four draws of different kinds follow and the log must hold one line. The message is
    // therefore limited per renderer, not per kind of operation.
    TDebugLines debug;
    TQZDirectXObjectRenderer renderer;
    renderer.DrawLine({0, 0}, {1, 1}, 0xFFFFFFFF);
    renderer.DrawQuad(TQZFloatRect::Create(0, 0, 4, 4), 0xFFFFFFFF);
    renderer.FillPolygon({{0, 0}, {1, 0}, {1, 1}}, 2, 0xFFFFFFFF);
    TQZGLGlyphBatch batch(nullptr);
    renderer.DrawGlyphBatch(batch);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"Object renderer: draw without a device"});
    // An information rendered without a device draws nothing and parses nothing.
    TQZTalvorOSDInfo info(OSDRecord(Node("Camera", 0, RedLine().Bytes)));
    // The root node is a layer like the others and can be switched on by its path. Being visible,
    // it leaves the missing device as the reason why nothing is drawn.
    info.SetVisibleLayers({"/root/Camera0"});
    info.Render(nullptr, TQZRenderData{});
    EXPECT_EQ(info.LastRender.LineListCalls, 0);
    // A record of another kind, or none, makes no information.
    IQZDataPtr other = CreateQZData();
    // An unregistered class and a null record are both answered with null rather than an
    // exception, so callers have to check the result.
    other->SetString("Class", "Tracker");
    EXPECT_EQ(CreateCodecMotionInfo(other), nullptr);
    EXPECT_EQ(CreateCodecMotionInfo(nullptr), nullptr);
}

} // namespace QZTalvorOSD_test
