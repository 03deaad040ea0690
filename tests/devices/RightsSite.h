/*
 * Rights questions are answered from a set of strings, and calls to a component end in an
 * exception. The compressed and the server form both pass through CallComponentProc, so overriding
 * that one method in a derived class is enough to script replies for all three.
 */
#pragma once
// A site connection for page and dialog tests that only answers rights: exactly the paths in Granted (or
// every path with AllRights). Calls raise.
#include <set>
#include <string>

#include "comm/QZSiteConnection.h"
#include "foundation/QZBaseException.h"

class RightsSite : public IQZSiteConnection {
  public:
    TGUID GetSiteID() override { return SiteID; }
    void AddSiteComponent(const IQZClientSiteComponentPtr&) override {}
    IQZDataPtr CallComponentProc(const std::string&, const std::string& procName, const IQZDataPtr&,
                                 int32_t) override {
        throw Exception("No server for " + procName);
    }
    IQZDataPtr CallComponentProcCompressed(const std::string& componentID, const std::string& procName,
                                           const IQZDataPtr& data, int32_t timeout) override {
        return CallComponentProc(componentID, procName, data, timeout);
    }
    IQZDataPtr CallServerComponentProc(const TGUID&, const std::string& componentID,
                                       const std::string& procName, const IQZDataPtr& data,
                                       int32_t timeout) override {
        return CallComponentProc(componentID, procName, data, timeout);
    }
    void LoadSiteInfo(const IQZDataPtr&) override {}
    // The match is on the whole string, so granting "A" does not grant "A/B".
    bool HasRight(const std::string& rightPath) override { return AllRights || Granted.count(rightPath) > 0; }
    bool HasAnyRight(std::span<const std::string> rightPaths) override {
        for (const auto& path : rightPaths)
            if (HasRight(path)) return true;
        // Reached when no path matched: a list with entries gives false, while an empty list asks
        // for nothing and gives true.
        return rightPaths.empty();
    }

    TGUID SiteID{0x5173, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    std::set<std::string> Granted;
    bool AllRights = false;
};
