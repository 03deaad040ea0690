// qz-testserver as a program: "--port 0" prints the port it listens on (loopback only), and a client logs in
// as "admin" with the password given on the command line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "foundation/QZMessagesHandler.h"
#include "testserver/QZTestServer.h"

TEST(QZTestServerProgram, PrintsItsPortAndServesAdmin) {
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(QZ_BINARY_DIR "/qz-testserver", "qz-testserver", "--port", "0", "--password", "pw", (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[128] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof line, in));
    int port = 0;
    ASSERT_EQ(1, sscanf(line, "Listening on 127.0.0.1:%d", &port)) << line;
    EXPECT_GT(port, 0);

    {
        TQZCommunicationSystem client;
        TQZConnectionPtr connection = client.CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", port)});
        connection->Connect();
        IQZLoginPtr login = connection->Login("admin", QZPasswordDigest("pw"));
        EXPECT_TRUE(login->IsLoggedOn());
        EXPECT_EQ(kQZTestServerAdminUserID, login->GetUserID());
        login->Logout();
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    fclose(in);
}

TEST(QZTestServer, DefaultsAndLoopbackBinding) {
    TQZTestServerOptions options;
    EXPECT_EQ("127.0.0.1", options.BindIP);
    EXPECT_EQ(53540, options.Port);
    EXPECT_STREQ("admin", options.AdminPassword.c_str());
    options.Port = 0;
    TQZTestServer server(options);
    server.Start();
    EXPECT_GT(server.Port(), 0);
    server.Stop();
    EXPECT_EQ(0, server.Port());
}
