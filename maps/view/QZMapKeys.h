#pragma once
// The map view's key table: Qt keys to the virtual-key codes the view and its camera work with. Keypad keys
// (digits and the keypad's arrows) count as keypad keys only with the keypad modifier.
#include <Qt>
#include <cstdint>

constexpr uint32_t VK_SHIFT = 16, VK_CONTROL = 17, VK_PRIOR = 33, VK_NEXT = 34, VK_HOME = 36, VK_LEFT = 37,
                   VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_NUMPAD0 = 96, VK_NUMPAD2 = 98, VK_NUMPAD3 = 99,
                   VK_NUMPAD4 = 100, VK_NUMPAD6 = 102, VK_NUMPAD8 = 104, VK_NUMPAD9 = 105;

// 0 for a key the table does not know.
uint32_t VirtualKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers);
