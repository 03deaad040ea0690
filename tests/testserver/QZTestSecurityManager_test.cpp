// The test server's security manager without a client: a call that comes without a request tree is answered
// as one with an empty tree (refused with the procedure's own error), never read through a null tree.
#include "testserver/QZTestSecurityManager.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/QZExceptions.h"

namespace QZTestSecurityManager_test {
namespace {

TEST(QZTestSecurityManager, ACallWithoutARequestIsRefusedWithTheProceduresOwnError) {
    TQZTestSecurityManager security;
    const struct {
        const char* procName;
        const char* error;
    } cases[] = {{"ChangeOwnPassword", "Invalid old password."},
                 {"GetRole", "Invalid RoleID."},
                 {"ModifyUser", "Invalid UserID."},
                 {"Unheard", "Unknown procedure SecurityManager.Unheard"}};
    for (const auto& row : cases) {
        try {
            security.Handle(row.procName, nullptr);
            ADD_FAILURE() << row.procName << " answered";
        } catch (const QZException& e) {
            EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos)
                << row.procName << ": " << e.what();
        }
        ASSERT_EQ(security.Requests(row.procName).size(), 1u) << row.procName;
        EXPECT_NE(security.Requests(row.procName).front(), nullptr) << row.procName;
    }
}

} // namespace
} // namespace QZTestSecurityManager_test
