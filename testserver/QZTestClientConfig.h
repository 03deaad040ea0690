#pragma once
// A client's per-user settings store that knows the test server: one connection description of it
// ("Test site", 127.0.0.1 and the server's port, login name "admin", no stored password, so the login dialog
// asks for it), made the default. For the run command, which points the client's per-user folder here.
#include <cstdint>
#include <string>

// Writes <folder>/<companyName>/LocalConfig.qze; returns its path. Needs the keys (Init_Cipherbox and
// ConvertKeys, or QZFoundationInit).
std::string WriteTestClientConfig(const std::string& folder, const std::string& companyName, int32_t port);
