/*
 * Keeps users, roles and rights in memory and answers the "SecurityManager" procedures from them.
 * Register files every name of the procedure table with a server; each call then enters Handle,
 * which takes the lock, applies the refusals set by a test and runs the table's answer with the
 * lock still held. Rights are judged for one acting user shared by all sessions, through the role
 * that user holds. The remaining methods let a test change this state or read back the requests
 * received.
 */
#include "testserver/QZTestSecurityManager.h"
#include "testserver/QZTestServer.h"

#include "comm/QZConnection.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"

namespace {
constexpr int32_t kSecurityNoRightCode = 0x6000D;
constexpr int32_t kSecurityDeleteSelfCode = 0xA000C;
constexpr const char* kGetRightsRight = "AllAccess/Security/*";

// One list of held right paths against a required one.
bool ListContainsRight(const std::vector<std::string>& held, const std::string& path) {
    // A held right covers itself and everything beneath it. The test for '/' keeps the match on
    // whole path parts: "AllAccess/Map" covers "AllAccess/Map/View" but would not cover
    // "AllAccess/Maps".
    for (const std::string& s : held)
        if (s == path ||
            (s.size() < path.size() && path.compare(0, s.size(), s) == 0 && path[s.size()] == '/'))
            return true;
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0) {
        const std::string q = path.substr(0, path.size() - 2);
        for (const std::string& s : held)
            if (s == q || (s.size() > q.size() && s.compare(0, q.size(), q) == 0 && s[q.size()] == '/'))
                return true;
    }
    return false;
}

// One node of the rights tree without children. "Dynamic" is written only when true, so its
// absence means an ordinary right.
IQZDataPtr Right(const std::string& id, const std::string& name, bool dynamic = false) {
    IQZDataPtr right = CreateQZData();
    right->SetString("RightID", id);
    right->SetString("Name", name);
    right->SetString("Description", name + " (server)");
    if (dynamic) right->SetBoolean("Dynamic", true);
    return right;
}

// Hangs the children under "Rights" of the node passed in and returns that same node, so calls can
// be nested to write a tree as one expression.
IQZDataPtr WithRights(IQZDataPtr right, std::initializer_list<IQZDataPtr> subRights) {
    IQZDataPtr list = right->SetNewQZData("Rights");
    for (const auto& sub : subRights)
        list->AddQZData(sub);
    return right;
}

} // namespace

// Starts with an administrator, who is also the acting user, and an operator, each with a matching
// role. Passwords are held only as digests. The procedure table is filled here, so Register must
// not be expected to add names later: it files those present when it runs.
TQZTestSecurityManager::TQZTestSecurityManager(const std::string& adminPassword)
    : m_actingUser(kQZTestServerAdminUserID) {
    m_users.push_back({kQZTestServerAdminUserID, kQZTestServerAdminLogin, "Administrator", kQZTestAdminRoleID,
                       QZPasswordDigest(adminPassword)});
    m_users.push_back({kQZTestServerOperatorUserID, "operator", "Operator", kQZTestOperatorRoleID,
                       QZPasswordDigest("operator")});
    m_roles.push_back(
        {kQZTestAdminRoleID, "Administrators", "Full access", "otGlobal", "otOwn", {}, {"AllAccess"}});
    m_roles.push_back({kQZTestOperatorRoleID,
                       "Operators",
                       "Restricted",
                       "otGlobal",
                       "otOwn",
                       {"AllAccess/Map/View"},
                       {"AllAccess/Security/Users/View"}});
    FillProcedures();
}

// The handler captures the name by value, since the list from Names() is gone after the loop, and
// the manager by pointer, so the manager must outlive the server's use of these handlers.
void TQZTestSecurityManager::Register(TQZTestServer& server) {
    for (const std::string& proc : m_procedures.Names())
        server.RegisterProcedure("SecurityManager", proc,
                                 [this, proc](const IQZDataPtr& data) { return Handle(proc, data); });
}

// The pointer leads into m_users and is good only while m_lock is held and until a user is added
// or erased. FindRole has the same limits for m_roles.
TQZTestSecurityManager::TUser* TQZTestSecurityManager::FindUser(const TGUID& userID) {
    for (auto& user : m_users)
        if (user.UserID == userID) return &user;
    return nullptr;
}

TQZTestSecurityManager::TRole* TQZTestSecurityManager::FindRole(const TGUID& roleID) {
    for (auto& role : m_roles)
        if (role.RoleID == roleID) return &role;
    return nullptr;
}

// Builds a fresh tree on each call. The short catalogue offers just View under Users; the full
// one, switched on by AddAdministrationContent, adds the Change rights, Roles and Domain. These
// paths are the ones ListContainsRight compares, so a renamed path must be changed in the roles as
// well.
IQZDataPtr TQZTestSecurityManager::BuildRights(bool full) {
    IQZDataPtr rights = CreateQZData();
    IQZDataPtr users =
        full ? WithRights(Right("AllAccess/Security/Users", "Users"),
                          {Right("AllAccess/Security/Users/View", "View"),
                           WithRights(Right("AllAccess/Security/Users/Change", "Change"),
                                      {Right("AllAccess/Security/Users/Change/Add", "Add"),
                                       Right("AllAccess/Security/Users/Change/Modify", "Modify"),
                                       Right("AllAccess/Security/Users/Change/Delete", "Delete"),
                                       Right("AllAccess/Security/Users/Change/Password", "Password")})})
             : WithRights(Right("AllAccess/Security/Users", "Users"),
                          {Right("AllAccess/Security/Users/View", "View")});
    IQZDataPtr security = WithRights(Right("AllAccess/Security", "Security"), {users});
    // Roles go in before the security node is placed in the whole tree below, so the tree is
    // complete whether it takes the node itself or its content.
    if (full)
        security->GetQZData("Rights")->AddQZData(
            WithRights(Right("AllAccess/Security/Roles", "Roles"),
                       {Right("AllAccess/Security/Roles/View", "View"),
                        WithRights(Right("AllAccess/Security/Roles/Change", "Change"),
                                   {Right("AllAccess/Security/Roles/Change/Add", "Add"),
                                    Right("AllAccess/Security/Roles/Change/Modify", "Modify"),
                                    Right("AllAccess/Security/Roles/Change/Delete", "Delete")})}));
    IQZDataPtr all = WithRights(
        Right("AllAccess", "All"),
        {WithRights(Right("AllAccess/Map", "Server map"),
                    {Right("AllAccess/Map/View", "View"), Right("AllAccess/Map/Change", "Change")}),
         security,
         WithRights(Right("AllAccess/CameraMgr", "Cameras"),
                    {Right("AllAccess/CameraMgr/Camera/1", "Camera 1", true),
                     Right("AllAccess/CameraMgr/Camera/2", "Camera 2", true)}),
         Right("AllAccess/Custom", "Custom right")});
    if (full)
        all->GetQZData("Rights")->AddQZData(
            WithRights(Right("AllAccess/Domain", "Domain"),
                       {Right("AllAccess/Domain/View", "View"),
                        WithRights(Right("AllAccess/Domain/Change", "Change"),
                                   {Right("AllAccess/Domain/Change/Add", "Add"),
                                    Right("AllAccess/Domain/Change/Delete", "Delete")}),
                        Right("AllAccess/Domain/Synchronize", "Synchronize")}));
    // The answer is a list whose single item is the root "AllAccess" node, not the root itself.
    rights->AddQZData(all);
    return rights;
}

// Makes the record of a role for the answers. It searches m_roles itself because FindRole is not
// const.
IQZDataPtr TQZTestSecurityManager::RoleRecord(const TGUID& roleID) const {
    IQZDataPtr role = CreateQZData();
    role->SetGUID("RoleID", roleID);
    const TRole* found = nullptr;
    for (const auto& candidate : m_roles)
        if (candidate.RoleID == roleID) found = &candidate;
    // An ID without a role still gets a record, named "Unknown role" and without rights lists.
    // UserRecord relies on this for a user whose role was deleted or was set by SetUserRoleID to
    // one that does not exist.
    if (!found) {
        role->SetString("ObjectType", "otGlobal");
        role->SetString("OriginType", "otOwn");
        role->SetString("Name", "Unknown role");
        return role;
    }
    role->SetString("ObjectType", found->ObjectType);
    role->SetString("OriginType", found->OriginType);
    role->SetString("Name", found->Name);
    role->SetString("Description", found->Description);
    // Both lists are created even when the role holds no rights of that kind, so a known role can
    // be told from an unknown one by their presence.
    IQZDataPtr local = role->SetNewQZData("LocalRights"), global = role->SetNewQZData("GlobalRights");
    for (const auto& path : found->Local)
        local->AddString(path);
    for (const auto& path : found->Global)
        global->AddString(path);
    return role;
}

// The record leaves out the password digest, which a test reads through PasswordDigest instead.
// The role name is looked up on each call, so a renamed role shows at once.
IQZDataPtr TQZTestSecurityManager::UserRecord(const TUser& user) const {
    IQZDataPtr record = CreateQZData();
    record->SetString("ObjectType", user.ObjectType);
    record->SetString("OriginType", user.OriginType);
    record->SetGUID("UserID", user.UserID);
    record->SetString("LoginName", user.LoginName);
    record->SetString("DisplayName", user.DisplayName);
    record->SetGUID("RoleID", user.RoleID);
    record->SetString("RoleName", RoleRecord(user.RoleID)->GetString("Name", ""));
    return record;
}

namespace {
// A missing list counts as an empty one. For saveRole this means that a request without
// "LocalRights" clears the local rights, whereas a missing "Name" keeps the old name.
std::vector<std::string> StringItems(const IQZDataPtr& data, const char* name) {
    std::vector<std::string> items;
    if (!data->Exists(name)) return items;
    IQZDataPtr list = data->GetQZData(name);
    for (int32_t i = 0; i < list->GetCount(); ++i)
        items.push_back(list->GetStringByIndex(i));
    return items;
}

// Without "DeleteItems" the result is empty, and the delete procedures then remove nothing and
// answer as usual.
std::vector<TGUID> DeleteItems(const IQZDataPtr& data) {
    std::vector<TGUID> ids;
    if (!data->Exists("DeleteItems")) return ids;
    IQZDataPtr list = data->GetQZData("DeleteItems");
    for (int32_t i = 0; i < list->GetCount(); ++i)
        ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// Falls back to the current type when the request names none; the result must be one of the two
// known types either way.
std::string ObjectTypeOf(const IQZDataPtr& data, const std::string& current) {
    const std::string type = data->GetString("ObjectType", current);
    if (type != "otLocal" && type != "otGlobal") throw QZException("Invalid object type.");
    return type;
}
} // namespace

// Entry point of every registered procedure. The lock is held until the answer returns, and
// std::mutex cannot be taken twice by one thread, so the answers must use HasRightLocked and never
// the public methods that lock.
IQZDataPtr TQZTestSecurityManager::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted before the refusal check, so refused and failing calls are in OwnUserRoleCalls too.
    if (procName == "GetOwnUserRole") ++m_ownUserRoleCalls;
    // A refused procedure stops here, before its answer could record it, so Requests does not show
    // the call.
    if (m_refused.count(procName))
        throw QZException(kSecurityNoRightCode, {TVarRecArg("\r\nSecurityManager." + procName)});
    // Answers can read fields without a null check, since a call without data gets an empty
    // object.
    const IQZDataPtr request = data ? data : CreateQZData();
    const TAnswer* answer = m_procedures.Find(procName);
    if (!answer) {
        // Unknown names are recorded as well, so a test can find them with Requests.
        m_requests.emplace_back(procName, request);
        throw QZException(QZTestUnknownRequest(Format("Unknown procedure SecurityManager.%s", {procName})));
    }
    return (*answer)(request);
}

// Fills the table once, from the constructor. The answers reach the state through the captured
// this and run later under the lock taken by Handle. Listing a name twice makes Add throw, which
// would make construction fail.
void TQZTestSecurityManager::FillProcedures() {
    // What every user reads.
    m_procedures.Add("GetRights", [this](const IQZDataPtr&) {
        // Checked against the acting user's role. A role with no right at or below
        // AllAccess/Security, nor one above it such as "AllAccess", is refused.
        if (!HasRightLocked(kGetRightsRight))
            throw QZException(kSecurityNoRightCode, {TVarRecArg(std::string("\r\n") + kGetRightsRight)});
        return BuildRights(m_fullCatalogue);
    });
    m_procedures.Add("GetRoles", [this](const IQZDataPtr&) {
        IQZDataPtr roles = CreateQZData();
        for (const auto& role : m_roles)
            roles->AddQZData(RoleRecord(role.RoleID));
        return roles;
    });
    m_procedures.Add("GetUsers", [this](const IQZDataPtr&) {
        IQZDataPtr users = CreateQZData();
        for (const auto& user : m_users)
            users->AddQZData(UserRecord(user));
        return users;
    });

    // The acting user's own calls.
    m_procedures.Add("GetOwnUserRole", [this](const IQZDataPtr&) {
        // The acting user can be missing, because SetActingUser takes any ID. That error comes
        // before the failure switched on by SetFailOwnUserRole.
        const TUser* acting = FindUser(m_actingUser);
        if (!acting) throw QZException("Invalid UserID.");
        if (m_failOwnUserRole) throw QZException("GetOwnUserRole failed.");
        return RoleRecord(acting->RoleID);
    });
    m_procedures.Add("ChangeOwnPassword", [this](const IQZDataPtr& data) {
        TUser* acting = FindUser(m_actingUser);
        if (!acting) throw QZException("Invalid UserID.");
        // Recorded before the old password is checked, so rejected attempts can be read back too.
        m_requests.emplace_back("ChangeOwnPassword", data);
        // Both fields are compared and stored as they arrive, so the request must carry digests
        // and not plain passwords.
        if (data->GetString("OldPassword", "") != acting->Digest) throw QZException("Invalid old password.");
        acting->Digest = data->GetString("NewPassword", "");
        return CreateQZData();
    });

    // The administration calls of the security pages, each request recorded before it is checked.
    const auto administer = [this](const std::string& procName, TAnswer answer) {
        // Wraps the answer in one that records first. Name and answer are captured by value
        // because the table's copy outlives this function's locals. A request stays recorded even
        // if the answer then throws.
        m_procedures.Add(procName, [this, procName, answer](const IQZDataPtr& data) {
            m_requests.emplace_back(procName, data);
            return answer(data);
        });
    };
    administer("GetRole", [this](const IQZDataPtr& data) {
        const TGUID roleID = data->GetGUIDOrNull("RoleID");
        if (!FindRole(roleID)) throw QZException("Invalid RoleID.");
        return RoleRecord(roleID);
    });
    administer("GetUser", [this](const IQZDataPtr& data) {
        TUser* user = FindUser(data->GetGUIDOrNull("UserID"));
        if (!user) throw QZException("Invalid UserID.");
        return UserRecord(*user);
    });
    // Makes the answer for AddRole or ModifyRole; the flag is captured by value and fixed when the
    // table is filled. Both go on to the same field updates, so they differ only in whether the
    // role must be absent or present beforehand.
    const auto saveRole = [this](bool add) {
        return [this, add](const IQZDataPtr& data) {
            const TGUID roleID = data->GetGUIDOrNull("RoleID");
            TRole* role = FindRole(roleID);
            if (add) {
                if (IsNullGUID(roleID) || role) throw QZException("Role already exists.");
                if (data->GetString("Name", "").empty()) throw QZException("Missing name.");
                // The new role starts as a local one, the type it keeps if the request names none.
                // The pointer is taken from back() after the insertion, since growing the vector
                // may move the roles.
                m_roles.push_back({roleID, "", "", "otLocal", "otOwn", {}, {}});
                role = &m_roles.back();
            } else if (!role) {
                throw QZException("Invalid RoleID.");
            }
            // An inherited role keeps what its parent site gave it; only its local rights are this site's.
            if (role->OriginType != "otInherited") {
                role->Name = data->GetString("Name", role->Name);
                role->Description = data->GetString("Description", role->Description);
                role->ObjectType = ObjectTypeOf(data, role->ObjectType);
                role->Global = StringItems(data, "GlobalRights");
            }
            // Outside the condition, so it applies to inherited roles as well. For the regional
            // role a ModifyRole with a new name and new local rights changes just the rights.
            role->Local = StringItems(data, "LocalRights");
            return RoleRecord(roleID);
        };
    };
    administer("AddRole", saveRole(true));
    administer("ModifyRole", saveRole(false));
    // Same pattern for AddUser and ModifyUser, but an inherited user is refused outright instead
    // of being changed in part. The login name is set only when adding; ModifyUser ignores it.
    const auto saveUser = [this](bool add) {
        return [this, add](const IQZDataPtr& data) {
            const TGUID userID = data->GetGUIDOrNull("UserID");
            TUser* user = FindUser(userID);
            if (add) {
                if (IsNullGUID(userID) || user) throw QZException("User already exists.");
                const std::string login = data->GetString("LoginName", "");
                if (login.empty()) throw QZException("Missing login name.");
                // The password arrives as a digest of exactly 20 bytes, and a new user cannot do
                // without one.
                if (data->GetString("Password", "").size() != 20) throw QZException("Missing password.");
                // Role and digest are placeholders that the shared steps below replace from the
                // request.
                m_users.push_back({userID, login, "", GUID_NULL, ""});
                user = &m_users.back();
            } else if (!user) {
                throw QZException("Invalid UserID.");
            } else if (user->OriginType == "otInherited") {
                throw QZException("Cannot modify an inherited user.");
            }
            // The role is required when modifying too, so a request that changes just the display
            // name must still send the current RoleID.
            const TGUID roleID = data->GetGUIDOrNull("RoleID");
            const TRole* role = FindRole(roleID);
            if (!role) throw QZException("Invalid RoleID.");
            // The type is checked with the role before either is stored. A global user given the
            // local "Guards" role is refused, while a local user may hold a role of either type.
            // If the request names no type, the user's present one is checked against the new
            // role.
            const std::string type = ObjectTypeOf(data, user->ObjectType);
            if (type == "otGlobal" && role->ObjectType != "otGlobal")
                throw QZException("A global user needs a global role.");
            user->ObjectType = type;
            user->RoleID = roleID;
            user->DisplayName = data->GetString("DisplayName", user->DisplayName);
            // Optional when modifying: without the field the old digest stays.
            if (data->Exists("Password")) {
                const std::string digest = data->GetString("Password", "");
                if (digest.size() != 20) throw QZException("Invalid password digest.");
                user->Digest = digest;
            }
            return UserRecord(*user);
        };
    };
    administer("AddUser", saveUser(true));
    administer("ModifyUser", saveUser(false));
    administer("DeleteRoles", [this](const IQZDataPtr& data) {
        // Two passes: every ID is checked before the first role is erased, so one unknown or
        // inherited role in the list leaves all of them in place. An ID listed twice does no harm,
        // as the second erase finds nothing. Users holding a deleted role stay and show "Unknown
        // role".
        const std::vector<TGUID> ids = DeleteItems(data);
        for (const TGUID& id : ids) {
            const TRole* role = FindRole(id);
            if (!role) throw QZException("Invalid RoleID.");
            if (role->OriginType == "otInherited") throw QZException("Cannot delete an inherited role.");
        }
        for (const TGUID& id : ids)
            std::erase_if(m_roles, [&](const TRole& role) { return role.RoleID == id; });
        return CreateQZData();
    });
    administer("DeleteUsers", [this](const IQZDataPtr& data) {
        // Checks the whole list first, as DeleteRoles does, so a list naming the acting user among
        // others deletes nobody.
        const std::vector<TGUID> ids = DeleteItems(data);
        for (const TGUID& id : ids) {
            const TUser* user = FindUser(id);
            if (!user) throw QZException("Invalid UserID.");
            if (user->OriginType == "otInherited") throw QZException("Cannot delete an inherited user.");
            // As a real server: the logged-on user stays (the acting user stands for every session).
            if (id == m_actingUser)
                throw QZException(kWithFallback, "You cannot delete yourself (%s).", kSecurityDeleteSelfCode,
                                  {TVarRecArg(user->LoginName)});
        }
        for (const TGUID& id : ids)
            std::erase_if(m_users, [&](const TUser& user) { return user.UserID == id; });
        return CreateQZData();
    });
}

// The caller must hold m_lock. A missing user, or a user whose role does not exist, has no rights;
// otherwise a match in either the global or the local list is enough.
bool TQZTestSecurityManager::HasRightLocked(const std::string& rightPath) {
    const TUser* acting = FindUser(m_actingUser);
    const TRole* role = acting ? FindRole(acting->RoleID) : nullptr;
    return role && (ListContainsRight(role->Global, rightPath) || ListContainsRight(role->Local, rightPath));
}

// Locking form for callers outside the answers; calling it from within Handle would take the lock
// a second time.
bool TQZTestSecurityManager::ActingUserHasRight(const std::string& rightPath) {
    std::lock_guard<std::mutex> guard(m_lock);
    return HasRightLocked(rightPath);
}

void TQZTestSecurityManager::CheckActingUserRight(const std::string& rightPath) {
    // The lock is taken and released inside ActingUserHasRight, so this must not be called with it
    // held.
    if (!ActingUserHasRight(rightPath))
        throw QZException(kSecurityNoRightCode, {TVarRecArg("\r\n" + rightPath)});
}

// The ID is not checked. With an unknown one every right is denied and the acting user's own calls
// answer "Invalid UserID."
void TQZTestSecurityManager::SetActingUser(const TGUID& userID) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_actingUser = userID;
}

void TQZTestSecurityManager::SetFailOwnUserRole(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failOwnUserRole = on;
}

void TQZTestSecurityManager::SetUserRoleID(const TGUID& userID, const TGUID& roleID) {
    std::lock_guard<std::mutex> guard(m_lock);
    // An unknown user is ignored. The role ID is stored unchecked, so a test can give a user a
    // role that does not exist.
    if (TUser* user = FindUser(userID)) user->RoleID = roleID;
}

void TQZTestSecurityManager::SetRoleRights(const TGUID& roleID, std::vector<std::string> localRights,
                                           std::vector<std::string> globalRights) {
    std::lock_guard<std::mutex> guard(m_lock);
    TRole* role = FindRole(roleID);
    // Creates the role if needed, so a test can set up rights for any ID in one call.
    if (!role) {
        m_roles.push_back({roleID, "Unknown role", "", "otGlobal", "otOwn", {}, {}});
        role = &m_roles.back();
    }
    // Both lists are replaced, not merged; leaving one empty takes those rights away.
    role->Local = std::move(localRights);
    role->Global = std::move(globalRights);
}

void TQZTestSecurityManager::SetRefusedProcedures(std::set<std::string> procNames) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces the earlier set, so an empty one lifts all refusals. Handle compares bare procedure
    // names, without "SecurityManager." in front.
    m_refused = std::move(procNames);
}

int32_t TQZTestSecurityManager::OwnUserRoleCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ownUserRoleCalls;
}

std::string TQZTestSecurityManager::PasswordDigest(const TGUID& userID) {
    std::lock_guard<std::mutex> guard(m_lock);
    TUser* user = FindUser(userID);
    // Returns a copy made under the lock; an unknown user gives an empty string.
    return user ? user->Digest : std::string();
}

void TQZTestSecurityManager::AddAdministrationContent() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag also guards against a second call, which would otherwise add the same roles and
    // users again.
    if (m_fullCatalogue) return;
    m_fullCatalogue = true;
    m_roles.push_back({kQZTestGuardsRoleID,
                       "Guards",
                       "Watch the cameras",
                       "otLocal",
                       "otOwn",
                       {"AllAccess/Map/View", "AllAccess/Security/Users/View"},
                       {}});
    // An inherited role to try the limits on: ModifyRole changes only its local rights, and
    // DeleteRoles refuses it.
    m_roles.push_back({kQZTestRegionalRoleID,
                       "Regional supervisors",
                       "From the parent site",
                       "otGlobal",
                       "otInherited",
                       {"AllAccess/Map"},
                       {"AllAccess/Security"}});
    TUser guard1{kQZTestGuardUserID, "guard", "Night guard", kQZTestGuardsRoleID, QZPasswordDigest("guard")};
    m_users.push_back(guard1);
    // Inherited as well, so ModifyUser and DeleteUsers both refuse this user.
    TUser regional{kQZTestRegionalUserID,        "regional", "Regional supervisor", kQZTestRegionalRoleID,
                   QZPasswordDigest("regional"), "otGlobal", "otInherited"};
    m_users.push_back(regional);
}

// The requests under that name in order of arrival. GetRights, GetRoles, GetUsers and
// GetOwnUserRole record nothing, so asking for them gives an empty list.
std::vector<IQZDataPtr> TQZTestSecurityManager::Requests(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& [name, data] : m_requests)
        if (name == procName) requests.push_back(data);
    return requests;
}

// Gives a plain yes or no, as in HasUser, because a pointer into the list could not be used once
// the lock is released.
bool TQZTestSecurityManager::HasRole(const TGUID& roleID) {
    std::lock_guard<std::mutex> guard(m_lock);
    return FindRole(roleID) != nullptr;
}

bool TQZTestSecurityManager::HasUser(const TGUID& userID) {
    std::lock_guard<std::mutex> guard(m_lock);
    return FindUser(userID) != nullptr;
}
