#include "catalogue/QZMessages.h"

#include <csignal>
#include <fstream>
#include <string>
#include <type_traits>

#include "catalogue/QZCatalogueOrder.h"
#include "catalogue/QZResString.h"

namespace {

TQZMessageRegProc MessageRegProc = nullptr;
TQZRightRegProc RightRegProc = nullptr;
TQZEventLogRegProc EventLogRegProc = nullptr;

// The names stay resource strings and are loaded when asked for: the client picks its language after it
// loaded this library, and the name must follow that choice.
const char* const kLPRColorNames[] = {"No color", "Black", "White", "Red", "Green", "Blue", "Yellow"};

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
    return false;
}

// A registration without its callback is a start-up fault of the client: stop in an attached debugger, and
// raise rather than carry on, so the tables can never end up silently empty.
void CheckAssigned(const void* proc, const char* name) {
    if (proc) return;
    if (DebuggerAttached()) std::raise(SIGTRAP);
    throw EQZResources(std::string(name) + " not assigned.");
}

} // namespace

// The exports keep the types the message registry finds them by (foundation/QZCatalogueInterface.h).
static_assert(std::is_same_v<decltype(&SetMessageRegister), TQZSetMessageRegisterProc>);
static_assert(std::is_same_v<decltype(&RegisterAllMessages), TQZRegisterAllProc>);
static_assert(std::is_same_v<decltype(&RegisterAllRights), TQZRegisterAllProc>);
static_assert(std::is_same_v<decltype(&RegisterAllEventLogMessages), TQZRegisterAllProc>);
static_assert(std::is_same_v<decltype(&GetLPRColorName), TQZGetLPRColorNameProc>);

void SetMessageRegister(TQZMessageRegProc messageRegProc, TQZRightRegProc rightRegProc,
                        TQZEventLogRegProc eventLogRegProc) {
    MessageRegProc = messageRegProc;
    RightRegProc = rightRegProc;
    EventLogRegProc = eventLogRegProc;
}

void RegisterAllMessages(void) {
    CheckAssigned(reinterpret_cast<const void*>(MessageRegProc), "MessageRegProc");
    RunMessageUnits();
}

void RegisterAllRights(void) {
    CheckAssigned(reinterpret_cast<const void*>(RightRegProc), "RightRegProc");
    RunRightUnits();
}

void RegisterAllEventLogMessages(void) {
    CheckAssigned(reinterpret_cast<const void*>(EventLogRegProc), "EventLogRegProc");
    RunEventLogUnits();
}

void RegisterMessage(int32_t code, const char* text) {
    CheckAssigned(reinterpret_cast<const void*>(MessageRegProc), "MessageRegProc");
    MessageRegProc(code, text);
}

void RegisterRight(const char* path, const char* name, const char* description) {
    CheckAssigned(reinterpret_cast<const void*>(RightRegProc), "RightRegProc");
    RightRegProc(path, name, description);
}

void RegisterEventLog(int32_t code, const char* text, TQZEventLogMessageType type) {
    CheckAssigned(reinterpret_cast<const void*>(EventLogRegProc), "EventLogRegProc");
    EventLogRegProc(code, text, type);
}

const char* GetLPRColorName(TQZLPRColor color) {
    const int32_t index = color;
    if (index < lprUnknown || index > lprYellow) return LoadResString(kLPRColorNames[lprUnknown]);
    return LoadResString(kLPRColorNames[index]);
}

void RegisterMessageRun(int32_t first, int32_t last, int firstK, const char* format) {
    for (int32_t code = first; code <= last; ++code)
        RegisterMessage(code, FormatResString(format, firstK + (code - first)).c_str());
}
