// qz-testserver: the test server as a program, listening on 127.0.0.1 only: one synthetic site of two
// servers, the first on the given port, the second on a free port.
//   qz-testserver [--port N] [--password P]
// --port 0 picks a free port; the first server's port is printed as "Listening on 127.0.0.1:<port>", the
// second's as "Second server on 127.0.0.1:<port>".
// The user is "admin"; without --password its password is "admin" (for local use only).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "foundation/QZMessagesHandler.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestSite.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char** argv) {
    TQZTestServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.Port = std::atoi(argv[++i]);
        } else if (arg == "--password" && i + 1 < argc) {
            options.AdminPassword = argv[++i];
        } else {
            std::fprintf(stderr, "usage: qz-testserver [--port N] [--password P]\n");
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        InitMessages();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz-testserver: message catalogue not loaded: %s\n", e.what());
    }
    try {
        TQZTestSiteOptions siteOptions;
        siteOptions.FirstPort = options.Port;
        siteOptions.AdminPassword = options.AdminPassword;
        TQZTestSite site(siteOptions);
        TQZTestCameraManager cameras(BuildTestCameras({site.ServerID(0), site.ServerID(1)}));
        for (int32_t i = 0; i < site.ServerCount(); ++i) cameras.Register(site.Server(i));
        site.Start();
        std::printf("Listening on %s:%d\n", options.BindIP.c_str(), site.Server(0).Port());
        std::printf("Second server on %s:%d\n", options.BindIP.c_str(), site.Server(1).Port());
        std::fflush(stdout);
        while (!g_stop) ::pause();
        site.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz-testserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
