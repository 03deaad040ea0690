/*
 * Answers disk requests from a map that holds one entry per existing folder, keyed by its path,
 * with the names of its direct subfolders as the value. Register routes the four procedure names
 * into Handle, which picks its branch by name and fills a fresh result tree. Paths go through
 * Split and come back as map keys through Key, so differently written paths meet at the same
 * entry. A drive has to be added before folders can be put on it. Folders, drives and the call
 * record share m_lock, which Listing expects its caller to hold.
 */
#include "testserver/QZTestDiskManager.h"

#include <cctype>

#include "foundation/QZBaseException.h"
#include "testserver/QZTestServer.h"

namespace {
std::string Upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

void TQZTestDiskManager::Register(TQZTestServer& server) {
    // The handlers capture this, so the object must outlive the calls the server makes to it.
    for (const char* proc : {"GetDrives", "GetDirectoryList", "GetFullDirectoryList", "CreateDirectory"})
        server.RegisterProcedure(
            "DiskManager", proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

// Drops empty pieces, so leading, doubled and trailing backslashes make no difference: "c:\Video\"
// gives {"C:", "Video"}. Only the drive is upper-cased; folder names are compared as written.
std::vector<std::string> TQZTestDiskManager::Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!parts.empty()) parts[0] = Upper(parts[0]);
    return parts;
}

// Joins the first count parts without a trailing backslash: {"C:", "Video", "Archive"} with count
// 2 gives "C:\Video". A count beyond the end takes all parts.
std::string TQZTestDiskManager::Key(const std::vector<std::string>& parts, size_t count) const {
    std::string key;
    for (size_t i = 0; i < count && i < parts.size(); ++i)
        key += (i ? "\\" : "") + parts[i];
    return key;
}

void TQZTestDiskManager::AddDrive(const TDrive& drive) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drives.push_back(drive);
    // The bare subscript creates an empty entry, which is what makes the drive exist for AddFolder
    // and the listings; an entry already there keeps its folders.
    m_folders[Upper(drive.Letter) + ":"];
}

void TQZTestDiskManager::AddFolder(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::vector<std::string> parts = Split(path);
    if (parts.empty() || !m_folders.count(parts[0])) throw Exception("No such drive: " + path);
    // Each level needs two entries: its name in the parent, so that it is listed, and a key of its
    // own, so that it exists. For "C:\Video\Archive", i = 1 files "Video" under "C:" and creates
    // "C:\Video"; i = 2 does the same for "Archive".
    for (size_t i = 1; i < parts.size(); ++i) {
        m_folders[Key(parts, i)][parts[i]] = true;
        m_folders[Key(parts, i + 1)];
    }
}

bool TQZTestDiskManager::FolderExists(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_folders.count(Key(Split(path), Split(path).size())) > 0;
}

std::vector<std::string> TQZTestDiskManager::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

// Adds one string per subfolder, in the map's sorted order, led by "1" when that subfolder has
// subfolders itself and "0" when not, as in "1Video". An unknown key adds nothing.
void TQZTestDiskManager::Listing(const std::string& key, const IQZDataPtr& result) const {
    auto folder = m_folders.find(key);
    if (folder == m_folders.end()) return;
    for (const auto& [name, unused] : folder->second) {
        (void)unused;
        auto sub = m_folders.find(key + "\\" + name);
        const bool hasChildren = sub != m_folders.end() && !sub->second.empty();
        result->AddString((hasChildren ? "1" : "0") + name);
    }
}

IQZDataPtr TQZTestDiskManager::Handle(const std::string& procName, const IQZDataPtr& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    IQZDataPtr result = CreateQZData();
    const std::string path = request ? request->GetString("Path", "") : std::string();
    // Recorded before any check, so refused calls show up in Calls too, with the path as it was
    // sent.
    m_calls.push_back(path.empty() ? procName : procName + " " + path);
    const std::vector<std::string> parts = Split(path);
    if (procName == "GetDrives") {
        const bool floppy = request && request->GetBoolean("ShowFloopy", false);
        const bool cdrom = request && request->GetBoolean("ShowCDROM", false);
        for (const TDrive& drive : m_drives) {
            if ((drive.Type == "dtFloppy" && !floppy) || (drive.Type == "dtCDROM" && !cdrom)) continue;
            IQZDataPtr item;
            result->AddNewQZData(item);
            item->SetString("DriveLetter", drive.Letter);
            item->SetString("DriveVolumeLabel", drive.Label);
            item->SetInt64("FreeSpace", drive.FreeSpace);
            if (!drive.Type.empty()) item->SetString("DriveType", drive.Type);
        }
    } else if (procName == "GetDirectoryList") {
        if (parts.empty() || !m_folders.count(Key(parts, parts.size())))
            throw Exception("Path not found: " + path);
        Listing(Key(parts, parts.size()), result);
    } else if (procName == "GetFullDirectoryList") {
        if (parts.empty() || !m_folders.count(parts[0])) throw Exception("Path not found: " + path);
        // One block per level from the drive down, each closed by an empty string. The walk stops
        // quietly at the first missing level: "C:\Video\Gone" answers the blocks of "C:" and
        // "C:\Video". Only an unknown drive or an empty path raises.
        for (size_t level = 1; level <= parts.size(); ++level) {
            const std::string key = Key(parts, level);
            if (!m_folders.count(key)) break;
            Listing(key, result);
            result->AddString("");
        }
    } else if (procName == "CreateDirectory") {
        // Unlike AddFolder this creates a single level: the parent must exist, and a bare drive is
        // refused.
        if (parts.size() < 2 || !m_folders.count(Key(parts, parts.size() - 1)))
            throw Exception("Cannot create the folder " + path);
        const std::string& name = parts.back();
        // The backslash is not in the list because Split has already taken it as a separator.
        if (name == "." || name == ".." || name.find_first_of("/:*?\"<>|") != std::string::npos)
            throw Exception("Invalid folder name: " + name);
        if (m_folders.count(Key(parts, parts.size()))) throw Exception("The folder already exists: " + path);
        m_folders[Key(parts, parts.size() - 1)][name] = true;
        m_folders[Key(parts, parts.size())];
    } else {
        throw Exception(QZTestUnknownRequest("Unknown procedure DiskManager." + procName));
    }
    return result;
}
