// What both fuzz target libraries share (the client's, FuzzSupport.cpp, and the codec driver's,
// codec/CodecFuzzSupport.cpp): the look-up by name and the process's scratch folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/fuzz/FuzzTargets.h"

TQZFuzzBody FindFuzzTarget(const std::string& name) {
    for (const TQZFuzzTarget& target : FuzzTargets())
        if (name == target.Name) return target.Body;
    return nullptr;
}

const std::string& FuzzScratchFolder() {
    // Never freed: the exit handler that removes the folder runs after the static destructors.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path path =
            std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("qzfuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return new std::string(path.string());
    }();
    return *folder;
}

void RemoveFuzzScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FuzzScratchFolder(), ec);
}
