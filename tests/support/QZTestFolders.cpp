// Linked into every test program (tests/CMakeLists.txt): the process's own folder for what the programs
// under test write beside themselves by default, the codec driver's settings (QZ_CODEC_DIR) and the debug
// logs, camera frame logs and dumps (QZ_LOG_DIR), and for the files the tests make themselves
// (testing::TempDir(), through TEST_TMPDIR), so that a run leaves no folders of its own in /tmp. Test
// programs run side by side from the build's program folder: nothing of one may land there, where the others
// (and the next run) would find it. A folder named by the environment already (a test that starts the client
// as a child, a person debugging) is kept. The folder goes at a normal exit of the process that made it; a
// crash leaves its dumps for a look.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string& MadeFolder() {
    static std::string folder;
    return folder;
}

pid_t& MadeBy() {
    static pid_t pid = 0;
    return pid;
}

void RemoveMadeFolder() {
    // A forked child (a death test) ends without taking its parent's folder.
    if (MadeFolder().empty() || ::getpid() != MadeBy()) return;
    std::error_code ec;
    std::filesystem::remove_all(MadeFolder(), ec);
}

std::string OwnFolder() {
    if (MadeFolder().empty()) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        const std::filesystem::path folder = base / ("qz-test-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder, ec);
        MadeFolder() = folder.string();
        MadeBy() = ::getpid();
        std::atexit(RemoveMadeFolder);
    }
    return MadeFolder();
}

void NameFolder(const char* variable, const char* sub) {
    const char* named = std::getenv(variable);
    if (named && *named) return;
    const std::filesystem::path folder = std::filesystem::path(OwnFolder()) / sub;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::setenv(variable, folder.c_str(), 1);
}

const bool g_named = [] {
    NameFolder("QZ_CODEC_DIR", "codec");
    NameFolder("QZ_LOG_DIR", "logs");
    NameFolder("TEST_TMPDIR", "tmp");
    return true;
}();

} // namespace
