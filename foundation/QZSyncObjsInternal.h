#pragma once
// Shared by the lock unit's sources only.
#include <string>
#include <vector>

#include "foundation/QZSyncObjs.h"

enum class TQZLockRegistryKind { CriticalSection, MREW };
void RegisterLock(TQZLockRegistryKind kind, IQZSynchronObject* lock);
void UnregisterLock(TQZLockRegistryKind kind, IQZSynchronObject* lock);

// The call stack of the procedure that called a lock's entry point, that procedure first.
TQZCallStackLocationInfoArray LockCallerStack();
// The full and the short procedure name of one stack location; empty past the end.
std::string StackProcName(const TQZCallStackLocationInfoArray& stack, size_t index);
std::string StackShortProcName(const TQZCallStackLocationInfoArray& stack, size_t index);

std::vector<std::string> FlagNames(unsigned bits, const char* const* names, int count);
// "LogFlags": the names of the set flags, when any is set.
void AddFlagNames(IQZData& tree, unsigned bits, const char* const* names, int count);
