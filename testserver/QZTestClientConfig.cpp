/*
 * Builds a connection description in memory, then stores its tree in a new configuration file
 * under the description's own ID and names that ID as the default, all in one call.
 */
#include "testserver/QZTestClientConfig.h"

#include <sys/stat.h>

#include <filesystem>

#include "comm/QZConfigStorage.h"
#include "comm/QZSiteConnectionDesc.h"
#include "foundation/QZData.h"

std::string WriteTestClientConfig(const std::string& folder, const std::string& companyName, int32_t port,
                                  const std::string& passwordDigest) {
    const std::filesystem::path userFolder = std::filesystem::path(folder) / companyName;
    // Folders that exist already are accepted, so a repeated call with the same folder and company
    // name ends at the same file path.
    std::filesystem::create_directories(userFolder);
    ::chmod(userFolder.c_str(), 0700);
    const std::string fileName = (userFolder / "LocalConfig.qze").string();

    IQZDataPtr empty = CreateQZData();
    TQZSiteConnectionDesc desc(*empty);
    const TQZNetworkAddressArray addresses{NetworkAddress("127.0.0.1", port)};
    desc.Update("Test site", "The test server on this machine", false, 3, 5, addresses, "admin",
                passwordDigest, false);
    // The ID serves twice below, as DefaultConnectionID and, turned into a name, as the key of the
    // stored tree; the two must agree for the default to lead to this description.
    TGUID id;
    desc.GetID(id);
    IQZDataPtr stored;
    desc.SaveToQZData(stored);

    auto config = TQZConfig::CreateEmpty("LocalConfig", fileName, "Test client configuration", nullptr);
    {
        TQZStorageAccess access(*config, "ClientConnectionManager", TQZStorageAccess::Write);
        access->Clear();
        access->SetGUID("DefaultConnectionID", id);
        access->SetNewQZData("ConnectionDescs")->SetQZData(GUIDToName(id), stored);
    }
    config->Save();
    return fileName;
}
