#pragma once
// A client's per-user settings store that knows the test server: one connection description of it
// ("Test site", 127.0.0.1 and the server's port, login name "admin"), made the default. For the run command,
// which points the client's per-user folder here.
#include <cstdint>
#include <string>

// Writes <folder>/<companyName>/LocalConfig.qze; returns its path. Needs the keys (Init_Cipherbox and
// ConvertKeys, or QZFoundationInit). A password digest given is stored with the description: an automatic
// login, as the connection editor stores one with "Auto login" ticked (the login dialog shows the name and
// the password's placeholder disabled and logs on with the digest; a monitor module logs on without the
// dialog); qz-testserver --client-config gives its site's. Without one the name alone is stored and the login
// dialog asks for the password (the tests that type it).
std::string WriteTestClientConfig(const std::string& folder, const std::string& companyName, int32_t port,
                                  const std::string& passwordDigest = "");
