// The entry point and its dispatch, the driver-life, information and draw messages, in-process.
#include "codec/QZCodecDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "codec/QZTalvorOSD.h"
#include "foundation/QZCriticalSection.h"
#include "tests/codec/CodecDriverFixture.h"

namespace QZCodecDriver_test {
namespace {

namespace fs = std::filesystem;

// The names of the process's threads.
std::vector<std::string> ThreadNames() {
    // Each entry of /proc/self/task is one thread of this process. getline drops the newline that
    // ends the comm file, so a name can be compared with a plain string.
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(CodecDriverTest, LoadStartsTheRunnerWhichMakesTheInstanceManagerAndTheGuiApplication) {
    // The id is read through the manager while the driver is loaded. It must differ from the
    // calling thread's, which shows that the manager lives on a thread of its own.
    const std::string runnerId = std::to_string(GetInstanceMgr()->ThreadID());
    EXPECT_NE(GetInstanceMgr()->ThreadID(), GetCurrentThreadID());
    EXPECT_EQ(m_debug.Count("Create Instance manager from :" + runnerId), 1);
    const auto names = ThreadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Test"), names.end());
    // The host (this test program) has no Qt application: the runner made one and is its GUI thread.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    // A Qt object belongs to the thread that constructed it, so a different thread here proves
    // that the application was not made by the test's own thread.
    EXPECT_NE(QCoreApplication::instance()->thread(), QThread::currentThread());
    EXPECT_TRUE(CodecOwnsGui());
}

// The driver's life from load to free, each test from an empty data folder of its own (a branding file
// another test left there would be read at load).
class CodecDriverLife : public testing::Test {
  protected:
    void SetUp() override { UseFreshCodecDataFolder(); }
};

TEST_F(CodecDriverLife, LoadAndFreeWriteTheirLinesAndFreeEverything) {
    // The collector has to exist before the load, because the lines written during the load are
    // part of the final comparison.
    TDebugLines debug;
    ASSERT_EQ(Send(0, DRV_LOAD), 1);
    ASSERT_NE(GetInstanceMgr(), nullptr);
    // Kept as text now: the manager is gone after the free, but its thread id is still needed for
    // the expected lines.
    const std::string runnerId = std::to_string(GetInstanceMgr()->ThreadID());
    EXPECT_EQ(Send(0, DRV_LOAD), 1) << "a second load keeps the running driver";
    const uintptr_t id = OpenInstance();
    ASSERT_GT(id, 1u);
    // The instance opened above is left open on purpose, so the free itself has to destroy it.
    EXPECT_EQ(Send(0, DRV_FREE), 1) << "an instance still open is freed with the instance manager";
    EXPECT_EQ(GetInstanceMgr(), nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the driver's own application goes at free";
    EXPECT_EQ(Send(0, DRV_FREE), 1) << "a free without load";
    // The load reports the video card's YUY2 conversion, "yes" under an X server with GL, else "no".
    std::vector<std::string> lines = debug.Lines();
    ASSERT_FALSE(lines.empty());
    // This line depends on the machine, so it is checked alone and taken out before the exact
    // comparison. rfind with position 0 is a prefix test.
    if (lines.front().rfind("YUY2 conversion: ", 0) == 0) {
        EXPECT_TRUE(lines.front() == "YUY2 conversion: yes" || lines.front() == "YUY2 conversion: no")
            << lines.front();
        lines.erase(lines.begin());
    }
    // The whole list is compared, so order and extra lines count too. Two loads give one creation
    // line, the manager's destroy line comes before the instance's, and the second free adds
    // nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"Create Instance manager from :" + runnerId, "OK",
                                               "CreateInstance from: " + runnerId,
                                               "Destroy Instance manager from :" + runnerId,
                                               "DestroyInstance from: " + runnerId}));
}

TEST_F(CodecDriverLife, TheDetectorKindsAreRegisteredOnceByTheFirstLoad) {
    int registrations = 0;
    // The same object goes into both loads below, so its Registered flag outlives each free and
    // stops the second load from running the callback again.
    TQZDetectorKindRegistration counting{[&] { ++registrations; }};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(LoadCodecDriver(CheckYUY2Conversion, counting), 1);
        EXPECT_EQ(Send(0, DRV_FREE), 1);
    }
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(counting.Registered);
    // The driver a host loads has registered the on-screen display's kinds at its first load.
    ASSERT_EQ(Send(0, DRV_LOAD), 1);
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    EXPECT_TRUE(CodecDetectorKinds().Registered);
    EXPECT_TRUE(CodecKindRegistered(kTalvorOSDKindName));
    // A new object is needed here: the ones used above are already marked as registered, and their
    // callbacks would not run again.
    TQZDetectorKindRegistration failing{[] { throw Exception("no registry"); }};
    TDebugLines debug;
    ASSERT_EQ(LoadCodecDriver(CheckYUY2Conversion, failing), 1)
        << "a failing registration does not stop the load";
    EXPECT_NE(GetInstanceMgr(), nullptr);
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    EXPECT_EQ(debug.Count("Error in RegisterDetectorKinds: Exception: no registry"), 1);
}

TEST_F(CodecDriverLife, AFailedStartStillLoadsThenOpensNothing) {
    TDebugLines debug;
    // The throwing check makes the start fail, yet the load answers 1. A host cannot tell the two
    // cases apart by the answer; the missing manager is what shows it.
    EXPECT_EQ(LoadCodecDriver([]() -> bool { throw Exception("Start refused for a test."); }), 1);
    EXPECT_EQ(GetInstanceMgr(), nullptr);
    EXPECT_EQ(OpenInstance(), 0u);
    ICOPEN open;
    open.fccType = ICTYPE_VIDEO;
    EXPECT_EQ(Send(0, DRV_OPEN, 0, 0), 0) << "no instance manager answers 0 before looking at the record";
    EXPECT_EQ(Send(0, DRV_CLOSE), 1);
    EXPECT_EQ(Send(0x1234, DRV_CLOSE), 1);
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    EXPECT_TRUE(debug.HasPrefix("Error in StartDriver: "));
    // The OK line comes even after a failed start, so it marks the end of the load and is no sign
    // of a working driver.
    EXPECT_EQ(debug.Count("OK"), 1);
}

TEST_F(CodecDriverTest, DispatchAnswersEachMessageByTheFirstHandlerOwningIt) {
    // One message sent without an instance and the answer it must get. Name is there to identify
    // the row when it fails.
    struct Row {
        const char* Name;
        uint32_t Message;
        intptr_t Param1;
        intptr_t Expected;
    };
    // Just the compression is set, which is enough for the compress query. The rows hold this
    // header's address, so it must live as long as they do.
    BITMAPINFOHEADER qrv1{};
    qrv1.biCompression = kQRV1;
    const Row rows[] = {
        {"DRV_ENABLE", DRV_ENABLE, 0, 1},
        {"DRV_DISABLE", DRV_DISABLE, 0, 1},
        {"DRV_CONFIGURE", DRV_CONFIGURE, 0, 1},
        {"DRV_QUERYCONFIGURE", DRV_QUERYCONFIGURE, 0, 0},
        {"DRV_INSTALL", DRV_INSTALL, 0, 1},
        {"DRV_REMOVE", DRV_REMOVE, 0, 1},
        {"ICM_GETSTATE", ICM_GETSTATE, 0, 0},
        {"ICM_SETSTATE", ICM_SETSTATE, 0, 0},
        {"ICM_CONFIGURE query", ICM_CONFIGURE, -1, -1},
        {"ICM_CONFIGURE", ICM_CONFIGURE, 0, -1},
        {"ICM_ABOUT query", ICM_ABOUT, -1, 0},
        {"ICM_GETDEFAULTQUALITY", ICM_GETDEFAULTQUALITY, 0, -1},
        {"ICM_GETQUALITY", ICM_GETQUALITY, 0, -1},
        {"ICM_SETQUALITY", ICM_SETQUALITY, 0, -1},
        {"ICM_GETDEFAULTKEYFRAMERATE", ICM_GETDEFAULTKEYFRAMERATE, 0, -1},
        // -400 of the first two handlers passes on to the compress handler.
        {"ICM_COMPRESS_QUERY (third handler)", ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&qrv1), 0},
        {"ICM_COMPRESS_FRAMES_INFO", ICM_COMPRESS_FRAMES_INFO, 0, -1},
        // Nobody owns these: every handler passes, -1.
        {"unknown message", 0x7777, 0, -1},
        {"DRV_USER", DRV_USER, 0, -1},
        // The fourth handler's: without an instance no drawing, a missing format refused, palettes refused.
        {"ICM_DECOMPRESS without an instance", ICM_DECOMPRESS, 0, 1},
        {"ICM_DECOMPRESS_QUERY without a format", ICM_DECOMPRESS_QUERY, 0, -2},
        {"ICM_DECOMPRESS_GET_PALETTE", ICM_DECOMPRESS_GET_PALETTE, 0, -1},
    };
    // Driver id 0 means no instance, so these answers have to come about without any instance
    // state.
    for (const Row& row : rows)
        EXPECT_EQ(Send(0, row.Message, row.Param1), row.Expected) << row.Name;
    // Every draw message refuses, so that hosts never take the driver for a renderer.
    for (uint32_t message :
         {ICM_DRAW_BEGIN,         ICM_DRAW_GET_PALETTE,   ICM_DRAW_START,         ICM_DRAW_STOP,
          ICM_DRAW_END,           ICM_DRAW_QUERY,         ICM_DRAW_GETTIME,       ICM_DRAW,
          ICM_DRAW_WINDOW,        ICM_DRAW_SETTIME,       ICM_DRAW_REALIZE,       ICM_DRAW_FLUSH,
          ICM_DRAW_RENDERBUFFER,  ICM_DRAW_START_PLAY,    ICM_DRAW_STOP_PLAY,     ICM_GETBUFFERSWANTED,
          ICM_DRAW_SUGGESTFORMAT, ICM_DRAW_CHANGEPALETTE, ICM_DECOMPRESSEX_BEGIN, ICM_DECOMPRESSEX_QUERY,
          ICM_DECOMPRESSEX,       ICM_DECOMPRESSEX_END,   ICM_SET_STATUS_PROC})
        EXPECT_EQ(Send(0, message), -1) << std::hex << message;
    // Each handler on its own answers -400 for what is not its own.
    std::shared_ptr<TQZCodecInstance> none;
    // The handlers are called directly here, since through the dispatch this value would be taken
    // as "ask the next one" and would not reach the caller.
    EXPECT_EQ(DriverMessage(none, ICM_GETINFO, 0, 0), ICERR_CUSTOM);
    EXPECT_EQ(InformationMessage(nullptr, DRV_OPEN, 0, 0), ICERR_CUSTOM);
    EXPECT_EQ(DrawMessage(nullptr, ICM_COMPRESS, 0, 0), ICERR_CUSTOM);
    // An exception is also answered with -1, the same as an ordinary refusal. Without this check a
    // handler that threw could pass for one that refused in the rows above.
    EXPECT_EQ(m_debug.Count("Exception In DriverProc"), 0);
}

TEST_F(CodecDriverTest, AnExceptionInsideAnswersMinusOneAndWritesItsLine) {
    // The callable stands in for the dispatch, so the catching wrapper is tested without needing a
    // message that fails.
    EXPECT_EQ(AnswerDriverMessage([]() -> intptr_t { throw Exception("Raised for a test."); }), -1);
    EXPECT_EQ(AnswerDriverMessage([]() -> intptr_t { throw 1; }), -1)
        << "not only the foundation's exceptions";
    EXPECT_EQ(AnswerDriverMessage([] { return intptr_t(7); }), 7);
    EXPECT_EQ(Send(0, ICM_SETSTATE), 0) << "the next message is answered as usual";
    // One line for each of the two throws; the normal answer 7 and the message after it add none.
    EXPECT_EQ(m_debug.Count("Exception In DriverProc"), 2);
}

TEST_F(CodecDriverTest, OpenMakesAnInstanceOnlyForVideoCompressorsAndCloseFreesIt) {
    const uint32_t runnerId = GetInstanceMgr()->ThreadID();
    // Without an open record the answer is 1, and no instance is made. Together with 0 for a
    // refusal this is why a real id is expected to be greater than 1.
    EXPECT_EQ(Send(0, DRV_OPEN, 0, 0), 1) << "an open for configuration only";
    EXPECT_EQ(GetInstanceMgr()->InstanceCount(), 0);

    ICOPEN vids;
    vids.fccType = streamtypeVIDEO;
    // An arbitrary mark: if a refused open wrote its result into the record, the mark would be
    // gone.
    vids.dwError = 12345;
    EXPECT_EQ(Send(0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&vids)), 0);
    EXPECT_EQ(vids.dwError, 12345) << "untouched";
    EXPECT_EQ(GetInstanceMgr()->InstanceCount(), 0);

    ICOPEN vidc;
    vidc.fccType = ICTYPE_VIDEO;
    vidc.fccHandler = mmioFOURCC('X', 'Y', 'Z', 'W'); // not compared
    vidc.dwFlags = ICMODE_DECOMPRESS;
    // The same mark again, but a successful open has to overwrite it with ICERR_OK.
    vidc.dwError = 12345;
    const uintptr_t id = uintptr_t(Send(0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&vidc)));
    ASSERT_GT(id, 1u);
    EXPECT_EQ(vidc.dwError, ICERR_OK);
    const auto instance = GetInstanceMgr()->FindInstance(id);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(instance.get()), id) << "the driver id is the instance's address";
    EXPECT_EQ(instance->Mode(), ICMODE_DECOMPRESS);
    EXPECT_TRUE(instance->Rendering());
    // Lookup by index: with one instance open 0 is the valid index, and both 1 and -1 answer null
    // instead of reaching outside the list.
    EXPECT_EQ(GetInstanceMgr()->GetInstance(0), instance);
    EXPECT_EQ(GetInstanceMgr()->GetInstance(1), nullptr);
    EXPECT_EQ(GetInstanceMgr()->GetInstance(-1), nullptr);
    EXPECT_EQ(m_debug.Count("CreateInstance from: " + std::to_string(runnerId)), 1) << "made on the runner";

    EXPECT_EQ(Send(id, DRV_CLOSE), 1);
    EXPECT_EQ(GetInstanceMgr()->InstanceCount(), 0);
    EXPECT_EQ(GetInstanceMgr()->FindInstance(id), nullptr);
    // The test's own pointer keeps the closed object alive so that it can still be examined. A
    // count of 1 shows that the driver gave up its references.
    EXPECT_EQ(instance.use_count(), 1) << "only this test holds it now";
}

TEST_F(CodecDriverTest, ADriverIdThatIsNoOpenInstanceCountsAsNone) {
    const uintptr_t id = OpenInstance();
    ASSERT_GT(id, 1u);
    // Values that are no instance: the driver must never look behind them.
    int notAnInstance = 0;
    // No instance, the answer of a configuration open, the address of some other object, an
    // arbitrary number and the largest value. Since real ids are addresses, an id has to be looked
    // up among the open instances before it is used as a pointer.
    const uintptr_t ids[] = {0, 1, reinterpret_cast<uintptr_t>(&notAnInstance), 0xDEADBEEF, ~uintptr_t(0)};
    for (uintptr_t other : ids) {
        // Each of these three messages would change a real instance: its rendering switch, its
        // begin count or its being open. The checks after the loop show that the open one kept all
        // three.
        EXPECT_EQ(Send(other, ICM_DRAW_STOP), -1) << other;
        EXPECT_EQ(Send(other, ICM_COMPRESS_BEGIN), 0) << other;
        EXPECT_EQ(Send(other, DRV_CLOSE), 1) << other;
    }
    EXPECT_EQ(GetInstanceMgr()->InstanceCount(), 1) << "none of them closed the real instance";
    EXPECT_TRUE(GetInstanceMgr()->FindInstance(id)->Rendering());
    EXPECT_EQ(GetInstanceMgr()->FindInstance(id)->BeginCount.load(), 0);
    EXPECT_EQ(Send(id, DRV_CLOSE), 1);
    EXPECT_EQ(Send(id, DRV_CLOSE), 1) << "a closed instance is none";
}

TEST_F(CodecDriverTest, DrawStopAndStartSwitchRendering) {
    const uintptr_t id = OpenInstance(ICMODE_DECOMPRESS);
    const auto instance = GetInstanceMgr()->FindInstance(id);
    ASSERT_NE(instance, nullptr);
    // The answer is a refusal although the switch takes effect, so the result must be read from
    // the instance and not from the return value.
    EXPECT_EQ(Send(id, ICM_DRAW_STOP), -1);
    EXPECT_FALSE(instance->Rendering());
    EXPECT_EQ(Send(id, ICM_DRAW_QUERY), -1);
    EXPECT_FALSE(instance->Rendering()) << "other draw messages change nothing";
    EXPECT_EQ(Send(id, ICM_DRAW_START), -1);
    EXPECT_TRUE(instance->Rendering());
    EXPECT_EQ(Send(id, DRV_CLOSE), 1);
}

TEST_F(CodecDriverTest, GetInfoClearsAndFillsTheWholeRecord) {
    ICINFO info;
    // The pattern makes each byte the driver leaves unwritten visible. The cast to void* avoids
    // the compiler's warning about overwriting a class object with memset.
    std::memset(static_cast<void*>(&info), 0xCC, sizeof info);
    // 568 is the whole record: six 32-bit fields (24 bytes) and texts of 16, 128 and 128 two-byte
    // characters (32 + 256 + 256). A given size of 4 does not shorten it.
    EXPECT_EQ(Send(0, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), 4), 568)
        << "the size given is not read";
    EXPECT_EQ(info.dwSize, 568u);
    EXPECT_EQ(info.fccType, mmioFOURCC('v', 'i', 'd', 'c'));
    EXPECT_EQ(info.fccHandler, mmioFOURCC('Q', 'R', 'V', '1'));
    EXPECT_EQ(info.dwFlags, 172u);
    EXPECT_EQ(info.dwVersion, 1u);
    EXPECT_EQ(info.dwVersionICM, 0x104u);
    EXPECT_EQ(std::u16string(info.szName), u"Quorvane Video");
    EXPECT_EQ(std::u16string(info.szDescription), u"Quorvane Video Codec");
    EXPECT_EQ(std::u16string(info.szDriver), u"libQuorvaneVideoCodec.so");
    // The name has 14 characters and the description 20, so from there on the terminator and the
    // rest must be zero and not the 0xCC pattern.
    for (size_t i = 14; i < 16; ++i)
        EXPECT_EQ(info.szName[i], 0) << i;
    for (size_t i = 20; i < 128; ++i)
        EXPECT_EQ(info.szDescription[i], 0) << i;
    EXPECT_EQ(Send(0, ICM_GETINFO, 0, 0), 0) << "no record, nothing written";
}

TEST_F(CodecDriverTest, BeginAndEndMoveTheSharedBeginCount) {
    const uintptr_t id = OpenInstance();
    const auto instance = GetInstanceMgr()->FindInstance(id);
    ASSERT_NE(instance, nullptr);
    // Begin lifts a count below 1 to 1 and leaves a higher one alone (-3 to 1, 5 to 5). End takes
    // one off unless the count is 0 (5 to 4, -2 to -3, 0 stays 0).
    struct Row {
        int32_t Before;
        uint32_t Message;
        int32_t After;
    };
    const Row rows[] = {
        {0, ICM_COMPRESS_BEGIN, 1}, {1, ICM_COMPRESS_BEGIN, 1}, {-3, ICM_COMPRESS_BEGIN, 1},
        {5, ICM_COMPRESS_BEGIN, 5}, {1, ICM_COMPRESS_END, 0},   {0, ICM_COMPRESS_END, 0},
        {5, ICM_COMPRESS_END, 4},   {-2, ICM_COMPRESS_END, -3},
    };
    for (const Row& row : rows) {
        // Stored directly, because compress begin and end starting from 0 move just between 0 and
        // 1 and would not reach values such as 5 or -3.
        instance->BeginCount.store(row.Before);
        EXPECT_EQ(Send(id, row.Message), 0);
        EXPECT_EQ(instance->BeginCount.load(), row.After) << row.Before << " " << std::hex << row.Message;
    }
    // Above 1 on purpose: a close that did a single end would leave 2 here.
    instance->BeginCount.store(3);
    EXPECT_EQ(Send(id, DRV_CLOSE), 1);
    EXPECT_EQ(instance->BeginCount.load(), 0) << "close brings the count to 0";
}

TEST(CodecDriverDebugOutput, LinesReachStderrOnlyWithQZCodecDebug) {
    // An empty value and "0" both leave the output off. The changes take effect within one
    // process, so the setting must not be fixed for good by the first load.
    for (const char* value : {"", "0", "1"}) {
        setenv("QZ_CODEC_DEBUG", value, 1);
        // The capture spans both load and free, and must begin before the load because that is
        // when the OK line is written.
        testing::internal::CaptureStderr();
        ASSERT_EQ(Send(0, DRV_LOAD), 1);
        EXPECT_EQ(Send(0, DRV_FREE), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool on = std::string(value) == "1";
        EXPECT_EQ(err.find("QuorvaneVideoCodec: OK\n") != std::string::npos, on)
            << "'" << value << "': " << err;
    }
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow.
    unsetenv("QZ_CODEC_DEBUG");
}

} // namespace

} // namespace QZCodecDriver_test
