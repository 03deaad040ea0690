/*
 * Checks the alarm manager's exports with null arguments, the root node that exists from load, and
 * the return of pool blocks. The memory tests compare the used-block counts of the library's pools
 * before and after an action, so they rely on nothing else using those pools meanwhile.
 */
#include "supportlib/alarmmgr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "supportlib/lib/base/mutex.h"
#include "supportlib/lib/base/pools.h"
#include "supportlib/refdataobj.h"

namespace kcr {
namespace alarmmgr_test {
namespace {

int UsedBlocks(int blockSize) {
    CMutexLock lock(GetPoolMutex());
    return GetPool(blockSize, 10)->GetUsed();
}

TEST(AlarmMgr, EntryPointsReturnFixedResultsForNullArguments) {
    D_ALAMMGR_ConfigureVirtual(nullptr, nullptr, nullptr);
    D_ALAMMGR_FromRefData(nullptr, nullptr);
    D_ALAMMGR_ProcessCommand(nullptr, nullptr, nullptr);
    CQZMem block(4);
    std::memset(block.GetPtr(), 0xab, 4);
    D_ALAMMGR_ToRefData(nullptr, &block);
    EXPECT_EQ(block.GetSize(), 4);
    EXPECT_EQ(block.GetPtr()[3], 0xab);
    EXPECT_FALSE(D_ALAMMGR_Reset(nullptr, nullptr));
    EXPECT_FALSE(D_ALAMMGR_Reset(nullptr, "reason"));
    EXPECT_FALSE(D_ALAMMGR_SetVirtualMappings(nullptr, nullptr));
    EXPECT_EQ(D_ALAMMGR_GetMaxVirtualAlarmLatency(nullptr, nullptr), 0);
}

TEST(AlarmMgr, VirtualDoDetectorsLeavesNoDataTreeBehind) {
    D_ALAMMGR_VirtualDoDetectors(nullptr, nullptr, nullptr, 0);
    // Taken after one call, so that whatever the first call builds once and keeps is already
    // counted; 5000 more calls must then add nothing.
    const int before = UsedBlocks(sizeof(CRefDataObj));
    for (int i = 0; i < 5000; ++i)
        D_ALAMMGR_VirtualDoDetectors(nullptr, nullptr, nullptr, i);
    EXPECT_EQ(UsedBlocks(sizeof(CRefDataObj)), before);
}

TEST(AlarmMgr, RootNodeIsBuiltAtLoad) {
    CAlarmRootNode* root = GetAlarmRootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName().View(), "root");
    // The root is its own owner and parent, so a climb through GetParent never meets null there
    // and has to stop on the root itself.
    EXPECT_EQ(root->GetOwner(), root);
    EXPECT_EQ(root->GetParent(), root);
    EXPECT_TRUE(root->IsMade());
    EXPECT_EQ(root->GetLayer().GetName(), "Mutex");
    EXPECT_EQ(root->GetLayer().GetScript().GetCapacity(), 2048);
    EXPECT_TRUE(root->GetLayer().GetScript().IsPooled());
}

TEST(AlarmMgr, DestroyingNodesReturnsEveryPoolBlock) {
    const int sizes[] = {static_cast<int>(sizeof(CAlarmRootNode)), static_cast<int>(sizeof(CAlarmNode)), 2048,
                         16};
    int before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = UsedBlocks(sizes[i]);

    auto* node = new CAlarmRootNode;
    CAlarmNode* child = node->AddChild("child");
    EXPECT_EQ(child->GetParent(), node);
    child->AddChild("grandchild");
    EXPECT_EQ(node->GetChildCount(), 1);
    // Only the top node is deleted; child and grandchild have to go with it for the counts to
    // match.
    delete node;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(UsedBlocks(sizes[i]), before[i]) << sizes[i];

    // The library's own root goes the same way at unload, and comes back at the next load.
    DestroyAlarmRootNode();
    EXPECT_EQ(GetAlarmRootNode(), nullptr);
    // The root's layer holds a pooled script of 2048, so this pool shows the root leaving and
    // coming back. The root is made again because other tests read it.
    EXPECT_LT(UsedBlocks(2048), before[2]);
    CreateAlarmRootNode();
    EXPECT_EQ(UsedBlocks(2048), before[2]);
}

} // namespace
} // namespace alarmmgr_test

} // namespace kcr
