#pragma once
// Test helper: connection descriptions filed with a connection manager (one pass, no pause, so a failing
// connect never waits through a countdown).
#include <string>

#include "comm/QZConnectionManager.h"

inline IQZSiteConnectionDescPtr AddTestDesc(TQZConnectionManager& manager, const std::string& name,
                                            const TQZNetworkAddressArray& addresses,
                                            const std::string& login = "", const std::string& password = "",
                                            const std::string& description = "") {
    IQZDataPtr empty = CreateQZData();
    IQZSiteConnectionDescPtr desc = CreateSiteConnectionDesc(*empty);
    desc->Update(name, description, false, 0, 0, addresses, login, password, false);
    manager.AddSiteConnectionDesc(desc);
    return desc;
}

inline TGUID IDOf(const IQZSiteConnectionDescPtr& desc) {
    TGUID id;
    desc->GetID(id);
    return id;
}
