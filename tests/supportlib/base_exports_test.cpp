/*
 * Checks the support library's base layer: the log, CException and its guard macro, the
 * translation of exceptions into LibraryError, and the memory exports with their replaceable
 * allocator. A failure travels from a thrown exception, which logs itself as it is built, through
 * TranslateExceptions to a LibraryError whose text the catcher must free with D_Free. Tests that
 * swap the log's level or output put it back, since the logger is shared by the whole program. The
 * last test repeats the main checks on the shared library, loaded at run time.
 */
#include "supportlib/base_exports.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace base_exports_test {
namespace {

// Runs an export-like body through the translation and returns the one LibraryError it raised.
template <typename Body> LibraryError CatchLibraryError(Body body) {
    try {
        TranslateExceptions(body);
    } catch (const LibraryError& error) {
        return error;
    }
    // Reached only if the body did not throw. ADD_FAILURE is used because gtest's ASSERT macros
    // cannot leave a function that returns a value.
    ADD_FAILURE() << "no LibraryError";
    return {};
}

// Takes over the error's text: it is copied, then freed, so an error may be passed here only once.
// A null text comes back as "<null>".
std::string TakeMessage(LibraryError error) {
    std::string text = error.message ? error.message : "<null>";
    D_Free(error.message);
    return text;
}

TEST(LoggerTest, WritesByLevelAndCutsLongLines) {
    LogCapture capture;
    EXPECT_EQ(GetLogger()->GetLevel(), 4);
    struct Row {
        int level;
        bool written;
    };
    // The log stands at level 4, so a line is written when its own level is 4 or lower.
    for (const Row& row : {Row{1, true}, Row{2, true}, Row{4, true}, Row{5, false}, Row{7, false}}) {
        LogCapture rowCapture;
        GetLogger()->Print(row.level, "line %d", row.level);
        EXPECT_EQ(rowCapture.Text(), row.written ? "line " + std::to_string(row.level) + "\n" : "")
            << "level " << row.level;
    }
    // Level 7 counts as 5: written once the log is at 5.
    GetLogger()->SetLevel(5);
    GetLogger()->Print(7, "seven");
    GetLogger()->SetLevel(0);
    GetLogger()->Print(1, "never");
    GetLogger()->SetLevel(4);
    // A line keeps at most 511 characters before its newline: of the 600 given here, 89 are lost.
    GetLogger()->Print(2, "%s", std::string(600, 'x').c_str());
    EXPECT_EQ(capture.Text(), "seven\n" + std::string(511, 'x') + "\n");
}

TEST(LoggerTest, FailedStreamLosesLinesSilently) {
    // A stream without a buffer starts out bad, so each write to it fails without an exception.
    std::ostream broken(nullptr);
    std::ostream* previous = GetLogger()->SetOutput(&broken);
    GetLogger()->Print(1, "lost");
    GetLogger()->SetOutput(previous);
    EXPECT_TRUE(broken.bad());
}

TEST(CExceptionTest, ComposesCutsAndLogsItsText) {
    struct Row {
        size_t messageLength;
        size_t textLength; // of "Exception [unit:7] - " (21) plus the message, cut
    };
    // The 21 characters of the prefix count too: 40 gives 61, and 2000 gives 2021 in full. 1010
    // would make 1031 but is cut to 1023, and 6000 would make 6021 but is cut to 5119, so the cut
    // does not simply grow with the length.
    for (const Row& row : {Row{40, 61}, Row{1010, 1023}, Row{2000, 2021}, Row{6000, 5119}}) {
        LogCapture capture;
        const std::string message(row.messageLength, 'm');
        const CException e(message, "unit", 7);
        const std::string text = e.what();
        EXPECT_EQ(text.size(), row.textLength) << row.messageLength;
        EXPECT_EQ(text.substr(0, 21), "Exception [unit:7] - ");
        EXPECT_EQ(capture.Text(), text.substr(0, 511) + "\n") << "logged once at level 2, as any line";
    }
}

TEST(CExceptionTest, NamesTheCallersSourceWithoutFolderAndExtension) {
    LogCapture capture;
    // The exception records the line it is built on, so the declaration of e must stay directly
    // below this one.
    const int line = __LINE__ + 1;
    const CException e("broken");
    EXPECT_EQ(std::string(e.what()), "Exception [base_exports_test:" + std::to_string(line) + "] - broken");
    EXPECT_EQ(SourceName("a/b/qzmem.cpp"), "qzmem");
}

TEST(GuardFalseTest, ThrowsAndLogsOnlyWhenTheConditionHolds) {
    LogCapture capture;
    const int x = 2;
    EXPECT_NO_THROW(QZ_GUARD_FALSE(x > 5));
    EXPECT_EQ(capture.Text(), "");
    try {
        QZ_GUARD_FALSE(x > 1);
        FAIL() << "no exception";
    } catch (const CException& e) {
        EXPECT_NE(std::string(e.what()).find("] - guard condition should be false"), std::string::npos)
            << e.what();
    }
    // rfind with position 0 matches only at the start of the text. The guard first logs the
    // condition as it is written in the source, then the exception logs its own line.
    EXPECT_EQ(
        capture.Text().rfind("guard condition should be false: x > 1\nException [base_exports_test:", 0), 0u)
        << capture.Text();
}

TEST(TranslationTest, EachHandlerGivesOneErrorWithItsText) {
    LogCapture capture;
    const LibraryError fromCException = CatchLibraryError([] { throw CException("bad", "unit", 3); });
    EXPECT_EQ(fromCException.code, 0xEF00FFFFu);
    EXPECT_EQ(TakeMessage(fromCException), "Exception [unit:3] - bad");
    EXPECT_EQ(TakeMessage(CatchLibraryError([] { throw std::runtime_error("standard"); })), "standard");
    EXPECT_EQ(TakeMessage(CatchLibraryError([] { throw std::bad_alloc(); })), std::bad_alloc().what());
    // An int is no std::exception and has no text of its own, so it gets the fixed text, newline
    // included.
    EXPECT_EQ(TakeMessage(CatchLibraryError([] { throw 42; })), "External or C++ exception\n");
}

TEST(TranslationTest, NestedExportFailurePassesUnchanged) {
    LogCapture capture;
    // D_Malloc has already turned its failure into a LibraryError when the outer translation sees
    // it. The text must arrive as it was, neither wrapped a second time nor replaced by the fixed
    // one.
    const LibraryError error = CatchLibraryError([] { D_Malloc(-1); });
    const std::string text = TakeMessage(error);
    EXPECT_TRUE(text.starts_with("Exception [base_exports:") && text.ends_with("] - Using null-pointer"))
        << text;
}

TEST(TranslationTest, ResultPassesThroughWhenNothingFails) {
    EXPECT_EQ(TranslateExceptions([] { return 5; }), 5);
}

TEST(FrameExportsTest, MallocFailsWithNullPointerText) {
    LogCapture capture;
    try {
        D_Malloc(-1);
        FAIL() << "no exception";
    } catch (const LibraryError& error) {
        const std::string text = TakeMessage(error);
        EXPECT_TRUE(text.starts_with("Exception [base_exports:") && text.ends_with("] - Using null-pointer"))
            << text;
    }
    void* ptr = D_Malloc(16);
    ASSERT_NE(ptr, nullptr);
    D_Free(ptr);
    D_Free(nullptr);
    // Both counts are still 0 after a block was handed out and freed; freeing null is allowed and
    // does nothing.
    EXPECT_EQ(GetUsedBlockCount(), 0);
    EXPECT_EQ(GetUsedBlockSize(), 0);
}

// A global, because the allocator is a plain function pointer and can carry no state of its own.
size_t g_largestRequest = 0;
void* RecordingAllocator(size_t size) {
    g_largestRequest = std::max(g_largestRequest, size);
    return std::malloc(size);
}

TEST(FrameExportsTest, NegativeSizeNeverReachesTheAllocator) {
    LogCapture capture;
    bool refused = false;
    {
        const TQZScopedLibraryAllocator recording(&RecordingAllocator);
        g_largestRequest = 0;
        try {
            D_Malloc(-1);
        } catch (const LibraryError& error) {
            refused = true;
            D_Free(error.message);
        }
    }
    EXPECT_TRUE(refused);
    // Only the error text (and the log's own first blocks) were allocated, never a widened -1.
    EXPECT_LT(g_largestRequest, size_t{1} << 30);
}

TEST(FrameExportsTest, FailureLeavesNothingBehindOnceFreed) {
    // The log goes nowhere here: captured text would grow on the heap and spoil the byte count
    // below.
    std::ostream quiet(nullptr);
    std::ostream* previous = GetLogger()->SetOutput(&quiet);
    auto fail = [] {
        try {
            D_Malloc(-1);
        } catch (const LibraryError& error) {
            D_Free(error.message);
        }
    };
    fail(); // builds the pools and the log's first state
    // The bytes in use on the C heap. Two more failures follow, so a text or exception left behind
    // by either would raise the number.
    const size_t before = mallinfo2().uordblks;
    fail();
    fail();
    EXPECT_EQ(mallinfo2().uordblks, before);
    GetLogger()->SetOutput(previous);
}

void* NoMemory(size_t) {
    return nullptr;
}

TEST(FrameExportsTest, ErrorWithoutMemoryForItsTextCarriesNull) {
    LogCapture capture;
    LibraryError error;
    {
        const TQZScopedLibraryAllocator noMemory(&NoMemory);
        try {
            D_Malloc(8);
        } catch (const LibraryError& e) {
            error = e;
        }
    }
    // The code still tells the caller of the failure when there is no memory for a text, so a
    // catcher has to expect a null message.
    EXPECT_EQ(error.code, LibraryError::kCode);
    EXPECT_EQ(error.message, nullptr);
    EXPECT_NE(capture.Text().find("Using null-pointer"), std::string::npos);
}

// A test's allocator serves the library only while its scoped object lives: nested ones serve in turn, each
// one gone gives the allocator before it back (also when its scope ends by an exception), and the last one
// gone leaves the C heap, with nothing counted as replaced.
std::string g_served;
// One function for each letter: the letter is part of the type, since a function pointer cannot
// carry it.
template <char Name> void* Named(size_t size) {
    g_served += Name;
    return std::malloc(size);
}

TEST(FrameExportsTest, NestedAllocatorsUnwindInOrder) {
    const auto allocate = [] { LibFree(LibMalloc(8)); };
    g_served.clear();
    EXPECT_FALSE(IsLibraryAllocatorReplaced());
    {
        const TQZScopedLibraryAllocator outer(&Named<'o'>);
        allocate();
        {
            const TQZScopedLibraryAllocator inner(&Named<'i'>);
            allocate();
            try {
                const TQZScopedLibraryAllocator failing(&Named<'f'>);
                allocate();
                throw std::runtime_error("leaves the scope");
            } catch (const std::runtime_error&) {
            }
            allocate();
            {
                // Null selects the C heap, even inside other scopes. The call in this scope adds
                // no letter, and inner serves again afterwards.
                const TQZScopedLibraryAllocator heap(nullptr);
                EXPECT_FALSE(IsLibraryAllocatorReplaced());
                allocate();
            }
            EXPECT_TRUE(IsLibraryAllocatorReplaced());
        }
        allocate();
    }
    EXPECT_FALSE(IsLibraryAllocatorReplaced());
    allocate();
    // In order: outer, inner, failing, inner again after the exception, then outer again once
    // inner is gone. The calls served by the heap leave no letter.
    EXPECT_EQ(g_served, "oifio");
}

// Another program binds the exports by their mangled names.
TEST(SharedLibraryTest, ExportsBindByMangledName) {
    void* library = dlopen(QZ_BINARY_DIR "/libQZLib.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The mangled name spells out the namespace and the parameter types, so changing either on an
    // export breaks this lookup and any program bound to the old name.
    auto dMalloc = reinterpret_cast<void* (*)(int)>(dlsym(library, "_ZN3kcr8D_MallocEi"));
    auto dFree = reinterpret_cast<void (*)(void*)>(dlsym(library, "_ZN3kcr6D_FreeEPv"));
    auto count = reinterpret_cast<int (*)()>(dlsym(library, "_ZN3kcr17GetUsedBlockCountEv"));
    auto size = reinterpret_cast<int (*)()>(dlsym(library, "_ZN3kcr16GetUsedBlockSizeEv"));
    ASSERT_TRUE(dMalloc && dFree && count && size);
    EXPECT_EQ(dlsym(library, "_ZN3kcr10CExceptionC1ESt17basic_string_viewIcSt11char_traitsIcEEPKci"), nullptr)
        << "internals stay hidden";
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(size(), 0);
    void* ptr = dMalloc(32);
    EXPECT_NE(ptr, nullptr);
    dFree(ptr);
    {
        testing::internal::CaptureStdout(); // the library's own log goes to standard output
        int raised = 0;
        try {
            dMalloc(-1);
        } catch (const LibraryError& error) {
            ++raised;
            EXPECT_EQ(error.code, 0xEF00FFFFu);
            ASSERT_NE(error.message, nullptr);
            EXPECT_NE(std::string(error.message).find("Using null-pointer"), std::string::npos);
            // The text is given back through the loaded library's own D_Free, not the one linked
            // into this test.
            dFree(error.message);
        }
        EXPECT_EQ(raised, 1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("] - Using null-pointer\n"), std::string::npos);
    }
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace
} // namespace base_exports_test

} // namespace kcr
