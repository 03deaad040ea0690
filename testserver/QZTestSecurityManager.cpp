#include "testserver/QZTestSecurityManager.h"

#include "comm/QZConnection.h"
#include "foundation/QZExceptions.h"

namespace {
constexpr int32_t kNoRightCode = 0x6000D;

IQZDataPtr Right(const std::string& id, const std::string& name, bool dynamic = false) {
    IQZDataPtr right = CreateQZData();
    right->SetString("RightID", id);
    right->SetString("Name", name);
    right->SetString("Description", name + " (server)");
    if (dynamic) right->SetBoolean("Dynamic", true);
    return right;
}

IQZDataPtr WithRights(IQZDataPtr right, std::initializer_list<IQZDataPtr> subRights) {
    IQZDataPtr list = right->SetNewQZData("Rights");
    for (const auto& sub : subRights) list->AddQZData(sub);
    return right;
}

IQZDataPtr Strings(std::initializer_list<const char*> values) {
    IQZDataPtr list = CreateQZData();
    for (const char* value : values) list->AddString(value);
    return list;
}
} // namespace

TQZTestSecurityManager::TQZTestSecurityManager(const std::string& adminPassword)
    : m_actingUser(kQZTestServerAdminUserID) {
    m_users.push_back({kQZTestServerAdminUserID, kQZTestServerAdminLogin, "Administrator", kQZTestAdminRoleID,
                       QZPasswordDigest(adminPassword)});
    m_users.push_back({kQZTestServerOperatorUserID, "operator", "Operator", kQZTestOperatorRoleID,
                       QZPasswordDigest("operator")});
}

void TQZTestSecurityManager::Register(TQZTestServer& server) {
    for (const char* proc : {"GetRights", "GetRoles", "GetUsers", "GetOwnUserRole", "ChangeOwnPassword"})
        server.RegisterProcedure("SecurityManager", proc,
                                 [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

TQZTestSecurityManager::TUser* TQZTestSecurityManager::FindUser(const TGUID& userID) {
    for (auto& user : m_users)
        if (user.UserID == userID) return &user;
    return nullptr;
}

IQZDataPtr TQZTestSecurityManager::BuildRights() {
    IQZDataPtr rights = CreateQZData();
    rights->AddQZData(WithRights(
        Right("AllAccess", "All"),
        {WithRights(Right("AllAccess/Map", "Server map"),
                    {Right("AllAccess/Map/View", "View"), Right("AllAccess/Map/Change", "Change")}),
         WithRights(Right("AllAccess/Security", "Security"),
                    {WithRights(Right("AllAccess/Security/Users", "Users"), {Right("AllAccess/Security/Users/View", "View")})}),
         WithRights(Right("AllAccess/CameraMgr", "Cameras"),
                    {Right("AllAccess/CameraMgr/Camera/1", "Camera 1", true),
                     Right("AllAccess/CameraMgr/Camera/2", "Camera 2", true)}),
         Right("AllAccess/Custom", "Custom right")}));
    return rights;
}

IQZDataPtr TQZTestSecurityManager::RoleRecord(const TGUID& roleID) const {
    IQZDataPtr role = CreateQZData();
    role->SetString("ObjectType", "otGlobal");
    role->SetString("OriginType", "otOwn");
    role->SetGUID("RoleID", roleID);
    if (roleID == kQZTestAdminRoleID) {
        role->SetString("Name", "Administrators");
        role->SetString("Description", "Full access");
        role->SetQZData("LocalRights", CreateQZData());
        role->SetQZData("GlobalRights", Strings({"AllAccess"}));
    } else if (roleID == kQZTestOperatorRoleID) {
        role->SetString("Name", "Operators");
        role->SetString("Description", "Restricted");
        role->SetQZData("LocalRights", Strings({"AllAccess/Map/View"}));
        role->SetQZData("GlobalRights", Strings({"AllAccess/Security/Users/View"}));
    } else {
        role->SetString("Name", "Unknown role");
    }
    for (const auto& set : m_roleRights) {
        if (set.RoleID != roleID) continue;
        IQZDataPtr local = CreateQZData(), global = CreateQZData();
        for (const auto& path : set.Local) local->AddString(path);
        for (const auto& path : set.Global) global->AddString(path);
        role->SetQZData("LocalRights", local);
        role->SetQZData("GlobalRights", global);
    }
    return role;
}

IQZDataPtr TQZTestSecurityManager::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (procName == "GetOwnUserRole") ++m_ownUserRoleCalls;
    if (m_refused.count(procName))
        throw QZException(kNoRightCode, {TVarRecArg("\r\nSecurityManager." + procName)});
    if (procName == "GetRights") return BuildRights();
    if (procName == "GetRoles") {
        IQZDataPtr roles = CreateQZData();
        roles->AddQZData(RoleRecord(kQZTestAdminRoleID));
        roles->AddQZData(RoleRecord(kQZTestOperatorRoleID));
        return roles;
    }
    if (procName == "GetUsers") {
        IQZDataPtr users = CreateQZData();
        for (const auto& user : m_users) {
            IQZDataPtr record;
            users->AddNewQZData(record);
            record->SetString("ObjectType", "otLocal");
            record->SetGUID("UserID", user.UserID);
            record->SetString("LoginName", user.LoginName);
            record->SetString("DisplayName", user.DisplayName);
            record->SetGUID("RoleID", user.RoleID);
            record->SetString("RoleName", RoleRecord(user.RoleID)->GetString("Name", ""));
        }
        return users;
    }
    TUser* acting = FindUser(m_actingUser);
    if (!acting) throw QZException("Invalid UserID.");
    if (procName == "GetOwnUserRole") {
        if (m_failOwnUserRole) throw QZException("GetOwnUserRole failed.");
        return RoleRecord(acting->RoleID);
    }
    if (procName == "ChangeOwnPassword") {
        if (data->GetString("OldPassword", "") != acting->Digest) throw QZException("Invalid old password.");
        acting->Digest = data->GetString("NewPassword", "");
        return CreateQZData();
    }
    throw QZException(Format("Unknown procedure SecurityManager.%s", {procName}));
}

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
    if (TUser* user = FindUser(userID)) user->RoleID = roleID;
}

void TQZTestSecurityManager::SetRoleRights(const TGUID& roleID, std::vector<std::string> localRights,
                                           std::vector<std::string> globalRights) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_roleRights, [&](const TRoleRights& set) { return set.RoleID == roleID; });
    m_roleRights.push_back({roleID, std::move(localRights), std::move(globalRights)});
}

void TQZTestSecurityManager::SetRefusedProcedures(std::set<std::string> procNames) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refused = std::move(procNames);
}

int32_t TQZTestSecurityManager::OwnUserRoleCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ownUserRoleCalls;
}

std::string TQZTestSecurityManager::PasswordDigest(const TGUID& userID) {
    std::lock_guard<std::mutex> guard(m_lock);
    TUser* user = FindUser(userID);
    return user ? user->Digest : std::string();
}
