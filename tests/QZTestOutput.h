#pragma once
// Where tests put what they draw for a person to look at (pictures of forms, frames, charts): one folder
// under the build folder, never the source tree or the current folder: <build>/test-output (beside
// <build>/bin, which the build passes as QZ_BINARY_DIR), kept by CI. The environment variable
// QZ_TEST_OUTPUT_DIR overrides it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef QZ_BINARY_DIR
#error "QZ_BINARY_DIR is set by qz_add_tests (tests/CMakeLists.txt)"
#endif

// The folder, made when missing.
inline std::filesystem::path TestOutputDir() {
    const char* overridden = std::getenv("QZ_TEST_OUTPUT_DIR");
    const std::filesystem::path dir =
        overridden && *overridden ? std::filesystem::path(overridden)
                                  : std::filesystem::path(QZ_BINARY_DIR).parent_path() / "test-output";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return dir;
}

// The path of a file in it (name may hold sub-folders, which are made).
inline std::string TestOutputPath(const std::string& name) {
    const std::filesystem::path path = TestOutputDir() / name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return path.string();
}
