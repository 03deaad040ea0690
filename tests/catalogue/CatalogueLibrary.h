#pragma once
// Test helpers: the catalogue library opened with dlopen as the client meets it, callbacks that record what
// it registers, and the catalogue's own data tables read back for comparison.
#include <dlfcn.h>

#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/QZMessages.h"

struct CatalogueLibrary {
    void* handle = nullptr;
    decltype(&::SetMessageRegister) SetMessageRegister = nullptr;
    decltype(&::RegisterAllMessages) RegisterAllMessages = nullptr;
    decltype(&::RegisterAllRights) RegisterAllRights = nullptr;
    decltype(&::RegisterAllEventLogMessages) RegisterAllEventLogMessages = nullptr;
    decltype(&::RegisterMessage) RegisterMessage = nullptr;
    decltype(&::RegisterRight) RegisterRight = nullptr;
    decltype(&::RegisterEventLog) RegisterEventLog = nullptr;
    decltype(&::GetLPRColorName) GetLPRColorName = nullptr;

    CatalogueLibrary() {
        handle = dlopen(QZ_BINARY_DIR "/libQZResources.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
        Bind(SetMessageRegister, "SetMessageRegister");
        Bind(RegisterAllMessages, "RegisterAllMessages");
        Bind(RegisterAllRights, "RegisterAllRights");
        Bind(RegisterAllEventLogMessages, "RegisterAllEventLogMessages");
        Bind(RegisterMessage, "RegisterMessage");
        Bind(RegisterRight, "RegisterRight");
        Bind(RegisterEventLog, "RegisterEventLog");
        Bind(GetLPRColorName, "GetLPRColorName");
    }
    ~CatalogueLibrary() { dlclose(handle); }

    // An exported text, loaded by its name the way the client does.
    std::string Text(const char* name) const {
        auto load = reinterpret_cast<const char* (*)()>(dlsym(handle, name));
        if (!load) throw std::runtime_error(std::string("not exported: ") + name);
        return load();
    }

    template <class F> void Bind(F& target, const char* name) {
        target = reinterpret_cast<F>(dlsym(handle, name));
        if (!target) throw std::runtime_error(std::string("not exported: ") + name);
    }
};

// What the callbacks saw. The right callback refuses a path it already holds, as the client's registry does.
struct Recorder {
    std::vector<std::pair<int32_t, std::string>> messages;
    std::vector<std::array<std::string, 3>> rights;
    std::vector<std::pair<int32_t, TQZEventLogMessageType>> eventLogs;
    std::set<std::string> paths;

    static Recorder& Get() {
        static Recorder recorder;
        return recorder;
    }
    static void Reset() { Get() = Recorder(); }

    static void OnMessage(int32_t code, const char* text) { Get().messages.emplace_back(code, text); }
    static void OnRight(const char* path, const char* name, const char* description) {
        if (!Get().paths.insert(path).second)
            throw Exception(std::string("RightName already registered: ") + name);
        Get().rights.push_back({path, name, description});
    }
    static void OnEventLog(int32_t code, const char* text, TQZEventLogMessageType type) {
        Get().eventLogs.emplace_back(code, type);
    }

    std::map<int32_t, std::string> MessageMap() const { return {messages.begin(), messages.end()}; }
};

// Rows of one of the catalogue's tab-separated tables, header dropped. "\r", "\n" and "\\" in a text are
// turned into their bytes.
inline std::vector<std::vector<std::string>> ReadCatalogueTable(const std::string& name) {
    std::ifstream in(std::string(QZ_CATALOGUE_DATA_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells(1);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\t') {
                cells.emplace_back();
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                cells.back() += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
            } else {
                cells.back() += line[i];
            }
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}
