/*
 * Checks the slide show animator, which fades a colour and moves a rectangle, by stepping it by
 * hand against a fake clock. Two separate times drive it: the tick read through TestTick decides
 * when a start delay is over, while the milliseconds passed to AnimateColor and AnimateMove decide
 * how far the animation advances. A test therefore starts an animation, sets the tick past the
 * delay, then steps until the call returns true. The tick is a global shared by the tests, and the
 * fixture resets it before each one.
 */
#include "playback/slideshow/QZSlideShowAnimator.h"

#include <gtest/gtest.h>

#include <vector>

namespace QZSlideShowAnimator_test {
namespace {

uint32_t g_tick = 0;
uint32_t TestTick() {
    return g_tick;
}

class SlideShowAnimatorTest : public ::testing::Test {
  protected:
    // Tests leave the tick changed, at 85 or 5 for example, so each fixture test has to start from
    // a known value.
    void SetUp() override { g_tick = 1000; }
};

// Keeps every rectangle the move sets.
class TRecordingAnimator : public TQZSlideShowAnimator {
  public:
    TRecordingAnimator() : TQZSlideShowAnimator(TestTick) {}
    // AnimateMove reaches this override once per drawn step. Passing the rectangle on keeps the
    // base class working as it does without the recording.
    void SetRect(const TQZFloatRect& rect) override {
        Rects.push_back(rect);
        TQZSlideShowAnimator::SetRect(rect);
    }
    std::vector<TQZFloatRect> Rects;
};

TEST(SlideShowAnimatorColours, ConvertBytesAndSinglesAsTheRendererDoes) {
    struct Row {
        float single;
        uint8_t byte;
    };
    // Singles are clamped to 0..1 and then rounded to the nearest byte: 0.5 gives 127.5 and so
    // 128, 0.999 gives 254.7 and so 255. Truncating would give 127 and 254.
    const Row rows[] = {{0.0f, 0},   {0.5f, 128}, {1.0f, 255},  {1.5f, 255},
                        {-0.25f, 0}, {0.2f, 51},  {0.999f, 255}};
    for (const Row& row : rows)
        EXPECT_EQ(AnimatorSingleToByte(row.single), row.byte) << "single " << row.single;

    const TQZAnimatorColor color = AnimatorColorFromARGB(0x80FF0033);
    EXPECT_FLOAT_EQ(color.A, 128 * (1.0f / 255));
    EXPECT_FLOAT_EQ(color.R, 1.0f);
    EXPECT_FLOAT_EQ(color.G, 0.0f);
    EXPECT_FLOAT_EQ(color.B, 0x33 * (1.0f / 255));
    // Every byte must survive the trip to single and back, otherwise a fade could not end exactly
    // on its target colour.
    for (uint32_t argb : {0x00000000u, 0xFFFFFFFFu, 0x80FF0033u, 0x12345678u})
        EXPECT_EQ(AnimatorColorToARGB(AnimatorColorFromARGB(argb)), argb) << std::hex << argb;
}

TEST_F(SlideShowAnimatorTest, ABlackToWhiteFadeShowsThePreviousProgressAndEndsInTheTenthStep) {
    auto animator = std::make_shared<TQZSlideShowAnimator>(TestTick);
    EXPECT_EQ(animator->GetColor(), 0xFF000000u);
    // The arguments are source, target, speed, delay in milliseconds and flags. The fade counts as
    // animating from here on, but as started only once a step has got past the delay.
    EXPECT_TRUE(animator->StartColorAnimation(0xFF000000, 0xFFFFFFFF, 1.0, 0, 0));
    EXPECT_TRUE(animator->IsColorAnimating());
    EXPECT_FALSE(animator->IsColorStarted());
    // A fade begins only when more ticks than its delay have passed, so even a delay of 0 needs
    // the tick to move by one first.
    g_tick += 1;
    std::vector<uint32_t> colours;
    int endedAt = 0;
    for (int step = 1; step <= 12 && !endedAt; ++step) {
        // At speed 1 a fade lasts 200 ms, so each 20 ms step adds 0.1. A step shows the progress
        // reached before it: the third shows 0.2, and 0.2 x 255 = 51 = 0x33. The tenth reaches 1
        // and shows the target at once.
        if (animator->AnimateColor(20)) endedAt = step;
        colours.push_back(animator->GetColor());
    }
    EXPECT_EQ(endedAt, 10);
    EXPECT_EQ(colours[0], 0xFF000000u); // the first step shows the start colour
    EXPECT_EQ(colours[2], 0xFF333333u); // after three steps: progress 0.2
    EXPECT_EQ(colours.back(), 0xFFFFFFFFu);
    EXPECT_FALSE(animator->IsColorAnimating());
    EXPECT_TRUE(animator->IsColorStarted());
    EXPECT_EQ(animator->GetColorProgress(), 1.0);
}

TEST_F(SlideShowAnimatorTest, SpeedScalesTheMillisecondsAFadeTakes) {
    struct Row {
        double speed;
        uint32_t notYet;
        uint32_t then;
    };
    // Speed 2 takes 100 ms of arguments, 1.5 takes 133 1/3.
    const Row rows[] = {{2.0, 99, 1}, {1.5, 133, 1}, {1.0, 199, 1}};
    for (const Row& row : rows) {
        TQZSlideShowAnimator animator(TestTick);
        animator.StartColorAnimation(0xFF000000, 0xFFFFFFFF, row.speed, 0, 0);
        g_tick += 1;
        // The first call stops just short of the end and one more millisecond completes it: at
        // speed 1.5, 133 ms is below 133 1/3 and 134 is above.
        EXPECT_FALSE(animator.AnimateColor(row.notYet)) << "speed " << row.speed;
        EXPECT_TRUE(animator.AnimateColor(row.then)) << "speed " << row.speed;
    }
}

TEST_F(SlideShowAnimatorTest, ADelayedFadeWaitsAcrossTheTickWrapAndShowsAHiddenElementWhenItBegins) {
    g_tick = 0xFFFFFFF0u;
    TQZSlideShowAnimator animator(TestTick);
    animator.SetVisible(false);
    animator.StartColorAnimation(0x00102030, 0xFF405060, 1.0, 100, kAnimatorShowOnColorStart);
    // The start tick is 16 below the wrap, so tick 84 is 16 + 84 = 100 ms later. Elapsed time has
    // to come from unsigned subtraction; comparing ticks directly would go wrong after the wrap. A
    // wait of exactly the delay is still waiting, and the start colour already shows.
    for (uint32_t tick : {0xFFFFFFF0u, 0xFFFFFFFFu, 0u, 84u}) { // 84 is 100 ms after the start
        g_tick = tick;
        EXPECT_FALSE(animator.AnimateColor(20)) << "tick " << tick;
        EXPECT_EQ(animator.GetColor(), 0x00102030u) << "tick " << tick;
        EXPECT_FALSE(animator.IsVisible()) << "tick " << tick;
        EXPECT_FALSE(animator.IsColorStarted());
    }
    g_tick = 85;
    EXPECT_FALSE(animator.AnimateColor(20));
    // The flag given at the start makes the element visible in the step that begins the fade, not
    // when the fade is requested.
    EXPECT_TRUE(animator.IsVisible());
    EXPECT_TRUE(animator.IsColorStarted());
    EXPECT_EQ(animator.GetTargetColor(), 0xFF405060u);
}

TEST_F(SlideShowAnimatorTest, AFinishedFadeEndsAtTheNextStepEvenWithinItsDelay) {
    // Both start ticks are smaller than the 5000 ms delay, so going back by the delay from either
    // would wrap below zero.
    for (uint32_t startTick : {1000u, 5u}) {
        g_tick = startTick;
        TQZSlideShowAnimator animator(TestTick);
        animator.SetVisible(false);
        animator.StartColorAnimation(0xFF000000, 0xFFFFFFFF, 1.0, 5000, 0);
        animator.FinishColorAnimation();
        EXPECT_TRUE(animator.IsVisible());
        // Finishing shows the element and the target colour immediately, but the end is still
        // reported by the next AnimateColor, even one of 0 ms.
        EXPECT_TRUE(animator.IsColorAnimating());
        EXPECT_EQ(animator.GetColor(), 0xFFFFFFFFu);
        EXPECT_TRUE(animator.AnimateColor(0)) << "start tick " << startTick;
        EXPECT_FALSE(animator.IsColorAnimating());
    }
    TQZSlideShowAnimator idle(TestTick);
    idle.SetVisible(false);
    // With no fade running, finishing still shows the element and leaves the colour at its initial
    // opaque black.
    idle.FinishColorAnimation();
    EXPECT_TRUE(idle.IsVisible());
    EXPECT_EQ(idle.GetColor(), 0xFF000000u);
}

TEST_F(SlideShowAnimatorTest, AMoveWithNothingToMoveReportsFalseAndStaysUnfinishedWithoutSteps) {
    TQZSlideShowAnimator animator(TestTick);
    const TQZFloatRect rect = TQZFloatRect::Create(10, 10, 50, 40);
    // The false result only says that source and target are equal. The move is still registered as
    // running, so a caller that ignores the result must step it to finish it.
    EXPECT_FALSE(animator.StartMove(rect, rect, 1.0, 0, 0));
    EXPECT_TRUE(animator.IsMoving());
    EXPECT_FALSE(animator.IsMoveFinished());
    // A size change alone is a move.
    EXPECT_TRUE(animator.StartMove(rect, TQZFloatRect::Create(5, 10, 55, 40), 1.0, 0, 0));
}

TEST_F(SlideShowAnimatorTest, AMovePassesThroughEveryIntermediateSizeAndEasesInAndOut) {
    auto animator = std::make_shared<TRecordingAnimator>();
    const TQZFloatRect from = TQZFloatRect::Create(0, 0, 100, 50);
    const TQZFloatRect to = TQZFloatRect::Create(200, 100, 400, 200);
    EXPECT_TRUE(animator->StartMove(from, to, 1.0, 0, 0));
    int endedAt = 0;
    std::vector<double> accelerations;
    // The limit of 100 steps keeps a move that never ends from hanging the test; the assertion
    // after the loop then fails.
    for (int step = 1; step <= 100 && !endedAt; ++step) {
        const double before = animator->GetMoveProgress();
        if (animator->AnimateMove(20)) endedAt = step;
        const double after = animator->GetMoveProgress();
        if (!endedAt && after < 0.3) {
            EXPECT_GT(animator->GetAcceleration(), 1.0) << "step " << step;
        }
        // Only steps lying wholly in the last stretch are collected, where the acceleration must
        // fall from step to step.
        if (after > 0.7 && before > 0.7 && !endedAt) accelerations.push_back(animator->GetAcceleration());
    }
    ASSERT_GT(endedAt, 0);
    // One rectangle per step, the ending one included; StartMove itself sets none.
    ASSERT_EQ(animator->Rects.size(), size_t(endedAt));
    // The first step draws the source, the ending step the target.
    EXPECT_FLOAT_EQ(animator->Rects.front().Width, 100);
    EXPECT_FLOAT_EQ(animator->Rects.back().Left, 200);
    EXPECT_FLOAT_EQ(animator->Rects.back().Bottom, 200);
    EXPECT_FLOAT_EQ(animator->Rects.back().Width, 200);
    // Sizes grow step by step, not only the position.
    for (size_t i = 1; i + 1 < animator->Rects.size(); ++i) {
        EXPECT_GT(animator->Rects[i].Width, animator->Rects[i - 1].Width) << "step " << i;
        EXPECT_GT(animator->Rects[i].Height, animator->Rects[i - 1].Height) << "step " << i;
        // The loop leaves out the last rectangle, which has the full target width of 200.
        EXPECT_LT(animator->Rects[i].Width, 200) << "step " << i;
    }
    for (size_t i = 1; i < accelerations.size(); ++i)
        EXPECT_LT(accelerations[i], accelerations[i - 1]);
    EXPECT_TRUE(animator->IsMoveFinished());
    EXPECT_TRUE(animator->AnimateMove(20)); // finished stays finished
    EXPECT_EQ(animator->Rects.size(), size_t(endedAt));
}

TEST_F(SlideShowAnimatorTest, ADelayedMoveWaitsAndANewStartDuringAMoveKeepsProgressAndAcceleration) {
    TRecordingAnimator animator;
    const TQZFloatRect from = TQZFloatRect::Create(0, 0, 10, 10);
    const TQZFloatRect to = TQZFloatRect::Create(100, 0, 110, 10);
    animator.StartMove(from, to, 1.0, 50, 0);
    g_tick += 49;
    EXPECT_FALSE(animator.AnimateMove(20));
    EXPECT_TRUE(animator.Rects.empty());
    // Now exactly 50 ms have passed and the move runs. Unlike a fade, a move begins as soon as its
    // delay is reached.
    g_tick += 1;
    for (int i = 0; i < 5; ++i)
        animator.AnimateMove(20);
    const double progress = animator.GetMoveProgress();
    const double acceleration = animator.GetAcceleration();
    ASSERT_GT(progress, 0.4);
    // Restarting from the current rectangle while moving carries progress and acceleration over
    // unchanged, so the new path does not ease in from the beginning.
    animator.StartMove(animator.GetCurrentRect(), TQZFloatRect::Create(0, 100, 10, 110), 1.0, 0, 0);
    EXPECT_EQ(animator.GetMoveProgress(), progress);
    EXPECT_EQ(animator.GetAcceleration(), acceleration);
    while (!animator.AnimateMove(20)) {
    }
    // A start after the end begins again from nothing.
    animator.StartMove(animator.GetCurrentRect(), from, 1.0, 0, 0);
    EXPECT_EQ(animator.GetMoveProgress(), 0.0);
    EXPECT_EQ(animator.GetAcceleration(), 1.0);
    EXPECT_FALSE(animator.IsMoveFinished());
}

TEST_F(SlideShowAnimatorTest, FlagsAccumulateAndTheReferenceCountAnswersTheHolders) {
    auto animator = std::make_shared<TQZSlideShowAnimator>(TestTick);
    animator->StartColorAnimation(0, 0, 1.0, 0, 1);
    animator->StartMove(TQZFloatRect(), TQZFloatRect(), 1.0, 0, 4);
    animator->StartColorAnimation(0, 0, 1.0, 0, 0);
    // Flags of fades and moves share one value and are combined: 1 and 4 give 5, and the later
    // start with 0 clears nothing.
    EXPECT_EQ(animator->GetFlags(), 5);
    EXPECT_EQ(animator->GetRefCount(), 1);
    // The count follows the shared pointers to the object, so a holder through the interface type
    // counts like any other.
    IQZSlideShowAnimatorPtr holder = animator;
    EXPECT_EQ(animator->GetRefCount(), 2);
    holder.reset();
    EXPECT_EQ(animator->GetRefCount(), 1);
}

} // namespace

} // namespace QZSlideShowAnimator_test
