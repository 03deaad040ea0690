#pragma once
// The server side of the "SecurityManager" component for tests: a nested right catalogue (some rights
// dynamic), two roles and two users ("admin" with full access, "operator" with a few rights), and the calls
// "GetRights", "GetRoles", "GetUsers", "GetOwnUserRole" (counted) and "ChangeOwnPassword" (checks the old
// digest). The procedures carry no caller, so they answer for one user, the "acting" user: "admin" unless
// told. Knobs: fail "GetOwnUserRole", change a user's RoleID, refuse procedures with the coded no-right
// error, as a server does for a user without the right.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

// {7E57AD31-0000-4000-8000-000000000002}
inline constexpr TGUID kQZTestServerOperatorUserID{0x7E57AD31, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
// {7E57A0E1-0000-4000-8000-000000000001}: holds "AllAccess".
inline constexpr TGUID kQZTestAdminRoleID{0x7E57A0E1, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// {7E57A0E1-0000-4000-8000-000000000002}: holds "AllAccess/Map/View" (local) and
// "AllAccess/Security/Users/View" (global).
inline constexpr TGUID kQZTestOperatorRoleID{0x7E57A0E1, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

class TQZTestSecurityManager {
public:
    // The password of "admin" (its digest is what "ChangeOwnPassword" compares); "operator" has "operator".
    explicit TQZTestSecurityManager(const std::string& adminPassword = kQZTestServerDefaultPassword);

    // Files the procedures with the server under "SecurityManager".
    void Register(TQZTestServer& server);
    // Answers one call; raises for an unknown procedure, a refused one or a wrong old password.
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // Knobs.
    void SetActingUser(const TGUID& userID);
    void SetFailOwnUserRole(bool on);
    void SetUserRoleID(const TGUID& userID, const TGUID& roleID);
    // The role's local and global right paths from now on (its own ones until set).
    void SetRoleRights(const TGUID& roleID, std::vector<std::string> localRights,
                       std::vector<std::string> globalRights);
    // These procedures are answered with the no-right error (0x6000D).
    void SetRefusedProcedures(std::set<std::string> procNames);
    int32_t OwnUserRoleCalls();
    // The user's current password digest.
    std::string PasswordDigest(const TGUID& userID);

    // The catalogue's data form: "AllAccess" with "Map" ("View", "Change"), "Security" ("Users" ("View")),
    // "CameraMgr" (two dynamic camera rights) and "Custom" (a right the client's registry does not know).
    static IQZDataPtr BuildRights();

private:
    struct TUser {
        TGUID UserID;
        std::string LoginName;
        std::string DisplayName;
        TGUID RoleID;
        std::string Digest;
    };
    IQZDataPtr RoleRecord(const TGUID& roleID) const;

    std::mutex m_lock;
    std::vector<TUser> m_users;
    TUser* FindUser(const TGUID& userID);
    TGUID m_actingUser;
    bool m_failOwnUserRole = false;
    std::set<std::string> m_refused;
    struct TRoleRights {
        TGUID RoleID;
        std::vector<std::string> Local, Global;
    };
    std::vector<TRoleRights> m_roleRights;
    int32_t m_ownUserRoleCalls = 0;
};
