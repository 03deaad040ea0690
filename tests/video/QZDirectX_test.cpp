// Devices per monitor and the resource table, under Xvfb.
#include "video/QZDirectX.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <optional>

#include "foundation/QZStreams.h"
#include "platform/gl/QZGLMath.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"

namespace QZDirectX_test {
using namespace qzgl;

namespace {

// Exercises the per-monitor devices, the shared resource table and the recovery of a lost device.
// The fixture builds the global manager and table before each test and finalizes them afterwards,
// so ids and user counts start afresh. Tests get a device owned by the manager through MakeDevice,
// or build a TQZDirectX of their own on the stack. Recovery is driven by forcing a lost state on
// the GL device: the device's wait is replaced by a callback that records the delay and lets the
// test change that state. The holder test at the end stands outside the fixture and manages the
// globals itself.
class DirectXTest : public ::testing::Test {
  protected:
    // Filled in SetUp and not reset in TearDown, so the replacement still catches error boxes
    // while FinalizeDirectX runs; it goes when the fixture object is destroyed.
    std::optional<TQZScopedDirectXErrorBoxProc> m_scopedDirectXErrorBoxProc;
    void SetUp() override {
        REQUIRE_GL_APP();
        InitalizeDirectX();
        // A device constructed while this is false comes out unusable, so it has to be set before
        // MakeDevice or any local device.
        DirectXValidated = true;
        m_scopedDirectXErrorBoxProc.emplace([this](const std::string& text) { boxes.push_back(text); });
    }
    void TearDown() override {
        // Runs after the test body has returned, so devices held as locals are already destroyed
        // when the manager and the table go.
        FinalizeDirectX();
        DirectXValidated = false;
    }
    // Creates the device for monitor 0 and looks it up again. The pointer belongs to the manager
    // and is good only until FinalizeDirectX; after that a test has to call this again. Each call
    // also registers one more user of the device.
    TQZDirectX* MakeDevice() {
        QZDirectXManager->CreateForMonitor(0, nullptr, false);
        TQZDirectX* dx = QZDirectXManager->GetByMonitor(0);
        EXPECT_TRUE(dx->Usable) << dx->ErrorText;
        // The device's wait while lost is the test's, so that a lost round costs no real second.
        dx->LostWait = [this](uint32_t ms) {
            // Recorded before onWait runs, so the callback sees the current round included: during
            // the third wait waits.size() is already 3.
            waits.push_back(ms);
            if (onWait) onWait();
        };
        return dx;
    }
    std::vector<uint32_t> waits;
    // Called inside each wait, and empty unless a test sets it. It is the place to move a lost
    // device on to another state, since the test's own code does not run again until the recovery
    // returns.
    std::function<void()> onWait;
    std::vector<std::string> boxes;
};

TEST_F(DirectXTest, DisplaysOnOneScreenShareItsDevice) {
    QZDirectXManager->CreateForMonitor(0, nullptr, false);
    TQZDirectX* first = QZDirectXManager->GetByMonitor(0);
    QZDirectXManager->CreateForMonitor(0, nullptr, false);
    EXPECT_EQ(QZDirectXManager->GetByMonitor(0), first);
    EXPECT_EQ(first->UserCount, 2);
    EXPECT_EQ(QZDirectXManager->Primary, first);
    EXPECT_EQ(first->Name, "DirectX0");
    // QScreen reports device-independent pixels while the back buffer is in physical ones: 800 x
    // 600 at a ratio of 2 means 1600 x 1200.
    QSize screen =
        QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio();
    EXPECT_EQ(first->BackBuffer->Width(), uint32_t(screen.width()));
    EXPECT_EQ(first->BackBuffer->Height(), uint32_t(screen.height()));
    EXPECT_NE(first->SmallFontId, -1);
    EXPECT_NE(first->LargeFontId, -1);
    EXPECT_EQ(first->FontId, first->SmallFontId);
    EXPECT_EQ(first->CircleVertices.size(), 13u);
    // Written out instead of using EXPECT_THROW so that the message can be compared too. FAIL ends
    // the test if the lookup returns.
    try {
        QZDirectXManager->GetByMonitor(1);
        FAIL() << "no device on monitor 1";
    } catch (const EQZDirectXException& e) {
        EXPECT_STREQ(e.what(), "DirectX not found");
    }
}

// Errors gather in one string, each starting with its own line break, indent and bullet, so the
// text can be appended straight to a heading. The result code is put in parentheses only when it
// is not 0.
TEST_F(DirectXTest, ErrorsAreBulletedLinesAndMakeTheDeviceUnusable) {
    DirectXValidated = false;
    // Unusable but without any text: an empty ErrorText alone does not tell that a device works,
    // so callers have to look at Usable.
    TQZDirectX early(nullptr, 0, "early", false, 16, 16, false, false);
    EXPECT_FALSE(early.Usable) << "made before the card test";
    EXPECT_TRUE(early.ErrorText.empty());
    DirectXValidated = true;
    TQZDirectX dx(nullptr, 0, "dx", false, 16, 16, false, false);
    ASSERT_TRUE(dx.Usable) << dx.ErrorText;
    dx.AddError("Text", D3DERR_INVALIDCALL);
    dx.AddError("Other", 0);
    EXPECT_EQ(dx.ErrorText, "\r\n  \u2022 Text (D3DERR_INVALIDCALL)\r\n  \u2022 Other");
    EXPECT_FALSE(dx.Usable);
    // A code without a known name falls back to a sentence carrying its hexadecimal value, whereas
    // D3DERR_INVALIDCALL above is shown by name.
    EXPECT_EQ(GetDirectXErrorText(MakeResult(0x88761234)),
              "dxerr9ab.dll library is not found. Description for 0x88761234 is not available.");
    try {
        ShowDirectXErrorMessage(D3DERR_NOTAVAILABLE, "Step()");
        FAIL();
    } catch (const EQZDirectXException& e) {
        EXPECT_STREQ(e.what(), "Error!\r\nProc: Step()\r\n Message: D3DERR_NOTAVAILABLE");
    }
    // A monitor number without a screen does not make the constructor throw; the failure is left
    // in Usable and ErrorText.
    TQZDirectX noScreen(nullptr, 7, "none", false, 16, 16, false, false);
    EXPECT_FALSE(noScreen.Usable);
    EXPECT_EQ(noScreen.ErrorText, "\r\n  \u2022 Cannot create Direct3D.");
}

// The free list is first in, first out: a release appends the id and a create takes the oldest one
// before the table grows. The steps build on each other, so the list's content at each point
// depends on the ones before.
TEST_F(DirectXTest, IdsFollowTheFreeListRules) {
    TQZDirectX* dx = MakeDevice();
    auto& table = *QZDirectXResources;
    // Starts from -1 and checks the result inside, so a failed create is reported where it happens
    // and not as a puzzling id later.
    auto make = [&] {
        int id = -1;
        EXPECT_EQ(table.CreateTexture(dx, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
        return id;
    };
    int a = make(), b = make(), c = make();
    // Releasing overwrites the variable passed in with -1, so a copy is handed over and a keeps
    // the number to compare with.
    int again = a;
    table.ReleaseTexture(again);
    EXPECT_EQ(again, -1);
    EXPECT_EQ(make(), a) << "create, release, create gives the first id again";
    // The list becomes c, a; the next two creates therefore give c and then a. Last in, first out
    // would give them the other way round.
    int first = c, second = a;
    table.ReleaseTexture(first);
    table.ReleaseTexture(second);
    EXPECT_EQ(make(), c) << "ids come back in release order";
    EXPECT_EQ(make(), a);
    int none = -1;
    table.ReleaseTexture(none);
    EXPECT_EQ(none, -1);
    // Both copies hold a valid-looking id, and the second release meets a record already marked
    // Free. Listing b twice would later hand one slot to two owners. The list holds nothing but b
    // because c and a were taken again above.
    int copy1 = b, copy2 = b;
    table.ReleaseTexture(copy1);
    table.ReleaseTexture(copy2);
    EXPECT_EQ(table.FreeTextures(), std::vector<int>{b}) << "released through two copies, listed once";
    EXPECT_TRUE(table.GetTexture(b)->Free);
    EXPECT_EQ(table.GetTexture(b)->Texture, nullptr);
    // Ids run from 0 to TextureCount() - 1; both neighbours of that range give null instead of a
    // record.
    EXPECT_EQ(table.GetTexture(-1), nullptr);
    EXPECT_EQ(table.GetTexture(int(table.TextureCount())), nullptr);

    // A record reference stays valid while the table grows.
    TQZDirectXTexture* held = table.GetTexture(a);
    // The first round takes the freed slot of b and the other 99 add records. If growing moved the
    // existing ones, held would point at freed memory.
    for (int i = 0; i < 100; ++i)
        make();
    EXPECT_EQ(held, table.GetTexture(a));
    EXPECT_EQ(held->Width, 4u);

    // No device: nothing, id -1, INVALIDCALL.
    int id = 5;
    // The old value 5 must not survive the failure, or the caller would go on to use somebody
    // else's texture.
    EXPECT_EQ(table.CreateTexture(nullptr, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(id, -1);
    // Here the device is valid and the stream is the missing part; the answer is the same code.
    EXPECT_EQ(table.CreateTextureFromStream(dx, nullptr, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, id),
              D3DERR_INVALIDCALL);
}

// A render target texture can own two entries of the surface table, its level 0 and its depth
// buffer. They are released along with the texture, and a sweep over the device's resources also
// meets them as surfaces, so each slot could be freed twice.
TEST_F(DirectXTest, ATextureTakesItsLevel0AndDepthSurfacesWithIt) {
    TQZDirectX* dx = MakeDevice();
    auto& table = *QZDirectXResources;
    int plain = -1, surface = -1;
    ASSERT_EQ(table.CreateTextureWithSurface(dx, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                             D3DPOOL_DEFAULT, plain, surface),
              D3D_OK);
    EXPECT_FALSE(table.GetTexture(plain)->HasDepth) << "CreateDepthBuffers is false";
    // The switch belongs to the table and is read when a texture is created. It is put back right
    // after the create, otherwise later render targets would get depth buffers as well.
    table.CreateDepthBuffers = true;
    int texture = -1, level0 = -1;
    ASSERT_EQ(table.CreateTextureWithSurface(dx, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                             D3DPOOL_DEFAULT, texture, level0),
              D3D_OK);
    table.CreateDepthBuffers = false;
    TQZDirectXTexture* record = table.GetTexture(texture);
    ASSERT_TRUE(record->HasDepth && record->HasLevel0Surface);
    int depth = record->DepthSurfaceId;
    EXPECT_EQ(record->Level0SurfaceId, level0);
    EXPECT_EQ(table.GetSurface(level0)->Kind, 3);
    EXPECT_EQ(table.GetSurface(depth)->Kind, 1);
    EXPECT_EQ(table.GetSurface(depth)->Width, 8u);

    // Destroying the device frees all three slots exactly once.
    FinalizeDirectX();
    // A new table, so that the counts below cover this device's resources only. The earlier dx,
    // table and record refer to objects of the finalized set and must not be used from here on,
    // hence the new reference fresh.
    InitalizeDirectX();
    dx = MakeDevice();
    auto& fresh = *QZDirectXResources;
    // The ids of this texture without depth are overwritten by the next create. The release has to
    // find it through its device, not through anything the caller still holds.
    ASSERT_EQ(fresh.CreateTextureWithSurface(dx, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                             D3DPOOL_DEFAULT, texture, level0),
              D3D_OK);
    fresh.CreateDepthBuffers = true;
    ASSERT_EQ(fresh.CreateTextureWithSurface(dx, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                             D3DPOOL_DEFAULT, texture, level0),
              D3D_OK);
    fresh.CreateDepthBuffers = false;
    depth = fresh.GetTexture(texture)->DepthSurfaceId;
    fresh.ReleaseDeviceResources(dx);
    EXPECT_EQ(fresh.FreeTextures().size(), fresh.TextureCount()) << "every texture of the device, once";
    std::vector<int> freeSurfaces = fresh.FreeSurfaces();
    // adjacent_find sees only equal neighbours, so the ids are sorted first: 2, 0, 2 becomes 0, 2,
    // 2 and shows its duplicate. No duplicates and as many entries as surfaces together mean each
    // slot is listed exactly once.
    std::sort(freeSurfaces.begin(), freeSurfaces.end());
    EXPECT_EQ(freeSurfaces.size(), fresh.SurfaceCount());
    EXPECT_TRUE(std::adjacent_find(freeSurfaces.begin(), freeSurfaces.end()) == freeSurfaces.end());
    EXPECT_TRUE(fresh.GetSurface(depth)->Free);
}

// Begin and End form a pair: Begin keeps the current target in SavedRenderTarget and switches to
// the texture, End switches back and lets go of the saved one. Whatever locking the pair does must
// balance, which is why LockCount is compared around it.
TEST_F(DirectXTest, RenderingIntoATextureReadsBackItsColour) {
    TQZDirectX* dx = MakeDevice();
    int texture = -1;
    QZDirectXResources->CreateDepthBuffers = true;
    ASSERT_EQ(QZDirectXResources->CreateTexture(dx, 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                D3DPOOL_DEFAULT, texture),
              D3D_OK);
    QZDirectXResources->CreateDepthBuffers = false;
    TQZGLSurfacePtr before = dx->GetDevice()->GetRenderTarget();
    int locks = dx->LockCount;
    dx->BeginRenderToTexture(texture);
    EXPECT_NE(dx->GetDevice()->GetRenderTarget(), before);
    dx->Clear(0xFF336699);
    dx->EndRenderToTexture(texture);
    EXPECT_EQ(dx->LockCount, locks);
    EXPECT_EQ(dx->GetDevice()->GetRenderTarget(), before);
    EXPECT_EQ(dx->SavedRenderTarget, nullptr);
    // CreateTexture hands out no surface id, so level 0 is fetched from the device for reading.
    TQZGLSurfacePtr level0;
    ASSERT_EQ(dx->GetDevice()->GetSurfaceLevel(QZDirectXResources->GetTexture(texture)->Texture, 0, level0),
              D3D_OK);
    QImage image = dx->GetDevice()->ReadSurface(level0);
    // The first and the last pixel of the 16 x 16 texture, so a clear limited to part of the area
    // would show. The comparison is with the RGB part of 0xFF336699.
    EXPECT_TRUE(PixelIs(image, 0, 0, 0x336699));
    EXPECT_TRUE(PixelIs(image, 15, 15, 0x336699));
}

// Encodes a single-colour picture to PNG in memory, so the stream and memory loaders get real file
// content without a file on disk. The buffer writes into bytes, which therefore has to be declared
// before it.
QByteArray PngOf(int width, int height, uint32_t color) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Walks one resource of each sort through a complete loss. The order checked is: release the
// default pool resources, call the lost handlers, wait and reset, make the resources again, call
// the reset handlers. Handlers may thus rely on finding everything gone in the first call and
// present again in the second.
TEST_F(DirectXTest, LostDeviceReleasesAndRemakesItsDefaultPoolResourcesAroundTheHandlers) {
    DebugLogCapture log;
    TQZDirectX* dx = MakeDevice();
    auto& table = *QZDirectXResources;
    int surface = -1, chain = -1, empty = -1, fromStream = -1, fromMemory = -1, managed = -1, effect = -1;
    ASSERT_EQ(table.CreateOffscreenPlainSurface(dx, 8, 8, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, surface), D3D_OK);
    QWindow window;
    ASSERT_EQ(table.CreateMonitorSwapChain(dx, &window, chain), D3D_OK);
    ASSERT_EQ(table.CreateTexture(dx, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, empty), D3D_OK);
    QByteArray png = PngOf(4, 4, 0xFF00FF00);
    // Stays alive to the end of the test, past the reset, because the texture made from it is
    // filled from it a second time.
    TMemoryStream stream;
    stream.Write(png.constData(), png.size());
    ASSERT_EQ(
        table.CreateTextureFromStream(dx, &stream, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, fromStream),
        D3D_OK);
    ASSERT_EQ(table.CreateTextureFromMemory(dx, 0, 0, png.constData(), uint32_t(png.size()), D3DFMT_A8R8G8B8,
                                            1, fromMemory),
              D3D_OK);
    ASSERT_EQ(table.CreateTexture(dx, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed), D3D_OK);
    std::filesystem::path fx = std::filesystem::path(::testing::TempDir()) / "lost-test.fx";
    // The temporary ofstream is closed at the end of this statement, so the whole text is on disk
    // before the effect is loaded from it.
    std::ofstream(fx)
        << "//@common\nout vec4 fragColor;\n//@technique Plain\nvoid main() { fragColor = vec4(1.0); }\n";
    std::string errors;
    ASSERT_EQ(table.CreateEffectFromFile(dx, fx.string(), nullptr, nullptr, 0, nullptr, effect, errors),
              D3D_OK)
        << errors;
    // Kept to compare identity afterwards: a managed texture has to be the same object after the
    // reset, not an equal one made anew.
    TQZGLTexturePtr managedBefore = table.GetTexture(managed)->Texture;
    // The small font draws once, so it has an atlas to lose.
    TQZRect rect{0, 0, 100, 30};
    table.GetFont(dx->SmallFontId)->Font->DrawText("x", rect, 0, 0xFFFFFFFF);
    ASSERT_TRUE(table.GetFont(dx->SmallFontId)->Font->HasAtlas());

    std::vector<std::string> calls;
    auto lostCheck = [&](const char* who) {
        // who is captured by value because it is a parameter of the enclosing lambda and is gone
        // once the handler has been returned. The rest are locals of the test and outlive the
        // calls.
        return [&, who](TQZDirectX*) {
            calls.push_back(std::string("lost ") + who);
            EXPECT_EQ(table.GetSurface(surface)->Surface, nullptr);
            EXPECT_EQ(table.GetSwapChain(chain)->SwapChain, nullptr);
            EXPECT_EQ(table.GetTexture(empty)->Texture, nullptr);
            EXPECT_FALSE(table.GetFont(dx->SmallFontId)->Font->HasAtlas());
            EXPECT_TRUE(table.GetEffect(effect)->Effect->IsLost());
            EXPECT_EQ(dx->BackBuffer, nullptr);
        };
    };
    auto resetCheck = [&](const char* who) {
        return [&, who](TQZDirectX*) {
            calls.push_back(std::string("reset ") + who);
            EXPECT_NE(table.GetSurface(surface)->Surface, nullptr);
            EXPECT_NE(dx->BackBuffer, nullptr);
        };
    };
    dx->AddDeviceNotify(nullptr, lostCheck("A"), resetCheck("A"));
    int tokenB = dx->AddDeviceNotify(nullptr, lostCheck("B"), resetCheck("B"));
    // A registration with neither handler must pass through the recovery without being called; it
    // adds nothing to calls.
    dx->AddDeviceNotify(nullptr, nullptr, nullptr);

    // Lost for three one-second rounds, then resettable.
    dx->GetDevice()->SetLostStateForTest(D3DERR_DEVICELOST);
    // The third wait makes the device resettable, so the loop ends with exactly three entries.
    // Without this change the device would stay lost and the wait would repeat for ever.
    onWait = [&] {
        if (waits.size() == 3) dx->GetDevice()->SetLostStateForTest(D3DERR_DEVICENOTRESET);
    };
    // Presenting is what notices the loss. It returns only after the recovery, so everything below
    // looks at the finished state.
    dx->Present();
    EXPECT_EQ(waits, (std::vector<uint32_t>{1000, 1000, 1000}));
    EXPECT_EQ(calls, (std::vector<std::string>{"lost A", "lost B", "reset A", "reset B"}));
    EXPECT_FALSE(dx->IsDeviceLost());
    EXPECT_TRUE(log.Contains("DirectX(DirectX0) locked. Locked resource count = 0"));
    EXPECT_TRUE(log.Contains("DirectX(DirectX0) unlocked"));

    EXPECT_NE(table.GetTexture(empty)->Texture, nullptr) << "kind 1 made again";
    EXPECT_NE(table.GetTexture(fromStream)->Texture, nullptr) << "kind 2 made again from its stream";
    EXPECT_EQ(table.GetTexture(fromMemory)->Texture, nullptr) << "kind 3 stays empty";
    EXPECT_EQ(table.GetTexture(managed)->Texture, managedBefore) << "managed untouched";
    EXPECT_NE(table.GetSwapChain(chain)->SwapChain, nullptr);
    EXPECT_FALSE(table.GetEffect(effect)->Effect->IsLost());
    QSize screen =
        QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio();
    EXPECT_EQ(dx->BackBuffer->Width(), uint32_t(screen.width()));
    EXPECT_EQ(table.GetSwapChain(chain)->PresentParameters.BackBufferWidth, uint32_t(screen.width()));
    EXPECT_EQ(dx->LockCount, 0);

    // An owner that went away takes its handlers out; the others keep their order.
    dx->RemoveDeviceNotify(tokenB);
    calls.clear();
    // Resettable from the start, so this pass needs no wait and goes directly to the reset. The
    // return value 1 stands for a reset that worked.
    dx->GetDevice()->SetLostStateForTest(D3DERR_DEVICENOTRESET);
    EXPECT_EQ(dx->CheckDeviceLost(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"lost A", "reset A"}));
}

// The three answers: 0 when the device is in order, 1 when it has just been reset, 2 when it
// cannot be used now. Only D3DERR_DEVICELOST makes the call wait; other failures return at once so
// the caller can go on.
TEST_F(DirectXTest, CheckDeviceLostWaitsOnlyWhileTheDeviceSaysLost) {
    TQZDirectX* dx = MakeDevice();
    EXPECT_EQ(dx->CheckDeviceLost(), 0);
    dx->GetDevice()->SetLostStateForTest(D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(dx->CheckDeviceLost(), 2);
    EXPECT_TRUE(waits.empty());
    // A reset that fails returns 2, logs the unlock and leaves the next check to try again.
    DebugLogCapture log;
    dx->GetDevice()->SetLostStateForTest(D3DERR_DEVICENOTRESET);
    // The forced result stays in force until it is set back to 0 below, so each reset in between
    // would fail.
    dx->GetDevice()->SetResetResultForTest(D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(dx->CheckDeviceLost(), 2);
    EXPECT_TRUE(log.Contains("DirectX(DirectX0) unlocked"));
    EXPECT_EQ(dx->LockCount, 0);
    dx->GetDevice()->SetResetResultForTest(0);
    // The lost state is not set again here: the failed attempt left the device waiting for a
    // reset, and this call picks it up.
    EXPECT_EQ(dx->CheckDeviceLost(), 1);
    EXPECT_NE(dx->BackBuffer, nullptr);
    EXPECT_TRUE(boxes.empty());
}

// Nested locks are counted and the count has to return to 0. The helpers afterwards are checked by
// reading the states back from the GL device.
TEST_F(DirectXTest, CountedLockEntersOnceAndStateHelpersRemember) {
    TQZDirectX* dx = MakeDevice();
    dx->Lock();
    dx->Lock();
    EXPECT_EQ(dx->LockCount, 2);
    dx->Unlock();
    dx->Unlock();
    EXPECT_EQ(dx->LockCount, 0);
    EXPECT_TRUE(dx->DeviceLock.try_lock());
    // Gives back what the successful try_lock took; this pair goes around LockCount.
    dx->DeviceLock.unlock();
    dx->SetAlphaFunc(D3DCMP_GREATEREQUAL);
    dx->SetAlphaTest(true);
    TQZGLDevice* gl = dx->GetDevice();
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHATESTENABLE), 1u);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHAREF), 17u);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHAFUNC), uint32_t(D3DCMP_GREATEREQUAL));
    EXPECT_EQ(gl->GetRenderState(D3DRS_SRCBLEND), uint32_t(D3DBLEND_SRCALPHA));
    EXPECT_EQ(gl->GetRenderState(D3DRS_DESTBLEND), uint32_t(D3DBLEND_INVSRCALPHA));
    dx->SetAlphaTest(false);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(gl->GetSamplerState(0, D3DSAMP_MAGFILTER), uint32_t(D3DTEXF_LINEAR));
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 0u);
    // An id beyond the table leaves stage 0 without a texture instead of keeping the former one or
    // failing.
    dx->SetTexture(12345);
    EXPECT_EQ(gl->GetTexture(0), nullptr);
}

TEST_F(DirectXTest, ALitDepthTestedMapSceneDrawsIntoAPanelsSwapChainLargerThanTheBackBuffer) {
    // A device whose own back buffer is smaller than the panel: the swap chain's picture still gets depth
    // everywhere.
    TQZDirectX dx(nullptr, 0, "map", false, 32, 24, false, false);
    ASSERT_TRUE(dx.Usable) << dx.ErrorText;
    QWindow panel;
    panel.resize(80, 60);
    int chain = -1;
    // The chain belongs to the local device and the local window, so it is released by hand at the
    // end while both still exist.
    ASSERT_EQ(QZDirectXResources->CreateSwapChain(&dx, &panel, false, 80, 60, chain), D3D_OK);
    // Replaces dx.BackBuffer by the chain's buffer and makes it the render target, so Clear,
    // Present and reads through BackBuffer concern the panel until SelectBackBuffer.
    dx.SelectSwapChain(chain);
    TQZGLDevice* device = dx.GetDevice();
    ASSERT_EQ(device->GetRenderTarget(), dx.BackBuffer);
    // The map view's frame: its camera, Z on, the sun on the ground, then a green ground below it that the
    // depth test must hide.
    D3DXMATRIX view, projection, identity;
    // The eye is 100 above the ground and looks down and forward. The direction (0, -100, 50.01)
    // is not parallel to the up vector, which a look-at matrix needs. The ground reaches 500 to
    // each side and fills the whole picture.
    D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 50.01f}, {0, 1, 0});
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 4, 80.0f / 60.0f, 1, 3000);
    device->SetTransform(D3DTS_VIEW, view);
    device->SetTransform(D3DTS_PROJECTION, projection);
    device->SetTransform(D3DTS_WORLD, *D3DXMatrixIdentity(&identity));
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    // Checked with the chain as target, after the clear: the device's own 32 x 24 would give no
    // depth values for most of the 80 x 60 picture.
    ASSERT_GE(device->GetDepthStencilSurface()->Width(), 80u);
    ASSERT_GE(device->GetDepthStencilSurface()->Height(), 60u);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    // Without culling the order of the corners does not decide whether the ground is seen from
    // above.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    D3DLIGHT9 sun;
    sun.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    D3DXVECTOR3 direction;
    // Lighting takes the cosine between normal and light, so the direction needs length 1:
    // sqrt(2500 + 900 + 2500) = 76.8, and the downward part becomes 30 / 76.8 = 0.39.
    D3DXVec3Normalize(&direction, {50, -30, 50});
    sun.Direction = direction;
    ASSERT_EQ(device->SetLight(0, sun), D3D_OK);
    device->LightEnable(0, true);
    D3DMATERIAL9 material;
    material.Ambient = {1, 1, 1, 1};
    device->SetMaterial(material);
    // One horizontal square at height y with its normals pointing up. The corners go round the
    // square, so the indices 0, 1, 2 and 0, 2, 3 cover it with two triangles.
    auto ground = [](float y, uint32_t colour) {
        TQZMapVertex a{-500, y, -500, 0, 1, 0, colour, 0, 0, 0}, b{500, y, -500, 0, 1, 0, colour, 0, 0, 0},
            c{500, y, 500, 0, 1, 0, colour, 0, 0, 0}, d{-500, y, 500, 0, 1, 0, colour, 0, 0, 0};
        return std::vector<TQZMapVertex>{a, b, c, d};
    };
    device->SetFVF(D3DFVF_MAPVERTEX);
    uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    // The green square lies one unit lower and is drawn last. With no working depth test it would
    // paint over the lit one.
    auto lit = ground(0, 0xFFFFFFFF), below = ground(-1, 0xFF00FF00);
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, lit.data(),
                                             sizeof(TQZMapVertex)),
              D3D_OK);
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16,
                                             below.data(), sizeof(TQZMapVertex)),
              D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // 0.25 ambient + 0.8 x N.L (30 / |(50, -30, 50)|) = 0.563: level 144.
    QImage image = device->ReadSurface(dx.BackBuffer);
    EXPECT_TRUE(PixelIs(image, 40, 30, 0x909090, 2));
    EXPECT_TRUE(PixelIs(image, 75, 55, 0x909090, 2)) << "beyond the device's own 32 x 24";
    dx.Present();
    // Back on the device's back buffer the screen-vertex drawing goes on as before.
    device->SetRenderState(D3DRS_ZENABLE, 0);
    // Takes the device back to its own 32 x 24 buffer. Depth testing was switched off first, as
    // the quad below is placed directly in screen pixels.
    dx.SelectBackBuffer();
    dx.Clear(0xFF000000);
    dx.DrawQuad(TQZFloatRect::Create(0, 0, 8, 8), 0xFF336699);
    EXPECT_TRUE(PixelIs(device->ReadSurface(dx.BackBuffer), 4, 4, 0x336699));
    QZDirectXResources->ReleaseSwapChain(chain);
}

// The tests' device holder: reset puts back every value Open replaced, the program's device before the device
// goes, and frees the device records only when it made them.
TEST(TestDeviceTest, ResetPutsBackWhatOpenReplacedAndFreesOnlyTheRecordsItMade) {
    REQUIRE_GL_APP();
    // Keep is called for each of the five globals that the loop overwrites with its own values.
    TQZTestInstalls values;
    values.Keep(DirectXFunctions);
    values.Keep(DirectXValidated);
    values.Keep(YUVSurfaceFormat);
    values.Keep(VideoPixelFormat);
    values.Keep(MainDirectX);
    for (const bool recordsBefore : {false, true}) {
        SCOPED_TRACE(recordsBefore ? "device records made before" : "no device records before");
        if (recordsBefore) InitalizeDirectX();
        // Null in the first round and the existing table in the second. The one comparison after
        // reset therefore covers both rules: records made by Open are gone, records found by it
        // remain.
        TQZDirectXResourceMgr* const records = QZDirectXResources;
        // With a table left over the first round could not show that the holder frees its own
        // records, so the test is skipped instead of giving a false result.
        if (!recordsBefore && records) GTEST_SKIP() << "an earlier test left the device records";
        // Deliberately unlike what Open installs, so a value that was put back can be told from
        // one that was left alone.
        DirectXFunctions = DXF(dxfDragImages);
        DirectXValidated = false;
        YUVSurfaceFormat = D3DFMT_YUY2;
        VideoPixelFormat = 4;
        MainDirectX = nullptr;
        TQZTestDevice dx;
        ASSERT_TRUE(
            dx.Open("holder", 16, 16,
                    {.AllFunctions = true, .AdapterSurfaces = true, .RGBDecoding = true, .Main = true}));
        EXPECT_EQ(DirectXFunctions, AllDirectXFunctions);
        EXPECT_TRUE(DirectXValidated);
        EXPECT_EQ(YUVSurfaceFormat, AdapterFormat);
        EXPECT_EQ(VideoPixelFormat, int(kcr::kPixelFormatRGB));
        EXPECT_EQ(MainDirectX, dx.get());
        dx.reset();
        EXPECT_FALSE(dx);
        EXPECT_EQ(DirectXFunctions, DXF(dxfDragImages));
        EXPECT_FALSE(DirectXValidated);
        EXPECT_EQ(YUVSurfaceFormat, uint32_t(D3DFMT_YUY2));
        EXPECT_EQ(VideoPixelFormat, 4);
        EXPECT_EQ(MainDirectX, nullptr);
        EXPECT_EQ(QZDirectXResources, records) << "records the holder did not make stay";
        // Balances the InitalizeDirectX of this round; in the other round the holder has already
        // removed the records.
        if (recordsBefore) FinalizeDirectX();
    }
}

} // namespace

} // namespace QZDirectX_test
