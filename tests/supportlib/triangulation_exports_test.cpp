/*
 * Drives the exported D_TRIANGULATION_ functions the way a caller outside the library would, from
 * Create and Init through AddPoint to Estimate and Destroy. Answers arrive in a float buffer the
 * caller owns, and misuse arrives as a thrown LibraryError, which ErrorText turns into comparable
 * text. Finalize is optional before Estimate: MakePlanes leaves it out. The last test repeats the
 * sequence through function pointers looked up in the shared library.
 */
#include "supportlib/triangulation_exports.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace triangulation_exports_test {
namespace {

// Runs an export and returns the text of the LibraryError it raised ("" when it returned).
template <typename Call> std::string ErrorText(Call call) {
    try {
        call();
    } catch (const LibraryError& error) {
        EXPECT_EQ(error.code, 0xEF00FFFFu);
        // The text is copied before D_Free releases the message buffer. A null message becomes
        // "<null>" so that it cannot pass for the "" of a call that returned.
        std::string text = error.message ? error.message : "<null>";
        D_Free(error.message);
        return text;
    }
    return "";
}

// Rectangle (0, 0, 100, 100), two values per point on the planes x + y - 20 and 2x.
CTriangulation* MakePlanes() {
    // The caller must Destroy the result. Without Finalize the four corners laid down by Init have
    // no values, so estimates near them have to be extrapolated.
    CTriangulation* t = D_TRIANGULATION_Create();
    D_TRIANGULATION_Init(t, 0, 0, 100, 100, 2);
    float values[][2] = {{0, 20}, {80, 180}, {80, 20}};
    D_TRIANGULATION_AddPoint(t, 10, 10, values[0], 2);
    D_TRIANGULATION_AddPoint(t, 90, 10, values[1], 2);
    D_TRIANGULATION_AddPoint(t, 10, 90, values[2], 2);
    return t;
}

TEST(TriangulationExports, EstimateFillsWhatWasAskedForAndZeroFillsShortAnswers) {
    CTriangulation* t = MakePlanes();
    struct Row {
        int count;
        int x, y;
        std::vector<float> expected;
    };
    // At (30, 30) the planes give 30 + 30 - 20 = 40 and 2 * 30 = 60. From (-5, 50) the points (10,
    // 10) and (10, 90) are both 15 * 15 + 40 * 40 = 1825 away in squared distance, so the earlier
    // one answers.
    const Row rows[] = {
        {2, 30, 30, {40, 60}},   {1, 30, 30, {40, 9}}, // fewer than the value count: the first ones
        {3, 30, 30, {0, 0, 0}},                        // more than the value count: zeros
        {0, 30, 30, {9, 9}},                           // nothing asked, nothing written
        {2, 95, 95, {170, 190}},                       // a triangle touching a corner, extrapolated
        {2, -5, 50, {0, 20}}, // outside the corners: the nearest point, lower index on a tie
    };
    for (const Row& row : rows) {
        // The buffer is sized by the expected values, not by the requested count, and filled with
        // 9, so a surviving 9 marks an element Estimate left alone.
        std::vector<float> out(row.expected.size(), 9.0f);
        D_TRIANGULATION_Estimate(t, out.data(), row.count, row.x, row.y);
        EXPECT_EQ(out, row.expected) << "count " << row.count << " at " << row.x << "," << row.y;
    }
    D_TRIANGULATION_Destroy(t);
}

TEST(TriangulationExports, UninitialisedOrUnfinishableObjectsAnswerZeros) {
    CTriangulation* t = D_TRIANGULATION_Create();
    float value = 5;
    // Before Init the point is dropped and Finalize returns without an error, yet Estimate still
    // overwrites both 9s with zeros.
    D_TRIANGULATION_AddPoint(t, 1, 1, &value, 1);
    D_TRIANGULATION_Finalize(t);
    float out[2] = {9, 9};
    D_TRIANGULATION_Estimate(t, out, 2, 1, 1);
    EXPECT_EQ(std::vector<float>(out, out + 2), (std::vector<float>{0, 0}));

    // Initialised with two valued points: no triangle has values at all three vertices.
    D_TRIANGULATION_Init(t, 0, 0, 100, 100, 1);
    D_TRIANGULATION_AddPoint(t, 10, 10, &value, 1);
    D_TRIANGULATION_AddPoint(t, 90, 10, &value, 1);
    D_TRIANGULATION_Finalize(t);
    out[0] = 9;
    D_TRIANGULATION_Estimate(t, out, 1, 50, 50);
    EXPECT_EQ(out[0], 0.0f);
    D_TRIANGULATION_Destroy(t);
}

TEST(TriangulationExports, AddPointCopiesTheCallersValues) {
    CTriangulation* t = D_TRIANGULATION_Create();
    D_TRIANGULATION_Init(t, 0, 0, 100, 100, 1);
    // One variable feeds all three points and ends at -1, so a stored pointer would make the
    // estimates read -1 instead of 10, 20 and 30.
    float value = 10;
    D_TRIANGULATION_AddPoint(t, 10, 10, &value, 1);
    value = 20;
    D_TRIANGULATION_AddPoint(t, 90, 10, &value, 1);
    value = 30;
    D_TRIANGULATION_AddPoint(t, 10, 90, &value, 1);
    value = -1;
    float out[3] = {};
    D_TRIANGULATION_Estimate(t, &out[0], 1, 10, 10);
    D_TRIANGULATION_Estimate(t, &out[1], 1, 90, 10);
    D_TRIANGULATION_Estimate(t, &out[2], 1, 10, 90);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{10, 20, 30}));
    D_TRIANGULATION_Destroy(t);
}

TEST(TriangulationExports, MisuseEndsInTheLibraryError) {
    LogCapture capture;
    float values[1] = {1};
    CTriangulation* t = D_TRIANGULATION_Create();
    // The rows share this object, and the "second Init" row fails because of this call.
    D_TRIANGULATION_Init(t, 0, 0, 10, 10, 1);
    struct Row {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    const Row rows[] = {
        {"Init of null", [] { D_TRIANGULATION_Init(nullptr, 0, 0, 1, 1, 1); }, "Using null-pointer"},
        {"AddPoint to null", [&] { D_TRIANGULATION_AddPoint(nullptr, 1, 1, values, 1); },
         "Using null-pointer"},
        {"Finalize of null", [] { D_TRIANGULATION_Finalize(nullptr); }, "Using null-pointer"},
        {"Estimate of null", [&] { D_TRIANGULATION_Estimate(nullptr, values, 1, 1, 1); },
         "Using null-pointer"},
        {"Estimate into null", [&] { D_TRIANGULATION_Estimate(t, nullptr, 1, 1, 1); }, "Using null-pointer"},
        {"AddPoint of null values", [&] { D_TRIANGULATION_AddPoint(t, 1, 1, nullptr, 1); },
         "Using null-pointer"},
        {"AddPoint with a negative count", [&] { D_TRIANGULATION_AddPoint(t, 1, 1, values, -1); },
         "Invalid value count"},
        {"second Init", [&] { D_TRIANGULATION_Init(t, 0, 0, 10, 10, 1); },
         "Triangulation is already initialised"},
    };
    for (const Row& row : rows) {
        const std::string text = ErrorText(row.call);
        // rfind with position 0 matches a prefix. A call that raised nothing yields "", which
        // fails this check.
        EXPECT_EQ(text.rfind("Exception [", 0), 0u) << row.what << ": " << text;
        EXPECT_NE(text.find(std::string("] - ") + row.message), std::string::npos)
            << row.what << ": " << text;
    }
    // The refusals left the object sound, and Destroy of null does nothing.
    D_TRIANGULATION_AddPoint(t, 1, 1, values, 1);
    float out = 0;
    // (12, 12) lies outside the corners, which end at 10, so the nearest point answers with its
    // value 1. Inside them a single valued point gives nothing to extrapolate from.
    D_TRIANGULATION_Estimate(t, &out, 1, 12, 12);
    EXPECT_EQ(out, 1.0f);
    EXPECT_EQ(ErrorText([] { D_TRIANGULATION_Destroy(nullptr); }), "");
    D_TRIANGULATION_Destroy(t);
}

// Another program binds the exports by their mangled names.
TEST(TriangulationExports, BindByMangledName) {
    void* library = dlopen(QZ_BINARY_DIR "/libQZLib.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Object = void*;
    // The mangled names encode the parameter types but not the return type, so a changed parameter
    // makes dlsym return null while a changed return type would go unnoticed here.
    auto create = reinterpret_cast<Object (*)()>(dlsym(library, "_ZN3kcr22D_TRIANGULATION_CreateEv"));
    auto init = reinterpret_cast<void (*)(Object, int, int, int, int, int)>(
        dlsym(library, "_ZN3kcr20D_TRIANGULATION_InitEPNS_14CTriangulationEiiiii"));
    auto addPoint = reinterpret_cast<void (*)(Object, int, int, float*, int)>(
        dlsym(library, "_ZN3kcr24D_TRIANGULATION_AddPointEPNS_14CTriangulationEiiPfi"));
    auto finalize = reinterpret_cast<void (*)(Object)>(
        dlsym(library, "_ZN3kcr24D_TRIANGULATION_FinalizeEPNS_14CTriangulationE"));
    auto estimate = reinterpret_cast<void (*)(Object, float*, int, int, int)>(
        dlsym(library, "_ZN3kcr24D_TRIANGULATION_EstimateEPNS_14CTriangulationEPfiii"));
    auto destroy = reinterpret_cast<void (*)(Object)>(
        dlsym(library, "_ZN3kcr23D_TRIANGULATION_DestroyEPNS_14CTriangulationE"));
    ASSERT_TRUE(create && init && addPoint && finalize && estimate && destroy);
    EXPECT_EQ(dlsym(library, "_ZN3kcr14CTriangulation8AddPointENS0_5PointESt6vectorIfSaIfEE"), nullptr)
        << "the class stays hidden";

    Object t = create();
    init(t, 0, 0, 100, 100, 1);
    float values[] = {0, 80, 80};
    addPoint(t, 10, 10, &values[0], 1);
    addPoint(t, 90, 10, &values[1], 1);
    addPoint(t, 10, 90, &values[2], 1);
    finalize(t);
    float out = 0;
    // Finalize has stored the extrapolated corner values, so this answer is interpolated directly:
    // 95 + 95 - 20 = 170.
    estimate(t, &out, 1, 95, 95);
    EXPECT_FLOAT_EQ(out, 170.0f);
    // destroy points into the library, so the object has to go before dlclose can unload the code.
    destroy(t);
    dlclose(library);
}

} // namespace
} // namespace triangulation_exports_test

} // namespace kcr
