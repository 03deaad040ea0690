#pragma once
// Test double of the site connection the frames and dialogs work on: rights granted by a set the test
// fills (an empty path is always granted), server names, and component calls on one server answered by
// the test server's in-memory "DiskManager".
#include <set>
#include <stdexcept>
#include <string>

#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestDiskManager.h"
#include "uikit/QZFrameServices.h"

class TFrameSiteConnectionDouble : public IQZFrameSiteConnection {
  public:
    std::set<std::string> Rights;
    bool FailRightCheck = false;
    TGUID ServerID = NameToGUID("{5D1C83A0-6B0E-4C55-9A37-0F6F3C1E2A11}");
    std::string ServerName = "Harbour-01";
    TQZTestDiskManager DiskManager;
    int RightChecks = 0;

    bool HasRight(const std::string& rightPath) override {
        ++RightChecks;
        if (FailRightCheck) throw std::runtime_error("connection lost");
        return rightPath.empty() || Rights.count(rightPath) > 0;
    }
    std::string GetServerName(const TGUID& serverID) override {
        return serverID == ServerID ? ServerName : std::string();
    }
    IQZDataPtr CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                       const std::string& procName, const IQZDataPtr& data,
                                       int32_t timeoutSeconds) override {
        LastTimeout = timeoutSeconds;
        if (serverID != ServerID || componentID != "DiskManager")
            throw std::runtime_error("unknown component " + componentID);
        // A server's error comes back as a remote exception, as the wire delivers it.
        try {
            return DiskManager.Handle(procName, data);
        } catch (const Exception& e) {
            throw EQZRemoteException("EInOutError", e.what());
        }
    }
    int32_t LastTimeout = 0;
};
