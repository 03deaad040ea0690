#pragma once
// A client's per-user settings store that knows the test server: one connection description of it
// ("Test site", 127.0.0.1 and the server's port, login name "admin", no stored password, so the login dialog
// asks for it), made the default. For the run command, which points the client's per-user folder here.
#include <cstdint>
#include <string>

// Writes <folder>/<companyName>/LocalConfig.qze; returns its path. Needs the keys (Init_Cipherbox and
// ConvertKeys, or QZFoundationInit). A password digest given is stored with the description, so a client
// started unattended (a monitor module) logs on without the dialog.
std::string WriteTestClientConfig(const std::string& folder, const std::string& companyName, int32_t port,
                                  const std::string& passwordDigest = "");
