/*
 * Translates a Qt key and its modifiers into the virtual-key code the map view works with. With
 * the keypad modifier the keypad cases are tried first; a key not among them falls through to the
 * letters, digits and named keys below, and what is still unmatched gives 0.
 */
#include "maps/view/QZMapKeys.h"

uint32_t VirtualKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers) {
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return VK_NUMPAD0 + uint32_t(key - Qt::Key_0);
        // The keypad without NumLock: its arrows and page keys stand where the digits are.
        switch (key) {
        case Qt::Key_Insert:
            return VK_NUMPAD0;
        case Qt::Key_End:
            return VK_NUMPAD0 + 1;
        case Qt::Key_Down:
            return VK_NUMPAD2;
        case Qt::Key_PageDown:
            return VK_NUMPAD3;
        case Qt::Key_Left:
            return VK_NUMPAD4;
        case Qt::Key_Clear:
            return VK_NUMPAD0 + 5;
        case Qt::Key_Right:
            return VK_NUMPAD6;
        case Qt::Key_Home:
            return VK_NUMPAD0 + 7;
        case Qt::Key_Up:
            return VK_NUMPAD8;
        case Qt::Key_PageUp:
            return VK_NUMPAD9;
        default:
            break;
        }
    }
    // Letter and digit codes equal their ASCII characters, and Qt numbers both runs without gaps,
    // so an offset is enough: Key_C lies 2 after Key_A and gives 'C', 67.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint32_t('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint32_t('0' + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    default:
        return 0;
    }
}
