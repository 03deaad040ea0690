// qz-testserver: the test server as a program, listening on 127.0.0.1 only.
//   qz-testserver [--port N] [--password P]
// --port 0 picks a free port; the port listened on is printed as "Listening on 127.0.0.1:<port>".
// The user is "admin"; without --password its password is "admin" (for local use only).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "foundation/QZMessagesHandler.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestEventMonitoring.h"
#include "testserver/QZTestEventQuery.h"
#include "testserver/QZTestSecurityManager.h"
#include "testserver/QZTestServer.h"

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
        TQZTestServer server(options);
        TQZTestSecurityManager security(options.AdminPassword);
        security.Register(server);
        TQZTestCameraManager cameras(BuildTestCameras({server.HostID()}));
        cameras.Register(server);
        TQZTestAlarms alarms;
        alarms.Register(server);
        TQZTestEventQuery eventQuery;
        eventQuery.Register(server);
        TQZTestPlateRecog plates;
        plates.Register(server);
        TQZTestEventMonitoring eventMonitoring;
        eventMonitoring.Register(server);
        server.Start();
        std::printf("Listening on %s:%d\n", options.BindIP.c_str(), server.Port());
        std::fflush(stdout);
        while (!g_stop) ::pause();
        server.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz-testserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
