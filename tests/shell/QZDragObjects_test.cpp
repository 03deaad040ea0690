// The drag objects: finish handlers, drag pictures of cameras, a drag played through Qt's drag events onto a
// test receiver, and a snapshot replacing the picture during a drag.
#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <filesystem>

#include "shell/layouts/QZDragObjects.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestInstalls.h"

namespace QZDragObjects_test {
namespace {

// Missing folders are created first, because QImage::save does not create them. No test reads the
// files back; they are there to be looked at.
void SavePng(const QImage& image, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::filesystem::create_directories(dir);
    image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

// The mask drops the alpha byte, so only red, green and blue decide, whatever the format of the
// image stores in the top eight bits.
bool IsColor(QRgb pixel, QColor color) {
    return (pixel & 0xFFFFFF) == (color.rgb() & 0xFFFFFF);
}

// Close to the colour, so that the smoothed edges of letters count too.
bool IsNear(QRgb pixel, QColor color) {
    // The limit holds for each channel separately. For yellow (255, 255, 0), a pixel of (200, 200,
    // 40) counts, while (128, 128, 0) does not, being 127 away in red. Red and yellow stay
    // distinct, as their green channels differ by 255.
    return std::abs(qRed(pixel) - color.red()) < 90 && std::abs(qGreen(pixel) - color.green()) < 90 &&
           std::abs(qBlue(pixel) - color.blue()) < 90;
}

// Pixels of a colour inside the frame (the one-pixel border left out).
int CountInside(const QImage& image, QColor color, int fromRow = 1) {
    // Leaving the border out matters, since the drag pictures carry a yellow frame that would
    // otherwise be counted as yellow text.
    int count = 0;
    // The max keeps row 0 out even if a caller passes 0. With a height of 75 and fromRow 61, rows
    // 61 to 73 are counted.
    for (int y = std::max(1, fromRow); y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x)
            count += IsColor(image.pixel(x, y), color);
    return count;
}

const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
// The fill of the fake camera picture contains neither yellow nor red, so any such pixel inside
// the frame was drawn on top of it.
const QColor kBlue(0, 0, 200);

// A camera item whose state and shape the test chooses and which records what is asked of it. The
// drag object owns the item and destroys it, so a test sees the destruction only through the
// counter behind Freed, which has to outlive the item.
struct FakeItem : IQZDragCameraItem {
    explicit FakeItem(int32_t state, bool portrait = false, int* freed = nullptr)
        : State(state), Portrait(portrait), Freed(freed) {}
    ~FakeItem() override {
        if (Freed) ++*Freed;
    }
    TGUID GetCameraID() const override { return ID; }
    std::string GetCameraName() const override { return Name; }
    int32_t GetState() const override { return State; }
    bool IsPortrait() const override { return Portrait; }
    // The count and the asked size are recorded before the possible throw, so a failing copy still
    // counts as one attempt. On success the picture has exactly the asked size.
    QImage CopyPicture(TQZDirectX*, int width, int height) override {
        ++Copies;
        Asked = QSize(width, height);
        if (!Failure.empty()) throw Exception(Failure);
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(kBlue);
        return picture;
    }
    // Each item starts with the same ID, so two items in one drag cannot be told apart by it
    // unless a test changes one.
    TGUID ID = NameToGUID("{0C0C0C0C-0000-0000-0000-000000000001}");
    std::string Name = "Gate";
    int32_t State;
    bool Portrait;
    int* Freed;
    // Empty means that CopyPicture succeeds; otherwise this is the message of the exception it
    // throws.
    std::string Failure;
    int Copies = 0;
    QSize Asked;
};

// The global objects and the feature set for one test.
struct DragFixture : ::testing::Test {
    // Keep has to come before the assignment, because it must see the value that the test is about
    // to replace.
    void SetUp() override {
        InitDragObjects();
        m_installs.Keep(DirectXFunctions);
        DirectXFunctions = AllDirectXFunctions;
    }
    // Runs after each test, failed ones included, so a test may change DirectXFunctions freely
    // without putting it back itself.
    void TearDown() override {
        m_installs.Undo();
        DoneDragObjects();
    }
    TQZTestInstalls m_installs;
};

// ---------------------------------------------------------------------------------------------------------
// Finish handlers

struct Recorder {
    // The fields are filled by position in braces, as in {&log, "a", &object, true}, so their
    // order must stay as it is.
    std::vector<std::string>* Log;
    std::string Name;
    // Needed only when RemoveSelf is set; otherwise it may stay null.
    TQZCustomDragObject* Object = nullptr;
    bool RemoveSelf = false;
    void OnFinish(bool accepted) {
        Log->push_back(Name + (accepted ? "+" : "-"));
        // The handler passed here is built afresh from the same method and the same recorder.
        // Removal therefore has to match handlers by these two, not by the identity of the handler
        // that was registered.
        if (RemoveSelf) Object->RemoveFinishHandler(DragFinishHandler<&Recorder::OnFinish>(this));
    }
};

TEST(DragFinishHandlers, ADuplicateIsKeptOnceAndHandlersRunFromTheLastRegistered) {
    TQZLayoutDragObject object;
    std::vector<std::string> log;
    Recorder a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
    object.AddFinishHandler(DragFinishHandler<&Recorder::OnFinish>(&a));
    object.AddFinishHandler(DragFinishHandler<&Recorder::OnFinish>(&b));
    // The second registration of a must change nothing. Had it been appended, the log would hold a
    // twice; had it moved a behind b, the order would be c, a, b instead of c, b, a.
    object.AddFinishHandler(DragFinishHandler<&Recorder::OnFinish>(&a));
    object.AddFinishHandler(DragFinishHandler<&Recorder::OnFinish>(&c));
    object.NotifyFinished(true);
    EXPECT_EQ(log, (std::vector<std::string>{"c+", "b+", "a+"}));
    // Nobody removed themselves, so all stay.
    log.clear();
    object.NotifyFinished(false);
    EXPECT_EQ(log, (std::vector<std::string>{"c-", "b-", "a-"}));
    object.RemoveFinishHandler(DragFinishHandler<&Recorder::OnFinish>(&b));
    log.clear();
    object.NotifyFinished(true);
    EXPECT_EQ(log, (std::vector<std::string>{"c+", "a+"}));
}

// Handlers run from the last to the first, so c runs, then b removes itself, then a must still get
// its turn and removes itself too. The second notification finds only c.
TEST(DragFinishHandlers, AHandlerRemovingItselfWhileItRunsSkipsNobody) {
    TQZViewDragObject object;
    std::vector<std::string> log;
    Recorder a{&log, "a", &object, true}, b{&log, "b", &object, true}, c{&log, "c", &object, false};
    for (Recorder* r : {&a, &b, &c})
        object.AddFinishHandler(DragFinishHandler<&Recorder::OnFinish>(r));
    object.NotifyFinished(false);
    EXPECT_EQ(log, (std::vector<std::string>{"c-", "b-", "a-"}));
    log.clear();
    object.NotifyFinished(true);
    EXPECT_EQ(log, (std::vector<std::string>{"c+"}));
}

// ---------------------------------------------------------------------------------------------------------
// Drag pictures

TEST_F(DragFixture, APictureBecomesACameraDragImageOfTheRightShapeWithItsHotSpot) {
    struct Row {
        // The expected sizes fit into 100 x 75 for wide pictures and 75 x 100 for the others. The
        // hot spots agree with half the width and a third of the height, rounded down: 100 / 2 =
        // 50 and 75 / 3 = 25, or 75 / 2 = 37 and 100 / 3 = 33.
        QSize given, expected;
        QPoint hotSpot;
    } rows[] = {
        {{640, 480}, {100, 75}, {50, 25}}, {{300, 400}, {75, 100}, {37, 33}},
        {{100, 75}, {100, 75}, {50, 25}},  {{75, 100}, {75, 100}, {37, 33}},
        {{100, 100}, {75, 100}, {37, 33}}, // not wider than high
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.given.width()) + " x " + std::to_string(row.given.height()));
        // A gradient, so that an unscaled picture can be told from a stretched one.
        QImage picture(row.given, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x % 256, y % 256, 90));
        // The waiting state draws no text over the picture, so the pixels compared below come from
        // the given picture alone.
        DisplayDragObject->SetCamera(nullptr, std::make_unique<FakeItem>(dcsWaitingForRefresh), picture, 0,
                                     nullptr, nullptr);
        const QImage& image = DisplayDragObject->GetDragImage();
        EXPECT_EQ(image.size(), row.expected);
        EXPECT_EQ(DisplayDragObject->GetHotSpot(), row.hotSpot);
        // Only a picture that already has the target size can be compared exactly, since scaling
        // would blend or move its pixels. The point (40, 30) lies well inside the frame in both
        // shapes.
        if (row.given == row.expected) {
            EXPECT_EQ(image.pixel(40, 30), picture.pixel(40, 30));
        }
        // The yellow frame along the border.
        EXPECT_TRUE(IsColor(image.pixel(0, 0), kYellow));
        EXPECT_TRUE(IsColor(image.pixel(image.width() - 1, image.height() - 1), kYellow));
    }
    // The last picture was upright (hot spot 37, 33); the covered rectangle is 100 x 75 all the same.
    EXPECT_EQ(DisplayDragObject->GetDragImageRect({200, 100}), QRect(163, 67, 100, 75));
}

TEST_F(DragFixture, TheTextOfTheSingleDraggedCameraFollowsItsState) {
    struct Row {
        int32_t state;
        QColor text; // invalid: no text
    } rows[] = {
        {dcsImage, kYellow},   {dcsWaitingForRefresh, {}},
        {dcsCameraLost, kRed}, {dcsServerLost, kRed},
        {dcsNoData, {}},       {7, kRed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("state " + std::to_string(row.state));
        // The null picture makes the object find one for the state by itself, from the renderer or
        // from its stock pictures, before any text is drawn.
        DisplayDragObject->SetCamera(nullptr, std::make_unique<FakeItem>(row.state), QImage(), 0, nullptr,
                                     nullptr);
        const QImage image = DisplayDragObject->GetDragImage();
        ASSERT_EQ(image.size(), QSize(100, 75));
        // Both colours are counted for each state, so a state without text fails on a yellow name
        // as well as on a red message.
        const int yellow = CountInside(image, kYellow), red = CountInside(image, kRed);
        if (!row.text.isValid()) {
            EXPECT_EQ(yellow + red, 0);
            continue;
        }
        // The text stands at the bottom, centred.
        const int inBottom = CountInside(image, row.text, 75 - 14);
        EXPECT_GT(inBottom, 5);
        // Equal counts for the bottom rows and for the whole inside prove that no text pixel
        // stands above row 61.
        EXPECT_EQ(inBottom, CountInside(image, row.text));
        // The bounds start reversed, so the first matching pixel sets both of them. With no match
        // they would average to 50 by themselves; the count checked above is what rules out that
        // case.
        int left = 100, right = 0;
        for (int y = 61; y < 74; ++y)
            for (int x = 1; x < 99; ++x)
                if (IsNear(image.pixel(x, y), row.text)) left = std::min(left, x), right = std::max(right, x);
        // The margin of three pixels leaves room for the uneven side bearings of letters and for
        // different fonts.
        EXPECT_NEAR((left + right) / 2.0, 50, 3);
        if (row.state == dcsImage) SavePng(image, "drag-camera-named");
        if (row.state == dcsServerLost) SavePng(image, "drag-camera-server-lost");
    }
}

TEST_F(DragFixture, APortraitCameraGivesAnUprightPictureWithItsNameCentredAtTheBottom) {
    auto item = std::make_unique<FakeItem>(dcsImage, true);
    // Taken before the move, since the unique_ptr is null afterwards. It stays usable while the
    // drag object holds the item, so it must not be used after the items are freed or replaced.
    FakeItem* raw = item.get();
    DisplayDragObject->SetCamera(nullptr, std::move(item), QImage(), 0, nullptr, nullptr);
    // The renderer is asked for the upright size directly, so no landscape picture has to be
    // squeezed into shape later.
    EXPECT_EQ(raw->Asked, QSize(75, 100));
    const QImage& image = DisplayDragObject->GetDragImage();
    ASSERT_EQ(image.size(), QSize(75, 100));
    EXPECT_EQ(DisplayDragObject->GetHotSpot(), QPoint(37, 33));
    // This point lies above the name, so it shows the untouched copy of the renderer.
    EXPECT_TRUE(IsColor(image.pixel(37, 40), kBlue));
    // The last 14 rows of the upright picture, 86 to 98 without the border.
    const int name = CountInside(image, kYellow, 100 - 14);
    EXPECT_GT(name, 5);
    EXPECT_EQ(name, CountInside(image, kYellow));
    SavePng(image, "drag-camera-portrait");
}

TEST_F(DragFixture, SeveralCamerasDrawNoNameEvenWhenTheFirstHasOne) {
    TQZDragCameraItems items;
    // Both items have a name and the state that gives a single camera its yellow name, so the
    // absence of yellow comes from their number alone.
    items.push_back(std::make_unique<FakeItem>(dcsImage));
    items.push_back(std::make_unique<FakeItem>(dcsImage));
    QImage picture(100, 75, QImage::Format_RGB32);
    picture.fill(kBlue);
    DisplayDragObject->SetCameras(nullptr, std::move(items), nullptr, nullptr, 0, picture, false);
    EXPECT_EQ(CountInside(DisplayDragObject->GetDragImage(), kYellow), 0);
    // Without a picture, several cameras show the stock picture of several cameras.
    TQZDragCameraItems more;
    more.push_back(std::make_unique<FakeItem>(dcsImage));
    more.push_back(std::make_unique<FakeItem>(dcsImage));
    DisplayDragObject->SetCameras(nullptr, std::move(more), nullptr, nullptr, 0, QImage(), true);
    const QImage stock = HelperBitmaps().MultiplePrevDrag100;
    // The stock picture is converted to the same format first, so that the raw pixel values
    // including the alpha byte can be compared.
    EXPECT_EQ(DisplayDragObject->GetDragImage().pixel(50, 30),
              stock.convertToFormat(QImage::Format_RGB32).pixel(50, 30));
    // The second call replaced the items of the first one; had it added to them, there would be
    // four.
    EXPECT_EQ(DisplayDragObject->CameraItems.size(), 2u);
}

TEST_F(DragFixture, TheCameraPictureComesFromTheRendererOnlyWhenDragImagesAreOn) {
    const std::string unsupported = "Preview is not\n\rsupported by HW.";
    const QImage waiting = HelperBitmaps().WaitingForRefresh100.convertToFormat(QImage::Format_RGB32);
    const QImage noData = HelperBitmaps().NoData100.convertToFormat(QImage::Format_RGB32);
    // Each row pairs a state and the drag image switch with the number of copies asked of the
    // renderer. With the switch off, the image and lost states show the unsupported text, while
    // waiting keeps its stock picture. The state without data asks for no copy even with the
    // switch on.
    struct Row {
        const char* name;
        int32_t state;
        bool dragImages;
        std::string failure;
        int copies;
        // What the upper part of the picture shows: the renderer's copy, a stock picture or a text picture.
        std::function<QImage()> expected;
    } rows[] = {
        {"image", dcsImage, true, "", 1,
         [] {
             QImage p(100, 75, QImage::Format_RGB32);
             p.fill(kBlue);
             return p;
         }},
        {"off", dcsImage, false, "", 0,
         [&] { return DisplayDragObject->CreateNonSupportedBitmap(unsupported); }},
        {"lost, off", dcsCameraLost, false, "", 0,
         [&] { return DisplayDragObject->CreateNonSupportedBitmap(unsupported); }},
        {"waiting, off", dcsWaitingForRefresh, false, "", 0, [&] { return waiting; }},
        {"no data, on", dcsNoData, true, "", 0, [&] { return noData; }},
        {"copy fails", dcsImage, true, "device gone", 1,
         [&] { return DisplayDragObject->CreateNonSupportedBitmap("device gone"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the drag image bit is cleared, so all other functions stay on and cannot be the
        // cause of a difference.
        DirectXFunctions = row.dragImages ? AllDirectXFunctions : AllDirectXFunctions & ~DXF(dxfDragImages);
        auto item = std::make_unique<FakeItem>(row.state);
        // The failure must be set before SetCamera, because the copy is made inside that call; the
        // count is checked below before the drag image is even fetched.
        item->Failure = row.failure;
        FakeItem* raw = item.get();
        DisplayDragObject->SetCamera(nullptr, std::move(item), QImage(), 0, nullptr, nullptr);
        EXPECT_EQ(raw->Copies, row.copies);
        const QImage image = DisplayDragObject->GetDragImage();
        const QImage expected = row.expected();
        ASSERT_EQ(image.size(), expected.size());
        // Above the name line and inside the frame the picture is the expected one.
        int differing = 0;
        // The margins leave out the frame and the lower rows, where a name or message is drawn
        // from row 61 on. What remains must match in each pixel.
        for (int y = 2; y < 55; ++y)
            for (int x = 2; x < 98; ++x)
                differing += image.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(differing, 0);
        // The name is a char pointer, so comparing it directly with a literal would compare
        // addresses instead of text.
        if (std::string(row.name) == "off") SavePng(image, "drag-camera-no-hw-preview");
    }
    // The text picture itself: grey, yellow border, white text.
    const QImage text = DisplayDragObject->CreateNonSupportedBitmap(unsupported);
    EXPECT_EQ(text.size(), QSize(100, 75));
    EXPECT_TRUE(IsColor(text.pixel(0, 0), kYellow));
    EXPECT_TRUE(IsColor(text.pixel(3, 3), QColor(128, 128, 128)));
    EXPECT_GT(CountInside(text, Qt::white), 5);
}

// ---------------------------------------------------------------------------------------------------------
// Drags through Qt

// A drop target standing in for a display: takes camera drops (freeing the items as a display does) and
// layouts; refuses views.
struct TestReceiver : IQZDragTarget {
    bool DragOver(TQZCustomDragObject& object, QPoint) override {
        // The kind is noted before the answer, so even a refused drag leaves a trace. One drag can
        // add several entries, once for each time the target is asked.
        Kinds.push_back(object.GetKind());
        return object.GetKind() != dkView;
    }
    bool DragDrop(TQZCustomDragObject& object, QPoint pos) override {
        DroppedAt = pos;
        if (object.GetKind() == dkCamera) {
            // The cast relies on the kind just checked; a drag object of another class reporting
            // the same kind would break it.
            auto& camera = static_cast<TQZDisplayDragObject&>(object);
            // The ID has to be read before the items are freed, because the item is gone
            // afterwards.
            if (camera.GetCameraItem()) TakenCamera = camera.GetCameraItem()->GetCameraID();
            camera.FreeCameraItems();
            return true;
        }
        if (object.GetKind() == dkLayout) {
            TakenLayout = static_cast<TQZLayoutDragObject&>(object).LayoutID;
            return true;
        }
        return false;
    }
    std::vector<TQZDragKind> Kinds;
    QPoint DroppedAt;
    TGUID TakenCamera, TakenLayout;
};

// Plays Qt's part of a drag: enter, move and drop on the target widget at pos.
Qt::DropAction PlayDrop(QDrag& drag, QWidget* target, QPoint pos) {
    // Both actions are offered, so the target's own choice decides which one the drop reports.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, actions, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // As in a real drag, a target that refuses the enter event gets neither move nor drop. The
    // result is then IgnoreAction, which BeginDrag reports as false.
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(pos, actions, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) return Qt::IgnoreAction;
    QDropEvent drop(QPointF(pos), actions, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// A camera tree's part of a camera drag: its finish handler frees what was not taken and cancels the
// still-image request.
struct TreeSource {
    std::vector<TGUID> Cancelled;
    std::vector<bool> Finished;
    // The handler removes itself at the end because the drag object is global and lives longer
    // than this source. A handler left behind would be called by the next drag with a pointer to a
    // destroyed object.
    void OnFinish(bool accepted) {
        Finished.push_back(accepted);
        // After an accepted drop the target has already dealt with the items, so only a refused
        // one needs this step.
        if (!accepted)
            DisplayDragObject->DropNotAccepted([this](const TGUID& id) { Cancelled.push_back(id); });
        DisplayDragObject->RemoveFinishHandler(DragFinishHandler<&TreeSource::OnFinish>(this));
    }
};

TEST_F(DragFixture, ADropNobodyTakesFreesTheCamerasAndCancelsTheSnapshotRequest) {
    QWidget tree;
    TreeSource source;
    int freed = 0;
    auto item = std::make_unique<FakeItem>(dcsWaitingForRefresh, false, &freed);
    // Copied now, since the item is destroyed by the time the cancelled requests are compared.
    const TGUID camera = item->ID;
    DisplayDragObject->SetCamera(&tree, std::move(item), QImage(), 0, nullptr, nullptr);
    DisplayDragObject->AddFinishHandler(DragFinishHandler<&TreeSource::OnFinish>(&source));
    int runs = 0;
    // The function runs in place of Qt's own drag loop, which would wait for a real mouse. Its
    // checks therefore see the object while the drag is under way, and its return value is the
    // result of the drag.
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag& drag) {
        ++runs;
        EXPECT_TRUE(DisplayDragObject->IsDragging());
        EXPECT_EQ(drag.hotSpot(), QPoint(50, 25));
        EXPECT_EQ(drag.pixmap().size(), QSize(100, 75));
        return Qt::IgnoreAction;
    });
    EXPECT_FALSE(DisplayDragObject->BeginDrag(&tree));
    // Guards the checks inside the function, which would prove nothing if it were never called.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(DisplayDragObject->IsDragging());
    EXPECT_EQ(source.Finished, std::vector<bool>{false});
    // Exactly one means the item was neither left alive nor destroyed twice.
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(DisplayDragObject->CameraItems.empty());
    EXPECT_EQ(source.Cancelled, std::vector<TGUID>{camera});
    EXPECT_EQ(DisplayDragObject->Source.data(), &tree);
}

TEST_F(DragFixture, ATargetTakesDropsOfItsKindsThroughQtsDragEvents) {
    QWidget tree, display;
    // The size makes the drop point (30, 40) lie inside the widget.
    display.resize(200, 150);
    TestReceiver receiver;
    new TQZDragTargetBinding(&display, &receiver);
    EXPECT_TRUE(display.acceptDrops());
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag& drag) { return PlayDrop(drag, &display, {30, 40}); });

    // A camera: the target takes it; the tree's handler sees acceptance and cancels nothing.
    TreeSource source;
    int freed = 0;
    auto item = std::make_unique<FakeItem>(dcsImage, false, &freed);
    const TGUID camera = item->ID;
    DisplayDragObject->SetCamera(&tree, std::move(item), QImage(), 0, nullptr, nullptr);
    DisplayDragObject->AddFinishHandler(DragFinishHandler<&TreeSource::OnFinish>(&source));
    EXPECT_TRUE(DisplayDragObject->BeginDrag(&tree));
    EXPECT_EQ(receiver.TakenCamera, camera);
    EXPECT_EQ(receiver.DroppedAt, QPoint(30, 40));
    EXPECT_EQ(source.Finished, std::vector<bool>{true});
    EXPECT_TRUE(source.Cancelled.empty());
    // The count stays at one after the finish handler has run, so the source did not free the
    // items a second time.
    EXPECT_EQ(freed, 1); // by the target

    // A layout.
    LayoutDragObject->LayoutID = NameToGUID("{1A1A1A1A-0000-0000-0000-000000000002}");
    EXPECT_TRUE(LayoutDragObject->BeginDrag(&tree));
    EXPECT_EQ(receiver.TakenLayout, LayoutDragObject->LayoutID);

    // A view this target refuses.
    EXPECT_FALSE(ViewDragObject->BeginDrag(&tree));
    // The last kind seen shows that the target was asked and said no, rather than never being
    // reached.
    EXPECT_EQ(receiver.Kinds.back(), dkView);
}

TEST_F(DragFixture, OnlyOurOwnDragsOfThisProcessNameADragObject) {
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    // A valid payload is a known kind word, a space and the process id. The failing rows each
    // spoil one part: another id, an unknown word, no id at all, or the right text under another
    // format.
    struct Row {
        const char* format;
        std::string data;
        TQZCustomDragObject* expected;
    } rows[] = {
        {kQZDragMimeType, "camera " + pid, DisplayDragObject},
        {kQZDragMimeType, "layout " + pid, LayoutDragObject},
        {kQZDragMimeType, "view " + pid, ViewDragObject},
        {kQZDragMimeType, "map " + pid, MapDragObject},
        {kQZDragMimeType, "camera 1", nullptr},
        {kQZDragMimeType, "tour " + pid, nullptr},
        {kQZDragMimeType, "camera", nullptr},
        {"text/plain", "camera " + pid, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        QMimeData mime;
        mime.setData(row.format, QByteArray::fromStdString(row.data));
        EXPECT_EQ(DragObjectFromMimeData(&mime), row.expected);
    }
    // The round trip ties the writer to the reader, so a change of the payload in only one of them
    // fails here. The caller owns the returned object.
    std::unique_ptr<QMimeData> ours(CreateDragMimeData(dkMap));
    EXPECT_EQ(DragObjectFromMimeData(ours.get()), MapDragObject);
}

TEST_F(DragFixture, ASnapshotOfTheFirstCameraDuringTheDragReplacesTheDragImage) {
    QWidget tree;
    auto item = std::make_unique<FakeItem>(dcsWaitingForRefresh);
    const TGUID camera = item->ID;
    DisplayDragObject->SetCamera(&tree, std::move(item), QImage(), 0, nullptr, nullptr);
    // A separate QImage value, so it keeps the old pixels when the drag object replaces its
    // picture.
    const QImage before = DisplayDragObject->GetDragImage();
    // Neither the size nor the exact proportions fit the drag image, so the snapshot has to be
    // scaled to 100 x 75.
    QImage snapshot(200, 152, QImage::Format_RGB32);
    snapshot.fill(QColor(0, 160, 0));
    EXPECT_FALSE(DisplayDragObject->SnapshotArrived(camera, snapshot)); // no drag yet
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag&) {
        // A snapshot of a camera that is not the dragged one must be refused and must leave the
        // picture alone, so no window exists after it.
        EXPECT_FALSE(DisplayDragObject->SnapshotArrived(NameToGUID("{0C0C0C0C-0000-0000-0000-0000000000FF}"),
                                                        snapshot));
        EXPECT_EQ(DisplayDragObject->GetDragImageWindow(), nullptr);
        EXPECT_TRUE(DisplayDragObject->SnapshotArrived(camera, snapshot));
        const QImage& image = DisplayDragObject->GetDragImage();
        EXPECT_EQ(image.size(), QSize(100, 75));
        EXPECT_TRUE(IsColor(image.pixel(50, 30), QColor(0, 160, 0)));
        EXPECT_TRUE(IsColor(image.pixel(0, 0), kYellow));
        SavePng(image, "drag-camera-snapshot");
        // The replaced picture follows the cursor at the hot spot.
        QWidget* window = DisplayDragObject->GetDragImageWindow();
        EXPECT_TRUE(window && window->isVisible());
        // An explicit return is used because the ASSERT macros of googletest return nothing and do
        // not compile in a function that returns a value.
        if (!window) return Qt::IgnoreAction;
        // Subtracting the hot spot puts that point of the picture exactly under the cursor.
        EXPECT_EQ(window->pos(), QCursor::pos() - DisplayDragObject->GetHotSpot());
        DisplayDragObject->HideDragImage();
        EXPECT_FALSE(window->isVisible());
        DisplayDragObject->ShowDragImage();
        EXPECT_TRUE(window->isVisible());
        return Qt::IgnoreAction;
    });
    DisplayDragObject->BeginDrag(&tree);
    // The window lasts only as long as the drag, so the pointer taken inside the function must not
    // be kept beyond it.
    EXPECT_EQ(DisplayDragObject->GetDragImageWindow(), nullptr);
    // The snapshot itself outlives the drag: it stays the drag image after the window is gone.
    EXPECT_NE(DisplayDragObject->GetDragImage(), before);
}

} // namespace

} // namespace QZDragObjects_test
