#pragma once
// The server side of the "SecurityManager" component for tests: a nested right catalogue (some rights
// dynamic), two roles and two users ("admin" with full access, "operator" with a few rights), and the calls
// "GetRights", "GetRoles", "GetUsers", "GetOwnUserRole" (counted) and "ChangeOwnPassword" (checks the old
// digest). The administration calls of the security pages work on the same store: "GetRole", "GetUser",
// "AddRole", "ModifyRole", "AddUser", "ModifyUser", "DeleteRoles", "DeleteUsers" (each request recorded;
// passwords arrive and are kept only as digests). The procedures carry no caller, so they answer for one
// user, the "acting" user: "admin" unless told. Knobs: fail "GetOwnUserRole", change a user's RoleID, refuse
// procedures with the coded no-right error, as a server does for a user without the right; the
// administration content (a larger right catalogue, own and inherited, local and global roles and users).
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestProcedureTable.h"
#include "testserver/QZTestServer.h"

// {7E57AD31-0000-4000-8000-000000000002}
inline constexpr TGUID kQZTestServerOperatorUserID{
    0x7E57AD31, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
// {7E57A0E1-0000-4000-8000-000000000001}: holds "AllAccess".
inline constexpr TGUID kQZTestAdminRoleID{0x7E57A0E1, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// {7E57A0E1-0000-4000-8000-000000000002}: holds "AllAccess/Map/View" (local) and
// "AllAccess/Security/Users/View" (global).
inline constexpr TGUID kQZTestOperatorRoleID{0x7E57A0E1, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// The roles and users the administration content adds.
// {7E57A0E1-0000-4000-8000-000000000003}: "Guards", own and local.
inline constexpr TGUID kQZTestGuardsRoleID{0x7E57A0E1, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// {7E57A0E1-0000-4000-8000-000000000004}: "Regional supervisors", inherited and global.
inline constexpr TGUID kQZTestRegionalRoleID{0x7E57A0E1, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};
// {7E57AD31-0000-4000-8000-000000000003}: "guard", own and local, role "Guards".
inline constexpr TGUID kQZTestGuardUserID{0x7E57AD31, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// {7E57AD31-0000-4000-8000-000000000004}: "regional", inherited and global, role "Regional supervisors".
inline constexpr TGUID kQZTestRegionalUserID{0x7E57AD31, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};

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
    // Whether the acting user's role holds the right path (global rights first, then local ones; a held path
    // covers the paths below it, and a required "X/*" is met by X or any right below it), as a server
    // decides.
    bool ActingUserHasRight(const std::string& rightPath);
    // Raises the no-right error (0x6000D) naming the path when the acting user lacks the right. The
    // procedures that check: "GetRights" ("AllAccess/Security/*": the catalogue is for users of the security
    // pages) here, "SetServerDetectorClasses" ("AllAccess/Alarm/Detectors/Change/Modify") in the alarm
    // manager.
    void CheckActingUserRight(const std::string& rightPath);
    // The user's current password digest.
    std::string PasswordDigest(const TGUID& userID);
    // The administration content: the full right catalogue, the roles "Guards" and "Regional supervisors"
    // and the users "guard" and "regional" (see the IDs above). Only once; the store keeps later changes.
    void AddAdministrationContent();
    // The requests of one administration procedure in arrival order.
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    // Whether the store holds the role or user.
    bool HasRole(const TGUID& roleID);
    bool HasUser(const TGUID& userID);

    // The catalogue's data form: "AllAccess" with "Map" ("View", "Change"), "Security" ("Users" ("View")),
    // "CameraMgr" (two dynamic camera rights) and "Custom" (a right the client's registry does not know).
    // Full: "Security" also holds "Roles" and "Users" with their view and change rights, and "Domain" holds
    // "View", "Change" ("Add", "Delete") and "Synchronize".
    static IQZDataPtr BuildRights(bool full = false);

  private:
    struct TUser {
        TGUID UserID;
        std::string LoginName;
        std::string DisplayName;
        TGUID RoleID;
        std::string Digest;
        std::string ObjectType = "otLocal";
        std::string OriginType = "otOwn";
    };
    struct TRole {
        TGUID RoleID;
        std::string Name, Description;
        std::string ObjectType = "otGlobal";
        std::string OriginType = "otOwn";
        std::vector<std::string> Local, Global;
    };
    IQZDataPtr RoleRecord(const TGUID& roleID) const;
    IQZDataPtr UserRecord(const TUser& user) const;
    TRole* FindRole(const TGUID& roleID);
    // The answers, each called under m_lock with the request (an empty tree for none).
    using TAnswer = TQZTestProcedureTable<const IQZDataPtr&>::TAnswer;
    void FillProcedures();
    TQZTestProcedureTable<const IQZDataPtr&> m_procedures;
    std::vector<TRole> m_roles;
    bool m_fullCatalogue = false;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;

    std::mutex m_lock;
    std::vector<TUser> m_users;
    TUser* FindUser(const TGUID& userID);
    bool HasRightLocked(const std::string& rightPath);
    TGUID m_actingUser;
    bool m_failOwnUserRole = false;
    std::set<std::string> m_refused;
    int32_t m_ownUserRoleCalls = 0;
};
