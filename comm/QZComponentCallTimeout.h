#pragma once
// The seconds the client gives a component call of its own (lists, changes, queries, event monitoring): one
// value for every component family, whose calls all travel the same site connection
// (IQZSiteConnection::CallComponentProc, IQZClientSiteComponent::CallProc).
#include <cstdint>

inline constexpr int32_t kQZComponentCallTimeout = 300;
