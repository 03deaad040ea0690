#pragma once
// The server side of the "DiskManager" component over a synthetic in-memory folder tree (never the
// machine's own files): drives, folder listings, the full listing along a path, and folder creation.
// Every call is recorded. Paths are the server's form, "C:\Video\Archive\" (trailing backslash optional).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZData.h"

class TQZTestDiskManager {
  public:
    struct TDrive {
        std::string Letter; // "C"
        std::string Label;
        int64_t FreeSpace = 0;
        std::string Type = "dtFixed"; // identifier of the drive type; empty: left out of the answer
    };

    // Files the procedures with a test server under "DiskManager".
    void Register(class TQZTestServer& server);
    void AddDrive(const TDrive& drive);
    // Adds the folder and every folder above it; the drive must exist.
    void AddFolder(const std::string& path);
    bool FolderExists(const std::string& path) const;

    // Answers one call ("GetDrives", "GetDirectoryList", "GetFullDirectoryList", "CreateDirectory"); raises
    // Exception for an unknown procedure, a path that does not exist or a name the file system refuses.
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& request);

    // "GetDrives", "GetDirectoryList C:\Video\", ... in order.
    std::vector<std::string> Calls() const;

  private:
    // Folder path without trailing backslash, upper-case drive ("C:" or "C:\Video") -> its subfolder names.
    using TFolders = std::map<std::string, std::map<std::string, bool>>;
    static std::vector<std::string> Split(const std::string& path);
    std::string Key(const std::vector<std::string>& parts, size_t count) const;
    void Listing(const std::string& key, const IQZDataPtr& result) const;

    mutable std::mutex m_lock;
    std::vector<TDrive> m_drives;
    TFolders m_folders;
    std::vector<std::string> m_calls;
};
