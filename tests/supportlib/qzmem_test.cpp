/*
 * Checks a reference-counted memory block whose buffer several views can share, mostly through the
 * exported D_QZMEM calls and partly through CQZMem itself. Blocks from the exported calls sit in a
 * smart pointer that destroys them, so the expected reference counts follow from which blocks are
 * alive at that point. Comparing pointers tells sharing from copying, and reading a block again
 * after a refused call shows that it kept its old view. Load tests write small files that the
 * fixture removes. The last test drives the same calls through a shared library opened at run
 * time.
 */
#include "supportlib/lib/base/qzmem.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "supportlib/base_exports.h"
#include "tests/supportlib/library_failure.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace qzmem_test {
namespace {

// The exported create calls return a raw pointer that has to go back through D_QZMEM_Destroy. A
// unique_ptr skips its deleter for null, so the null case of Destroy needs a test of its own.
struct BlockDeleter {
    void operator()(CQZMem* block) const { D_QZMEM_Destroy(block); }
};
using Block = std::unique_ptr<CQZMem, BlockDeleter>;

Block Create(int size) {
    return Block(D_QZMEM_Create2(size));
}

unsigned char* Ptr(const Block& block) {
    return static_cast<unsigned char*>(D_QZMEM_GetPtr(block.get()));
}

// Byte i gets the value i modulo 256, so later checks can name expected bytes by position. The
// block must have bytes: one that reports a size but has a null pointer would be written through
// null.
void Fill(const Block& block) {
    for (int i = 0; i < D_QZMEM_GetSize(block.get()); ++i)
        Ptr(block)[i] = static_cast<unsigned char>(i);
}

class QZMemTest : public testing::Test {
  protected:
    LogCapture m_log; // failures log their CException text
};

TEST_F(QZMemTest, EmptyBlock) {
    Block block(D_QZMEM_Create1());
    EXPECT_EQ(D_QZMEM_GetSize(block.get()), 0);
    EXPECT_EQ(D_QZMEM_GetPtr(block.get()), nullptr);
    // With no buffer to count, a block still reports one holder, itself, and so is not shared.
    EXPECT_EQ(D_QZMEM_GetRefCount(block.get()), 1);
    EXPECT_FALSE(D_QZMEM_IsShared(block.get()));
    EXPECT_FALSE(D_QZMEM_IsReplaced(block.get()));
    // Size 0 holds no bytes either.
    EXPECT_EQ(D_QZMEM_GetPtr(Create(0).get()), nullptr);
}

TEST_F(QZMemTest, SecondViewSharesWithoutCopy) {
    Block source = Create(100);
    Block view(D_QZMEM_Create3(source.get()));
    EXPECT_EQ(D_QZMEM_GetPtr(view.get()), D_QZMEM_GetPtr(source.get()));
    EXPECT_EQ(D_QZMEM_GetSize(view.get()), 100);
    EXPECT_EQ(D_QZMEM_GetRefCount(source.get()), 2);
    EXPECT_EQ(D_QZMEM_GetRefCount(view.get()), 2);
    EXPECT_TRUE(D_QZMEM_IsShared(view.get()));
    // Destroying the first block only takes the count from 2 to 1; the buffer goes with its last
    // holder.
    source.reset();
    EXPECT_EQ(D_QZMEM_GetRefCount(view.get()), 1);
    Fill(view); // the buffer outlived the block that made it

    Block empty(D_QZMEM_Create1());
    Block emptyView(D_QZMEM_Create3(empty.get()));
    EXPECT_EQ(D_QZMEM_GetPtr(emptyView.get()), nullptr);
    // There is no buffer to share, so the second block does not raise a count and both stay on
    // their own.
    EXPECT_EQ(D_QZMEM_GetRefCount(emptyView.get()), 1);
}

TEST_F(QZMemTest, AssignViewsTheSourceOrEmptiesTheTarget) {
    Block source = Create(30);
    Block target = Create(10);
    // The call returns the target's new pointer, which is the source's. The target's own 10 bytes
    // are given up and its size becomes 30.
    EXPECT_EQ(D_QZMEM_Assign(target.get(), source.get()), D_QZMEM_GetPtr(source.get()));
    EXPECT_EQ(D_QZMEM_GetSize(target.get()), 30);
    EXPECT_EQ(D_QZMEM_GetRefCount(source.get()), 2);
    // Onto its own buffer: the buffer survives.
    EXPECT_EQ(D_QZMEM_Assign(target.get(), target.get()), D_QZMEM_GetPtr(source.get()));
    // Self-assignment must neither gain nor lose a holder: source and target still make 2.
    EXPECT_EQ(D_QZMEM_GetRefCount(source.get()), 2);

    Block empty(D_QZMEM_Create1());
    EXPECT_EQ(D_QZMEM_Assign(target.get(), empty.get()), nullptr);
    EXPECT_EQ(D_QZMEM_GetSize(target.get()), 0);
    EXPECT_EQ(D_QZMEM_GetPtr(target.get()), nullptr);
    // Assigning an empty block releases the target's hold on the buffer, so the count falls from 2
    // to 1.
    EXPECT_EQ(D_QZMEM_GetRefCount(source.get()), 1);
}

TEST_F(QZMemTest, MapViewsPartOfTheSourcesBuffer) {
    Block source = Create(100);
    Block target(D_QZMEM_Create1());
    D_QZMEM_Map(target.get(), source.get(), 10, 20);
    EXPECT_EQ(Ptr(target), Ptr(source) + 10);
    EXPECT_EQ(D_QZMEM_GetSize(target.get()), 20);
    EXPECT_EQ(D_QZMEM_GetRefCount(source.get()), 2);
    // Offsets add up along a chain of views.
    Block inner(D_QZMEM_Create1());
    // The offset is relative to target, which itself starts at 10, so inner starts at 10 + 5 = 15
    // in the source's buffer.
    D_QZMEM_Map(inner.get(), target.get(), 5, 5);
    EXPECT_EQ(Ptr(inner), Ptr(source) + 15);

    struct Row {
        const char* what;
        int offset, size;
    };
    // The first row ends at 90 + 20 = 110, past the 100 bytes. The last one guards against a range
    // check that adds offset and size: 0x7FFFFFFF + 1 does not fit a signed int and could wrap to
    // a negative end that looks acceptable.
    for (const Row& row : {Row{"past the end", 90, 20}, Row{"negative offset", -1, 10},
                           Row{"negative size", 0, -1}, Row{"huge offset", 0x7FFFFFFF, 1}}) {
        const std::string text =
            LibraryFailure([&] { D_QZMEM_Map(target.get(), source.get(), row.offset, row.size); });
        EXPECT_TRUE(text.starts_with("Exception [qzmem:")) << row.what << ": " << text;
        // The range has to be checked before the old view is released, or a refused call would
        // leave the target empty.
        EXPECT_EQ(Ptr(target), Ptr(source) + 10) << row.what << ": the previous view stays";
        EXPECT_EQ(D_QZMEM_GetSize(target.get()), 20) << row.what;
    }
    D_QZMEM_Map(target.get(), source.get(), 90, 10); // exactly up to the end
    EXPECT_EQ(Ptr(target), Ptr(source) + 90);

    Block empty(D_QZMEM_Create1());
    D_QZMEM_Map(target.get(), empty.get(), 0, 0);
    EXPECT_EQ(D_QZMEM_GetPtr(target.get()), nullptr);
    // Three blocks held the buffer until target was mapped onto the empty block. inner counts as a
    // holder of the source's buffer although it was mapped through target.
    EXPECT_EQ(D_QZMEM_GetRefCount(source.get()), 2); // source and inner
}

TEST_F(QZMemTest, SetSizeWithinTheRoomNeverCopies) {
    Block block = Create(100);
    Block sharer(D_QZMEM_Create3(block.get()));
    unsigned char* const original = Ptr(block);
    // Room is what the buffer offers, not the current size. Going to 0 and back to 100 shows that
    // shrinking gives up neither the buffer nor the room, and a sharer does not force a copy.
    for (int size : {50, 100, 0, 100}) {
        D_QZMEM_SetSize(block.get(), size);
        EXPECT_EQ(Ptr(block), original) << size;
        EXPECT_EQ(D_QZMEM_GetSize(block.get()), size);
        EXPECT_FALSE(D_QZMEM_IsReplaced(block.get())) << size;
        EXPECT_TRUE(D_QZMEM_IsShared(block.get())) << size;
    }
    // A view's room ends where its buffer ends.
    Block tail(D_QZMEM_Create1());
    D_QZMEM_Map(tail.get(), block.get(), 60, 10);
    // tail starts at 60 in a buffer of 100, so its room is 100 - 60 = 40 although its size is only
    // 10. Size 40 fits in place, while 41 needs a new buffer.
    D_QZMEM_SetSize(tail.get(), 40);
    EXPECT_FALSE(D_QZMEM_IsReplaced(tail.get()));
    D_QZMEM_SetSize(tail.get(), 41);
    EXPECT_TRUE(D_QZMEM_IsReplaced(tail.get()));
}

TEST_F(QZMemTest, SetSizeBeyondTheRoomMovesToANewBufferAndLeavesSharersAlone) {
    Block block = Create(100);
    Fill(block);
    Block sharer(D_QZMEM_Create3(block.get()));
    unsigned char* const original = Ptr(block);
    // 200 exceeds the room of 100, so the block moves and takes its 100 old bytes along. sharer
    // stays behind as the only holder of the old buffer.
    D_QZMEM_SetSize(block.get(), 200);
    EXPECT_NE(Ptr(block), original);
    EXPECT_TRUE(D_QZMEM_IsReplaced(block.get()));
    EXPECT_EQ(std::memcmp(Ptr(block), original, 100), 0);
    EXPECT_FALSE(D_QZMEM_IsShared(block.get()));
    // Fill left 0x00 in this position, so the sharer would show 0xEE if the two still used the
    // same memory.
    Ptr(block)[0] = 0xEE;
    EXPECT_EQ(Ptr(sharer), original);
    EXPECT_EQ(D_QZMEM_GetSize(sharer.get()), 100);
    EXPECT_EQ(Ptr(sharer)[0], 0x00);
    EXPECT_EQ(D_QZMEM_GetRefCount(sharer.get()), 1);
    // The next resize clears the flag again.
    D_QZMEM_SetSize(block.get(), 150);
    // 150 fits the room of 200 gained above. The flag describes the latest resize, not the block's
    // whole life.
    EXPECT_FALSE(D_QZMEM_IsReplaced(block.get()));

    Block empty(D_QZMEM_Create1());
    // Size 0 needs no buffer, so nothing is replaced; the step to 10 then goes from no buffer to a
    // first one, which does count as replaced.
    D_QZMEM_SetSize(empty.get(), 0);
    EXPECT_EQ(D_QZMEM_GetPtr(empty.get()), nullptr);
    EXPECT_FALSE(D_QZMEM_IsReplaced(empty.get()));
    D_QZMEM_SetSize(empty.get(), 10);
    EXPECT_NE(D_QZMEM_GetPtr(empty.get()), nullptr);
    EXPECT_TRUE(D_QZMEM_IsReplaced(empty.get()));

    // A negative size is refused before the block changes, so it still has its 150 bytes.
    EXPECT_NE(LibraryFailure([&] { D_QZMEM_SetSize(block.get(), -1); }), "<none>");
    EXPECT_EQ(D_QZMEM_GetSize(block.get()), 150);
}

// A caller that ran out of memory still holds a block that reports its size but has no bytes. Every path
// that copies from such a block must cope without touching its missing bytes.
void* NoMemory(size_t) {
    return nullptr;
}

TEST_F(QZMemTest, BlockWithoutBytesIsNeverReadFrom) {
    Block failed;
    {
        // The replacement allocator applies only inside this scope. The block is declared outside
        // so that it outlives it and can be resized later with working memory.
        const TQZScopedLibraryAllocator noMemory(&NoMemory);
        failed = Create(100);
    }
    ASSERT_EQ(D_QZMEM_GetPtr(failed.get()), nullptr);
    EXPECT_EQ(D_QZMEM_GetSize(failed.get()), 100);

    // A view of missing bytes is refused, although a view of an empty block is allowed: here the
    // size claims 100 bytes that do not exist.
    EXPECT_NE(LibraryFailure([&] { Block(D_QZMEM_Create3(failed.get())); }), "<none>");
    CQZMem target(100);
    EXPECT_THROW(failed->CopyTo(target), CException);
    EXPECT_THROW(failed->Clone(), CException);
    // Both blocks report 100 bytes, so comparing sizes alone would let this copy through to a null
    // destination.
    EXPECT_THROW(target.CopyTo(*failed), CException);

    // Growing it is the caller's retry: fresh bytes, nothing copied.
    D_QZMEM_SetSize(failed.get(), 120);
    EXPECT_NE(D_QZMEM_GetPtr(failed.get()), nullptr);
    EXPECT_TRUE(D_QZMEM_IsReplaced(failed.get()));
    Fill(failed);

    std::string text;
    {
        const TQZScopedLibraryAllocator noMemory(&NoMemory);
        // 1000 exceeds the room of 120, so the resize needs memory it cannot get. The old buffer
        // may be released only once the new one exists, and byte 119, which Fill set to 119, shows
        // that it was kept.
        text = LibraryFailure([&] { D_QZMEM_SetSize(failed.get(), 1000); });
    }
    EXPECT_NE(text, "<none>");
    EXPECT_EQ(D_QZMEM_GetSize(failed.get()), 120) << "a failed resize keeps the view";
    EXPECT_EQ(Ptr(failed)[119], 119);
}

TEST_F(QZMemTest, CloneAndCopyToCopyTheBytes) {
    CQZMem source(8);
    std::memcpy(source.GetPtr(), "ABCDEFGH", 8);
    const std::unique_ptr<CQZMem> clone = source.Clone();
    EXPECT_NE(clone->GetPtr(), source.GetPtr());
    EXPECT_EQ(std::memcmp(clone->GetPtr(), "ABCDEFGH", 8), 0);
    EXPECT_EQ(clone->GetRefCount(), 1);

    CQZMem larger(10);
    std::memcpy(larger.GetPtr(), "0123456789", 10);
    // Eight bytes go to the front of a ten-byte target; its last two, "89", stay as they were.
    source.CopyTo(larger);
    EXPECT_EQ(std::memcmp(larger.GetPtr(), "ABCDEFGH89", 10), 0);
    CQZMem smaller(7);
    // A target of 7 bytes cannot take 8. The copy throws instead of cutting the data short.
    EXPECT_THROW(source.CopyTo(smaller), CException);
}

TEST_F(QZMemTest, WrapsCallerMemoryWithoutOwningIt) {
    std::vector<unsigned char> bytes(16, 0x5A);
    {
        CQZMem wrapped(bytes.data(), 16);
        EXPECT_EQ(wrapped.GetPtr(), bytes.data());
        CQZMem view;
        // The view covers bytes 4 to 7 of the vector, so the write below lands in bytes[4].
        view.Map(wrapped, 4, 4);
        view.GetPtr()[0] = 0x01;
        // From offset 4 the caller's 16 bytes leave room for 12, so 32 has to move. The old bytes
        // come along: 0x01 just written and 0x5A from bytes[7].
        view.SetSize(32); // past caller memory: a copy of its own
        EXPECT_TRUE(view.IsReplaced());
        EXPECT_EQ(view.GetPtr()[0], 0x01);
        EXPECT_EQ(view.GetPtr()[3], 0x5A);
    }
    EXPECT_EQ(bytes[4], 0x01); // still the caller's, untouched by the blocks' end
    EXPECT_THROW(CQZMem(bytes.data(), -1), CException);
}

// Calls that change or view a block fail with one common message, while Destroy and the plain
// readers accept null and answer as for an empty block.
TEST_F(QZMemTest, NullBlocksAreRefused) {
    CQZMem* const none = nullptr;
    Block block = Create(4);
    struct Row {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Row> rows = {
        {"Create3", [&] { D_QZMEM_Create3(none); }},
        {"Assign target", [&] { D_QZMEM_Assign(none, block.get()); }},
        {"Assign source", [&] { D_QZMEM_Assign(block.get(), none); }},
        {"Map", [&] { D_QZMEM_Map(block.get(), none, 0, 0); }},
        {"SetSize", [&] { D_QZMEM_SetSize(none, 1); }},
        {"LoadFromFile", [&] { D_QZMEM_LoadFromFile(none, "x"); }},
    };
    // Only the end of the text is compared, which leaves the part before the bracket free to
    // differ from call to call. For LoadFromFile it also shows that the null block is reported,
    // not the file "x".
    for (const Row& row : rows)
        EXPECT_TRUE(LibraryFailure(row.call).ends_with("] - Memory block: null block")) << row.what;
    EXPECT_EQ(D_QZMEM_GetSize(block.get()), 4);
    D_QZMEM_Destroy(nullptr);
    EXPECT_EQ(D_QZMEM_GetPtr(none), nullptr);
    EXPECT_EQ(D_QZMEM_GetSize(none), 0);
    EXPECT_EQ(D_QZMEM_GetRefCount(none), 1);
    EXPECT_FALSE(D_QZMEM_IsShared(none));
    EXPECT_FALSE(D_QZMEM_IsReplaced(none));
}

TEST_F(QZMemTest, ViewsOnManyThreadsShareOneBuffer) {
    Block source = Create(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each view is created and destroyed at once, giving 8 * 2000 = 16000 raises and drops
            // of one count. A lost update on either side would leave something other than 1 at the
            // end.
            for (int i = 0; i < 2000; ++i)
                Block(D_QZMEM_Create3(source.get()));
        });
    // The threads use source by reference, so they must finish before the count is read and before
    // source is destroyed.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(D_QZMEM_GetRefCount(source.get()), 1);
}

class LoadFromFileTest : public QZMemTest {
  protected:
    std::string Write(const std::vector<unsigned char>& bytes) {
        // The test's name and a running number keep files apart, both between tests and within one
        // test.
        const std::string name = testing::TempDir() + "qzmem_" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                 std::to_string(m_files++) + ".bin";
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when its name is returned.
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        m_names.push_back(name);
        return name;
    }
    ~LoadFromFileTest() override {
        for (const std::string& name : m_names)
            std::remove(name.c_str());
    }

    // Header with L at offset 4 (0x74 = 116), then payload bytes 0x10, 0x11, ...
    static std::vector<unsigned char> File(std::vector<unsigned char> header, size_t payload) {
        // Byte i holds 0x10 + i, so the last of 100 bytes is 16 + 99 = 115, or 0x73.
        for (size_t i = 0; i < payload; ++i)
            header.push_back(static_cast<unsigned char>(0x10 + i));
        return header;
    }

  private:
    int m_files = 0;
    std::vector<std::string> m_names;
};

// L fills offsets 4 to 7, lowest byte first, and counts the 16 header bytes too: 116 - 16 leaves a
// payload of 100.
const std::vector<unsigned char> kHeader116 = {0xAA, 0xBB, 0xCC, 0xDD, 0x74, 0x00, 0x00, 0x00,
                                               0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST_F(LoadFromFileTest, PayloadAfterTheHeaderBecomesTheBytes) {
    const std::string name = Write(File(kHeader116, 100));
    Block block(D_QZMEM_Create1());
    EXPECT_TRUE(D_QZMEM_LoadFromFile(block.get(), name.c_str()));
    ASSERT_EQ(D_QZMEM_GetSize(block.get()), 100);
    EXPECT_EQ(Ptr(block)[0], 0x10);
    EXPECT_EQ(Ptr(block)[99], 0x73);
    // The block started empty, so its 100 bytes needed a new buffer.
    EXPECT_TRUE(D_QZMEM_IsReplaced(block.get()));

    // Bytes past L are ignored; a block with room keeps its buffer.
    const std::string longer = Write(File(kHeader116, 130));
    Block roomy = Create(300);
    unsigned char* const original = Ptr(roomy);
    D_QZMEM_LoadFromFile(roomy.get(), longer.c_str());
    EXPECT_EQ(D_QZMEM_GetSize(roomy.get()), 100);
    EXPECT_EQ(Ptr(roomy), original);
    EXPECT_FALSE(D_QZMEM_IsReplaced(roomy.get()));
    EXPECT_EQ(Ptr(roomy)[99], 0x73);

    // L = 16: an empty payload.
    std::vector<unsigned char> header16 = kHeader116;
    // L now equals the header's own length, the smallest value accepted.
    header16[4] = 0x10;
    D_QZMEM_LoadFromFile(roomy.get(), Write(header16).c_str());
    EXPECT_EQ(D_QZMEM_GetSize(roomy.get()), 0);
}

TEST_F(LoadFromFileTest, BadFilesFailAndLeaveTheBlock) {
    std::vector<unsigned char> lengthBelowHeader = kHeader116;
    // 15 is one less than the header itself, so the payload length would be -1.
    lengthBelowHeader[4] = 0x0F;
    std::vector<unsigned char> negativeLength = kHeader116;
    // Setting the top byte to 0x80 sets the sign bit of a 32-bit L, which becomes negative.
    negativeLength[7] = 0x80;
    std::vector<unsigned char> hugeLength = kHeader116;
    // With 0x7F on top L stays positive, 0x7F000074, but is far larger than the 116 bytes in the
    // file.
    hugeLength[7] = 0x7F;
    struct Row {
        const char* what;
        std::string name;
    };
    // The row with 99 payload bytes is the near miss: 16 + 99 = 115 bytes on disk against an L of
    // 116.
    const std::vector<Row> rows = {
        {"missing", testing::TempDir() + "qzmem_no_such_file.bin"},
        {"shorter than the header", Write({0x00, 0x01, 0x02})},
        {"L below 16", Write(File(lengthBelowHeader, 100))},
        {"negative L", Write(File(negativeLength, 100))},
        {"shorter than L", Write(File(kHeader116, 99))},
        {"L far beyond the file", Write(File(hugeLength, 100))},
    };
    // Both the size of 5 and the last byte, 4, are checked after each failure, so a load that
    // resized or overwrote the block before finding the fault would show.
    Block block = Create(5);
    Fill(block);
    for (const Row& row : rows) {
        const std::string text = LibraryFailure([&] { D_QZMEM_LoadFromFile(block.get(), row.name.c_str()); });
        EXPECT_TRUE(text.starts_with("Exception [qzmem:")) << row.what << ": " << text;
        EXPECT_EQ(D_QZMEM_GetSize(block.get()), 5) << row.what;
        EXPECT_EQ(Ptr(block)[4], 4) << row.what;
    }
}

// The client binds the block family by name from the shared library.
TEST(QZMemSharedLibraryTest, BlockExportsBindByMangledName) {
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols from serving lookups by libraries loaded afterwards.
    void* library = dlopen(QZ_BINARY_DIR "/libQZLib.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The mangled name holds the namespace, the function name and the parameter types, here a
    // single int. Renaming an export or changing its parameters makes dlsym return null, which the
    // assertion below catches before any call.
    auto create2 = reinterpret_cast<CQZMem* (*)(int)>(dlsym(library, "_ZN3kcr15D_QZMEM_Create2Ei"));
    auto map = reinterpret_cast<void (*)(CQZMem*, CQZMem*, int, int)>(
        dlsym(library, "_ZN3kcr11D_QZMEM_MapEPNS_6CQZMemES1_ii"));
    auto getSize =
        reinterpret_cast<int (*)(CQZMem*)>(dlsym(library, "_ZN3kcr15D_QZMEM_GetSizeEPNS_6CQZMemE"));
    auto destroy =
        reinterpret_cast<void (*)(CQZMem*)>(dlsym(library, "_ZN3kcr15D_QZMEM_DestroyEPNS_6CQZMemE"));
    auto dFree = reinterpret_cast<void (*)(void*)>(dlsym(library, "_ZN3kcr6D_FreeEPv"));
    ASSERT_TRUE(create2 && map && getSize && destroy && dFree);
    CQZMem* block = create2(100);
    CQZMem* view = create2(0);
    map(view, block, 10, 20);
    EXPECT_EQ(getSize(view), 20);
    // Keeps whatever the failing call prints out of the test's output; the captured text is
    // dropped.
    testing::internal::CaptureStdout();
    int raised = 0;
    try {
        map(view, block, 90, 20);
    } catch (const LibraryError& error) {
        ++raised;
        EXPECT_EQ(error.code, 0xEF00FFFFu);
        // The message is released by the library's own D_Free, looked up from the same handle as
        // the call that raised the error.
        dFree(error.message);
    }
    testing::internal::GetCapturedStdout();
    // Without this count the test would also pass if map accepted 90 + 20 on a block of 100.
    EXPECT_EQ(raised, 1);
    // Both blocks must be gone before dlclose, because the code that destroys them lives in the
    // library.
    destroy(view);
    destroy(block);
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace
} // namespace qzmem_test

} // namespace kcr
