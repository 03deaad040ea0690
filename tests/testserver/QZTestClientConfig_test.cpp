// The client store the test server writes for the run command.
#include <filesystem>

#include <gtest/gtest.h>

#include "comm/QZConfigStorage.h"
#include "comm/QZConnection.h"
#include "comm/QZSiteConnectionDesc.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZKeys.h"
#include "testserver/QZTestClientConfig.h"

namespace QZTestClientConfig_test {
// Writes a client store into a temporary directory and reads it back through the storage classes,
// to check the single connection description in it. Both tests take the same path: convert the
// keys, clear the directory, write, open the "ClientConnectionManager" section and build a
// description from its one entry. They differ in whether a password digest is passed.
TEST(QZTestClientConfig, HoldsOneDefaultDescriptionOfTheServerWithoutAStoredPassword) {
    ConvertKeys();
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("clientcfg-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process ID may have left, since a failed ASSERT
    // skips the removal at the end.
    std::filesystem::remove_all(dir);
    const std::string file = WriteTestClientConfig(dir.string(), "Quorvane", 41234);
    EXPECT_EQ(file, (dir / "Quorvane" / "LocalConfig.qze").string());
    // The mask drops the set-ID and sticky bits, leaving a plain comparison with access for the
    // owner alone.
    EXPECT_EQ(std::filesystem::status(dir / "Quorvane").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    auto config = TQZConfig::CreateFromFile(file);
    TQZStorageAccess access(*config, "ClientConnectionManager", TQZStorageAccess::Read);
    IQZDataPtr descs = access->GetQZData("ConnectionDescs");
    ASSERT_EQ(descs->GetCount(), 1);
    TQZSiteConnectionDesc desc(*descs->GetQZDataByIndex(0));
    TGUID id;
    desc.GetID(id);
    // The default ID, the entry's name and the description's own ID must all agree.
    EXPECT_EQ(access->GetGUIDOrNull("DefaultConnectionID"), id);
    EXPECT_EQ(descs->GetName(0), GUIDToName(id));
    std::string text;
    desc.GetLoginName(text);
    EXPECT_EQ(text, "admin");
    desc.GetPassword(text);
    // text still held "admin" from the login name, so an empty value shows that GetPassword
    // overwrote it.
    EXPECT_EQ(text, "");
    desc.GetAddressesText(text);
    EXPECT_EQ(text, "127.0.0.1:41234");
    std::filesystem::remove_all(dir);
}

// qz-testserver --client-config gives its site's password digest: the description then logs in by itself
// (the connection editor's "Auto login" with the password stored).
TEST(QZTestClientConfig, AGivenPasswordDigestIsStoredWithTheLoginName) {
    ConvertKeys();
    const auto dir =
        std::filesystem::path(::testing::TempDir()) / ("clientcfg-auto-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    const std::string digest = QZPasswordDigest("admin");
    const std::string file = WriteTestClientConfig(dir.string(), "Quorvane", 41234, digest);
    auto config = TQZConfig::CreateFromFile(file);
    TQZStorageAccess access(*config, "ClientConnectionManager", TQZStorageAccess::Read);
    IQZDataPtr descs = access->GetQZData("ConnectionDescs");
    ASSERT_EQ(descs->GetCount(), 1);
    TQZSiteConnectionDesc desc(*descs->GetQZDataByIndex(0));
    std::string text;
    desc.GetLoginName(text);
    EXPECT_EQ(text, "admin");
    desc.GetPassword(text);
    // The digest must come back exactly as it was passed in, not hashed again.
    EXPECT_EQ(text, digest);
    EXPECT_FALSE(desc.GetConnectToAllSites());
    std::filesystem::remove_all(dir);
}

} // namespace QZTestClientConfig_test
