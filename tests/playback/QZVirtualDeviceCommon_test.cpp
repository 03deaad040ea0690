/*
 * Checks a writer that stores a recording as data trees laid end to end: one header tree with the
 * picture size and playing rate, then one tree per frame. The tests write into a folder of their
 * own and read the result back, either as raw bytes or tree by tree. Queued events travel with the
 * next frame written, so the order of the AddEventInfo and WriteFrame calls decides which tree
 * holds them. The rest covers the end of a file: closing by destructor or by Close, a file that
 * cannot be created, and a write that fails halfway.
 */
#include "playback/export/QZVirtualDeviceCommon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "playback/export/QZAviWriter.h"

namespace QZVirtualDeviceCommon_test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The file read back with the data tree's stream reader, tree after tree.
std::vector<IQZDataPtr> ReadTrees(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    TReadOnlyBufferStream stream(bytes.data(), bytes.size());
    std::vector<IQZDataPtr> trees;
    // The file holds no tree count, so the loop relies on each load leaving the position at the
    // start of the next tree.
    while (stream.Position() < stream.Size()) {
        IQZDataPtr tree = CreateQZData();
        tree->LoadFromStream(stream);
        trees.push_back(tree);
    }
    return trees;
}

IQZEventPtr Event(const std::string& detectorClass, const std::string& detectorName, TUTCTime time) {
    IQZDataPtr record = CreateQZData();
    record->SetString("DetectorName", detectorName);
    record->SetString("DetectorClassName", detectorClass);
    record->SetUTCTime("EventTime", time);
    return std::make_shared<TQZEvent>(*record);
}

IQZDataPtr FrameRecord(TUTCTime time) {
    IQZDataPtr record = CreateQZData();
    const uint8_t frame[] = {1, 2, 3, 4};
    record->SetRawDataFromBuffer("Frame", frame, sizeof(frame));
    record->SetString("FrameType", "Image");
    record->SetUTCTime("ImageTime", time);
    return record;
}

class QVC3FileWriterTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's files. Ids
        // are reused, so SetUp also clears what an earlier run may have left.
        m_folder = fs::path(testing::TempDir()) / ("qvc3_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

    fs::path m_folder;
};

TEST_F(QVC3FileWriterTest, ClosedWithoutFramesTheFileHoldsTheHeaderAlone) {
    const std::string path = Path("empty.qvc3");
    // The temporary stream closes at the end of this statement, so the 1000 bytes are on disk
    // before the writer opens the path.
    std::ofstream(path) << std::string(1000, 'x'); // replaced
    {
        TQZQVC3FileWriter writer(path, 704, 576, 15);
        // Spoil the header on disk: closing writes it again.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // The explicit length is needed because the text starts with a zero and would count as
        // empty. The stream is declared after the writer and so destroyed first: its zeros reach
        // the disk before the writer closes.
        file.write("\0\0\0\0\0\0", 6);
    }
    IQZDataPtr header = CreateQZData();
    header->SetInteger("Width", 704);
    header->SetInteger("Height", 576);
    header->SetInteger("PlayingFPS", 15);
    // Comparing the whole file shows that neither the zeros nor the tail of the longer old file
    // remain.
    EXPECT_EQ(ReadFile(path), header->SaveToBytes());
    const auto trees = ReadTrees(path);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0]->GetNames(), (std::vector<std::string>{"Width", "Height", "PlayingFPS"}));
}

TEST_F(QVC3FileWriterTest, EventsGoIntoTheNextFrameInTheOrderQueued) {
    const std::string path = Path("events.qvc3");
    const IQZDataPtr withOld = FrameRecord(3000);
    withOld->GetQZData("EventInfos")->SetString("Stale", "x");
    {
        TQZQVC3FileWriter writer(path, 320, 240, 15);
        writer.AddEventInfo(Event("TQZMotionDetector", "Motion 1", 900));
        writer.AddEventInfo(Event("TQZMotionDetector", "Motion 2", 950)); // the same class: both kept
        writer.AddEventInfo(Event("TQZInputDetector", "Door", 990));
        // Takes all three queued events and empties the queue, so the frame at 2000 gets an empty
        // list and the event at 2500 goes to the frame at 3000.
        writer.WriteFrame(FrameRecord(1000));
        writer.WriteFrame(FrameRecord(2000));
        writer.AddEventInfo(Event("TQZInputDetector", "Door", 2500));
        writer.WriteFrame(withOld);
        writer.WriteFrame(CreateTimeOnlyRecord(4000));
        const auto sizeBefore = fs::file_size(path);
        writer.WriteHeader(); // mid-file: the frames that follow must not overwrite the first frame
        writer.WriteFrame(FrameRecord(5000));
        // A frame written over the first one, right behind the header, would not make the file
        // grow.
        EXPECT_GT(fs::file_size(path), sizeBefore);
    }
    const auto trees = ReadTrees(path);
    ASSERT_EQ(trees.size(), 6u) << "the header and one tree per frame";
    EXPECT_EQ(trees[0]->GetAsInteger("Width"), 320);
    EXPECT_EQ(trees[0]->GetAsInteger("Height"), 240);
    EXPECT_EQ(trees[0]->GetAsInteger("PlayingFPS"), 15);

    const IQZDataPtr first = trees[1]->GetAsQZData("EventInfos");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->GetCount(), 3);
    const char* names[] = {"Motion 1", "Motion 2", "Door"};
    const char* classes[] = {"TQZMotionDetector", "TQZMotionDetector", "TQZInputDetector"};
    for (int i = 0; i < 3; ++i) {
        const IQZDataPtr item = first->GetQZDataByIndex(i);
        // The items have no names and are told apart by index, so two events of one class can
        // stand side by side.
        EXPECT_EQ(first->GetName(i), "");
        EXPECT_EQ(item->GetNames(), (std::vector<std::string>{"EventInfo", "DetectorClass"}));
        EXPECT_EQ(item->GetAsString("DetectorClass"), classes[i]);
        EXPECT_EQ(item->GetAsQZData("EventInfo")->GetAsString("DetectorName"), names[i]);
    }
    EXPECT_EQ(trees[1]->GetAsUTCTime("ImageTime"), 1000);
    EXPECT_EQ(trees[2]->GetAsQZData("EventInfos")->GetCount(), 0) << "nothing queued since";
    const IQZDataPtr replaced = trees[3]->GetAsQZData("EventInfos");
    ASSERT_EQ(replaced->GetCount(), 1) << "the record's own EventInfos is replaced";
    EXPECT_EQ(replaced->GetQZDataByIndex(0)->GetAsQZData("EventInfo")->GetAsUTCTime("EventTime"), 2500);
    EXPECT_EQ(trees[3]->GetNames().back(), "EventInfos");
    EXPECT_EQ(trees[4]->GetUTCTimeByIndex(0), 4000);
    EXPECT_EQ(trees[4]->GetAsQZData("EventInfos")->GetCount(), 0);
    EXPECT_EQ(trees[5]->GetAsUTCTime("ImageTime"), 5000);
    EXPECT_EQ(withOld->GetAsQZData("EventInfos")->GetCount(), 1) << "the caller's record is changed";
}

TEST_F(QVC3FileWriterTest, AFileThatCannotBeCreatedRaisesTheStreamsError) {
    std::ofstream(Path("a-file")) << "x";
    // The parent here is a regular file; in the next case it does not exist, and the writer does
    // not create it.
    EXPECT_THROW(TQZQVC3FileWriter(Path("a-file/x.qvc3"), 320, 240, 15), EFCreateError);
    EXPECT_THROW(TQZQVC3FileWriter(Path("missing/x.qvc3"), 320, 240, 15), EFCreateError);
}

TEST_F(QVC3FileWriterTest, AFileThatRanOutOfDiskFailsTheCloseAndIsRemoved) {
    const std::string path = Path("full-disk.qvc3");
    TQZQVC3FileWriter writer(path, 320, 240, 15);
    writer.WriteFrame(FrameRecord(1000));
    const int64_t written = int64_t(fs::file_size(path));
    // The disk fills in the middle of the next frame.
    writer.SetWriteLimit(written + 10);
    // Only 10 bytes of this frame fit under the limit, which counts from the start of the file.
    EXPECT_THROW(writer.WriteFrame(FrameRecord(2000)), EWriteError);
    writer.SetWriteLimit(-1);
    // Nothing goes on after the hole, though there is room again.
    EXPECT_THROW(writer.WriteFrame(FrameRecord(3000)), EWriteError);
    // The size stops at the limit: the frame at 3000 was refused before any of its bytes were
    // written.
    EXPECT_EQ(int64_t(fs::file_size(path)), written + 10);
    EXPECT_THROW(writer.Close(), EWriteError);
    EXPECT_FALSE(fs::exists(path)) << "no half file passes for the export";
    EXPECT_NO_THROW(writer.Close()) << "closed once";
}

TEST_F(QVC3FileWriterTest, AClosedFileKeepsItsFramesAndIsClosedOnce) {
    const std::string path = Path("closed.qvc3");
    TQZQVC3FileWriter writer(path, 320, 240, 15);
    writer.WriteFrame(FrameRecord(1000));
    writer.Close();
    EXPECT_NO_THROW(writer.Close());
    // Read while the writer still exists, so Close alone must have completed the file: the header
    // and one frame.
    EXPECT_EQ(ReadTrees(path).size(), 2u);
}

} // namespace

} // namespace QZVirtualDeviceCommon_test
