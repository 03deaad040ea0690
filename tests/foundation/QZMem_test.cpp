// The memory-block wrapper over the support library's blocks, its stream and the library-error binding.
#include "foundation/QZMem.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/QZLib.h"

namespace QZMem_test {
namespace {

// A zero-size block has no memory at all, so GetPtr gives null. The rest follows one block through
// mapping, detaching and adoption.
TEST(QZMem, FactoriesSizesAndSharing) {
    auto empty = CreateQZMemSized(0);
    EXPECT_EQ(empty->GetSize(), 0);
    EXPECT_EQ(empty->GetPtr(), nullptr);

    auto mem = CreateQZMemSized(100);
    std::memset(mem->GetMemory(), 7, 100);
    auto view = CreateQZMemMap(mem, 10, 20);
    EXPECT_EQ(view->GetPtr(), mem->GetPtr() + 10);
    EXPECT_EQ(view->GetSize(), 20);
    EXPECT_TRUE(mem->IsShared());

    // The view covers 20 bytes of the 100-byte block. Growing it to 200 gives it a buffer of its
    // own, which ends the sharing with mem.
    view->SetSize(200); // past its buffer: moves to its own
    EXPECT_TRUE(view->IsReplaced());
    EXPECT_FALSE(mem->IsShared());
    view->SetSize(200); // the same size does nothing, so the flag stays
    EXPECT_TRUE(view->IsReplaced());

    // Detach empties the wrapper and hands out the raw block, which a new wrapper then takes up
    // with its 100 bytes.
    kcr::CQZMem* block = mem->Detach();
    EXPECT_EQ(mem->GetSize(), 0);
    auto adopted = CreateQZMemFromBlock(block);
    EXPECT_EQ(adopted->GetSize(), 100);
}

TEST(QZMem, LibraryFailuresBecomeEQZLibExceptionOnceInstalled) {
    auto mem = CreateQZMemSized(100);
    auto target = CreateQZMem();
    try {
        // Offset 90 plus length 20 ends at 110, past the 100 bytes of the source, so the mapping
        // fails.
        target->Map(mem, 90, 20);
        ADD_FAILURE() << "no exception";
    } catch (const kcr::LibraryError& e) { // before start-up the failure passes unchanged
        kcr::D_Free(e.message);
    }
    InitializeQZLibException();
    try {
        target->Map(mem, 90, 20);
        ADD_FAILURE() << "no exception";
    } catch (const EQZLibException& e) {
        EXPECT_EQ(e.Code(), 0xEF00FFFFu);
        EXPECT_EQ(std::string(e.what()).rfind("QZLib exception $EF00FFFF\r\n", 0), 0u) << e.what();
        ASSERT_NE(e.MessageBuffer(), nullptr);
        // The fixed first line is 25 characters plus the line break, 27 in all; what follows must
        // equal the message buffer.
        EXPECT_EQ(std::string(e.what()).substr(27), e.MessageBuffer());
    }
    FinalizeQZLibException();
}

TEST(QZLibBinding, OnlyTheLibrarysCodeFamilyIsTranslated) {
    InitializeQZLibException();
    auto raise = [](uint32_t code, const char* text) {
        // The text is allocated with D_Malloc because whoever takes the error releases it with
        // D_Free, as the second catch below does.
        char* message = static_cast<char*>(kcr::D_Malloc(int(std::strlen(text) + 1)));
        std::strcpy(message, text);
        QZLibCall([&] { throw kcr::LibraryError{code, message}; });
    };
    try {
        raise(0xEF00FFFF, "x");
        ADD_FAILURE();
    } catch (const EQZLibException& e) {
        EXPECT_STREQ(e.what(), "QZLib exception $EF00FFFF\r\nx");
    }
    try {
        // This code lies outside the translated family, so the error arrives unchanged and its
        // message is still the catcher's to free.
        raise(0xC0000005, "access violation");
        ADD_FAILURE();
    } catch (const kcr::LibraryError& e) {
        EXPECT_EQ(e.code, 0xC0000005u);
        kcr::D_Free(e.message);
    }
    FinalizeQZLibException();
    EXPECT_GE(QZLibGetUsedBlockCount(), 0); // bound by name from the loaded library
}

TEST(QZMemStream, SeeksClampReadsStopAndWritesGrow) {
    auto mem = CreateQZMemSized(10);
    TQZMemStream s(mem);
    EXPECT_EQ(s.Seek(20, TSeekOrigin::soBeginning), 10);
    char buffer[4] = {};
    EXPECT_EQ(s.Read(buffer, 4), 0);
    EXPECT_EQ(s.Write("abcd", 4), 4);
    EXPECT_EQ(mem->GetSize(), 14);
    // From the end the position is size + offset.
    EXPECT_EQ(s.Seek(-4, TSeekOrigin::soEnd), 10);
    EXPECT_EQ(s.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // The position is 14 after the read; 100 back would be negative and stops at 0.
    EXPECT_EQ(s.Seek(-100, TSeekOrigin::soCurrent), 0);
    s.SetSize(3);
    EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 3);
    // The position stood at 3, the old end, so shrinking to 2 pulls it back with the size.
    s.SetSize(2);
    EXPECT_EQ(s.GetPosition(), 2);
    EXPECT_EQ(TQZMemStream().GetSize(), 0);
}

} // namespace

} // namespace QZMem_test
