/*
 * Keeps a client-side copy of one site's rights, roles and users, and answers right tests from the
 * logged-in user's own role. Server answers enter through the Load methods, become objects and
 * replace lists guarded by separate mutexes; the Find methods and list getters read those lists
 * without a server call. Right tests take another path: CheckRight calls HasRight, which gets the
 * role from GetOwnUserRole and matches the path with ListContainsID, so they do not need
 * LoadRights or LoadRoles to have run. LoadRoles takes m_ownRoleLock while holding m_rolesLock, so
 * those two must not be nested the other way round. No lock is held across a server call.
 */
#include "sitecomponents/QZClientSecurityManager.h"

#include <algorithm>

#include "catalogue/QZBaseRights.h"
#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/QZTickCount.h"

namespace {
constexpr int64_t kOwnRoleMaxAgeMs = 10000;

// A null record yields an empty list, so the loops over server answers need no null check of their
// own.
std::vector<IQZDataPtr> Items(const IQZDataPtr& data) {
    return data ? data->GetQZDatas() : std::vector<IQZDataPtr>{};
}

std::vector<std::string> Strings(const IQZDataPtr& data) {
    return data ? data->GetStrings() : std::vector<std::string>{};
}

// Flattens depth first, each right ahead of its sub-rights. Dynamic rights are included here
// because the flag is applied only when a list is read, in Filtered.
void AddToList(const IQZSecurityRightPtr& right, TQZSecurityRightList& list) {
    list.emplace_back(right->GetRightID(), right);
    for (const auto& sub : right->GetRights(false))
        AddToList(sub, list);
}

// Does no locking itself; a caller passing one of the manager's shared lists must already hold
// that list's mutex.
TQZSecurityRightArray Filtered(const TQZSecurityRightList& list, bool excludeDynamic) {
    TQZSecurityRightArray result;
    for (const auto& [id, right] : list)
        if (!excludeDynamic || !right->GetDynamic()) result.push_back(right);
    return result;
}

bool EndsWithAny(const std::string& path) {
    return path == "*" || (path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0);
}

template <class T>
std::shared_ptr<const T> FindByID(std::mutex& lock, const std::vector<std::shared_ptr<const T>>& list,
                                  const TGUID& id) {
    // The shared pointer is copied while the lock is held, so the caller's object stays alive even
    // if a later load swaps the list away.
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& item : list)
        if (item->GetID() == id) return item;
    return nullptr;
}

template <class P>
bool NameAndDescriptionClientSecurityManager(const P& object, std::string& name, std::string& description) {
    // Cleared before the null test, so a false result leaves both texts empty instead of holding
    // the caller's earlier values.
    name.clear();
    description.clear();
    if (!object) return false;
    name = object->GetName();
    description = object->GetDescription();
    return true;
}
} // namespace

void TQZSecurityInheritObject::LoadTypes(const IQZDataPtr& data) {
    const int objectType = GetEnumValue(TypeInfo_TQZSecurityObjectType, data->GetString("ObjectType", ""));
    // GetEnumValue reports an unknown identifier as a negative number, which must not reach the
    // cast to the enum.
    m_objectType = objectType < 0 ? otLocal : TQZSecurityObjectType(objectType);
    const int originType = GetEnumValue(TypeInfo_TQZSecurityOriginType, data->GetString("OriginType", ""));
    m_originType = originType < 0 ? otOwn : TQZSecurityOriginType(originType);
}

TQZSecurityRight::TQZSecurityRight(const IQZDataPtr& data) {
    m_rightID = data->GetString("RightID", "");
    if (!::GetRightNameAndDescription(m_rightID, Name, Description)) {
        Name = data->GetString("Name", "");
        Description = data->GetString("Description", "");
    }
    m_dynamic = data->GetBoolean("Dynamic", false);
    for (const auto& record : Items(data->GetQZData("Rights"))) {
        // The constructor recurses through the nested "Rights" records and ends at a record that
        // has none, so one top-level record builds its whole subtree.
        auto right = std::make_shared<TQZSecurityRight>(record);
        m_rights.emplace_back(right->GetRightID(), right);
    }
}

TQZSecurityRightArray TQZSecurityRight::GetRights(bool excludeDynamic) const {
    return Filtered(m_rights, excludeDynamic);
}

bool ListContainsID(const std::vector<std::string>& rights, const std::string& rightPath) {
    const size_t n = rightPath.size();
    for (const auto& s : rights) {
        if (s.size() < n) {
            // Looking for the slash right after the entry's length keeps matches on whole
            // segments. Entry "A/B" (size 3) grants "A/B/C", where index 3 is '/', but not
            // "A/BCD", where index 3 is 'C'.
            if (rightPath[s.size()] == '/' && rightPath.compare(0, s.size(), s) == 0) return true;
        } else if (s.size() == n && s == rightPath) {
            return true;
        }
    }
    if (n >= 2 && rightPath.compare(n - 2, 2, "/*") == 0) {
        const std::string q = rightPath.substr(0, n - 2);
        for (const auto& s : rights) {
            if (s.size() > q.size()) {
                if (s[q.size()] == '/' && s.compare(0, q.size(), q) == 0) return true;
            } else if (s == q) {
                return true;
            }
        }
    }
    return false;
}

TQZSecurityRole::TQZSecurityRole(const IQZDataPtr& data) {
    LoadTypes(data);
    ID = data->GetGUIDOrNull("RoleID");
    Name = data->GetString("Name", "");
    Description = data->GetString("Description", "");
    m_localRights = Strings(data->GetQZData("LocalRights"));
    m_globalRights = Strings(data->GetQZData("GlobalRights"));
}

bool TQZSecurityRole::HasRight(const std::string& rightPath) const {
    return ListContainsID(m_globalRights, rightPath) || ListContainsID(m_localRights, rightPath);
}

TQZSecurityUser::TQZSecurityUser(const IQZDataPtr& data) {
    LoadTypes(data);
    ID = data->GetGUIDOrNull("UserID");
    // A user's GetName is the login name and GetDescription the display name, so GetUserName
    // answers with the login name too.
    Name = data->GetString("LoginName", "");
    Description = data->GetString("DisplayName", "");
    m_roleID = data->GetGUIDOrNull("RoleID");
    m_roleName = data->GetString("RoleName", "");
}

TQZClientSecurityManager::TQZClientSecurityManager(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(siteConnection) {
    // Without a connection the ID keeps its default value and construction still succeeds; the
    // error comes with the first server call.
    if (siteConnection) m_ownUserID = siteConnection->GetLoggedOnUserID();
}

// An error from LoadRights is passed on to the caller and is not logged here.
void TQZClientSecurityManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    LoadRights();
}

void TQZClientSecurityManager::LoadRights() {
    const IQZDataPtr answer = CallProcCompressed("GetRights", nullptr, kQZComponentCallTimeout);
    // Built aside, so a malformed answer leaves the lists as they were.
    TQZSecurityRightList top, all;
    for (const auto& record : Items(answer)) {
        auto right = std::make_shared<TQZSecurityRight>(record);
        AddToList(right, all);
        top.emplace_back(right->GetRightID(), right);
    }
    // Both mutexes are held for both swaps, so neither list can be read in its new state while the
    // other is still old. The guard is declared after top and all and is therefore released first;
    // the replaced lists are freed outside the locks.
    std::scoped_lock guard(m_topRightsLock, m_allRightsLock);
    m_topRights.swap(top);
    m_allRights.swap(all);
}

void TQZClientSecurityManager::LoadRoles() {
    const IQZDataPtr answer = CallProc("GetRoles", nullptr, kQZComponentCallTimeout);
    TQZSecurityRoleArray roles;
    for (const auto& record : Items(answer))
        roles.push_back(std::make_shared<const TQZSecurityRole>(record));
    std::lock_guard<std::mutex> guard(m_rolesLock);
    m_roles.swap(roles);
    // Uses the cached role and not GetOwnUserRole, which could call the server and then lock
    // m_rolesLock a second time through LoadOwnUserRole.
    IQZSecurityRolePtr remembered = GetCachedOwnUserRole();
    for (const auto& role : m_roles)
        if (remembered && role->GetID() == remembered->GetID()) {
            // Refreshes the stamp as well, so a role list load also restarts the 10 s age. If no
            // loaded role has the remembered ID, the cached role and its stamp stay untouched.
            SetCachedOwnUserRole(role);
            // Ends the matching after the first hit, so a later role with the same ID cannot
            // replace it.
            remembered.reset();
        }
}

void TQZClientSecurityManager::LoadUsers(std::source_location loc) {
    const IQZDataPtr answer = CallProc("GetUsers", nullptr, kQZComponentCallTimeout);
    TQZSecurityUserArray users;
    IQZSecurityUserPtr ownUser;
    for (const auto& record : Items(answer)) {
        auto user = std::make_shared<const TQZSecurityUser>(record);
        users.push_back(user);
        if (!ownUser && user->GetID() == m_ownUserID) ownUser = user;
    }
    {
        // The lock covers only the swap; the role calls below may wait for the server and must not
        // block readers of the user list. If they raise, the new user list is already in place.
        std::lock_guard<std::mutex> guard(m_usersLock);
        m_users.swap(users);
    }
    if (!ownUser) {
        DebugPrintProcMsg("Own user does not exist.", loc);
        return;
    }
    const IQZSecurityRolePtr role = GetOwnUserRole(loc);
    // GetOwnUserRole may have answered from the cache, so a differing ID can mean that the user
    // was given another role less than 10 s ago. This fetch bypasses the age test.
    if (!role || role->GetID() != ownUser->GetRoleID()) LoadOwnUserRole(loc);
}

IQZSecurityRightPtr TQZClientSecurityManager::FindRight(const std::string& rightID) {
    std::lock_guard<std::mutex> guard(m_allRightsLock);
    for (const auto& [id, right] : m_allRights)
        if (id == rightID) return right;
    return nullptr;
}

IQZSecurityRolePtr TQZClientSecurityManager::FindRole(const TGUID& roleID) {
    return FindByID(m_rolesLock, m_roles, roleID);
}

IQZSecurityUserPtr TQZClientSecurityManager::FindUser(const TGUID& userID) {
    return FindByID(m_usersLock, m_users, userID);
}

IQZSecurityRolePtr TQZClientSecurityManager::GetCachedOwnUserRole() {
    std::lock_guard<std::mutex> guard(m_ownRoleLock);
    return m_ownRole;
}

void TQZClientSecurityManager::SetCachedOwnUserRole(const IQZSecurityRolePtr& role) {
    // The stamp is the time of filing, not of the request, so a slow server call does not use up
    // part of the role's 10 s.
    const int64_t now = GetTickCount64();
    std::lock_guard<std::mutex> guard(m_ownRoleLock);
    m_ownRole = role;
    m_ownRoleStamp = now;
}

IQZSecurityRolePtr TQZClientSecurityManager::GetOwnUserRole(std::source_location loc) {
    const int64_t now = GetTickCount64();
    {
        std::lock_guard<std::mutex> guard(m_ownRoleLock);
        // A signed difference: a young tick count below the age limit neither wraps nor skips the cache.
        if (m_ownRole && now - m_ownRoleStamp <= kOwnRoleMaxAgeMs) return m_ownRole;
        // Renewed before the fetch, so other threads get the old role in the meantime instead of
        // all calling the server. With no role cached the stamp has no effect, and each call
        // fetches until one succeeds.
        m_ownRoleStamp = now;
    }
    return LoadOwnUserRole(loc);
}

IQZSecurityRolePtr TQZClientSecurityManager::LoadOwnUserRole(std::source_location loc) {
    DebugPrintProcMsg(" from " + ProcName(loc));
    const IQZDataPtr answer = CallProc("GetOwnUserRole", nullptr, kQZComponentCallTimeout);
    // The role constructor dereferences its record, so a null answer is replaced by a newly
    // created one.
    auto role = std::make_shared<const TQZSecurityRole>(answer ? answer : CreateQZData());
    {
        // This block ends before SetCachedOwnUserRole takes its own lock. A role already listed is
        // replaced in place and keeps its position; otherwise the new one goes to the end.
        std::lock_guard<std::mutex> guard(m_rolesLock);
        auto it = std::find_if(m_roles.begin(), m_roles.end(),
                               [&](const auto& r) { return r->GetID() == role->GetID(); });
        if (it != m_roles.end())
            *it = role;
        else
            m_roles.push_back(role);
    }
    SetCachedOwnUserRole(role);
    return role;
}

IQZSecurityRightPtr TQZClientSecurityManager::GetRight(const std::string& rightID) {
    if (auto right = FindRight(rightID)) return right;
    throw EQZClientSecurityManager(Format("Invalid RightID (%s).", {rightID}));
}

IQZSecurityRolePtr TQZClientSecurityManager::GetRole(const TGUID& roleID) {
    if (auto role = FindRole(roleID)) return role;
    throw EQZClientSecurityManager("Invalid RoleID.");
}

IQZSecurityUserPtr TQZClientSecurityManager::GetUser(const TGUID& userID) {
    if (auto user = FindUser(userID)) return user;
    throw EQZClientSecurityManager("Invalid UserID.");
}

std::string TQZClientSecurityManager::GetRightName(const std::string& rightID) {
    // Wildcard paths are answered before the lookup, so they get a readable name without needing
    // an entry in the rights list.
    if (EndsWithAny(rightID)) return LoadCatalogueText("_rsAnyRight", "Any right");
    auto right = FindRight(rightID);
    return right ? right->GetName() : std::string();
}

std::string TQZClientSecurityManager::GetRoleName(const TGUID& roleID) {
    auto role = FindRole(roleID);
    return role ? role->GetName() : std::string();
}

std::string TQZClientSecurityManager::GetUserName(const TGUID& userID) {
    auto user = FindUser(userID);
    return user ? user->GetName() : std::string();
}

bool TQZClientSecurityManager::GetRightNameAndDescription(const std::string& rightID, std::string& name,
                                                          std::string& description) {
    return NameAndDescriptionClientSecurityManager(FindRight(rightID), name, description);
}

bool TQZClientSecurityManager::GetRoleNameAndDescription(const TGUID& roleID, std::string& name,
                                                         std::string& description) {
    return NameAndDescriptionClientSecurityManager(FindRole(roleID), name, description);
}

bool TQZClientSecurityManager::GetUserNameAndDescription(const TGUID& userID, std::string& name,
                                                         std::string& description) {
    return NameAndDescriptionClientSecurityManager(FindUser(userID), name, description);
}

TQZSecurityRightArray TQZClientSecurityManager::GetAllRights(bool excludeDynamic) {
    std::lock_guard<std::mutex> guard(m_allRightsLock);
    return Filtered(m_allRights, excludeDynamic);
}

TQZSecurityRightArray TQZClientSecurityManager::GetTopLevelRights(bool excludeDynamic) {
    std::lock_guard<std::mutex> guard(m_topRightsLock);
    return Filtered(m_topRights, excludeDynamic);
}

TQZSecurityRoleArray TQZClientSecurityManager::GetRoles() {
    std::lock_guard<std::mutex> guard(m_rolesLock);
    return m_roles;
}

TQZSecurityUserArray TQZClientSecurityManager::GetUsers() {
    std::lock_guard<std::mutex> guard(m_usersLock);
    return m_users;
}

// Matches the RoleID held in the user records from the last LoadUsers, so a role change on the
// server shows only after the next load.
TQZSecurityUserArray TQZClientSecurityManager::GetUsersOfRole(const TGUID& roleID) {
    TQZSecurityUserArray result;
    std::lock_guard<std::mutex> guard(m_usersLock);
    for (const auto& user : m_users)
        if (user->GetRoleID() == roleID) result.push_back(user);
    return result;
}

void TQZClientSecurityManager::ChangeOwnPassword(const std::string& oldPassword,
                                                 const std::string& newPassword) {
    // The digests travel only in this call; the communication log blanks them in its copies.
    IQZDataPtr data = CreateQZData();
    data->SetString("OldPassword", oldPassword);
    data->SetString("NewPassword", newPassword);
    // The answer is not read; a failure reaches the caller only as an exception from the call.
    CallProc("ChangeOwnPassword", data, kQZComponentCallTimeout);
}

bool TQZClientSecurityManager::HasRight(const std::string& rightPath) {
    // Stands outside the try block on purpose of effect: inside it, the exception would be caught
    // below and turned into false.
    if (rightPath.empty()) throw EQZClientSecurityManager("Invalid RightID.");
    try {
        // May wait for the server when the cached role has aged. If a role was stored at 0 and the
        // fetch at 12000 fails, that test answers false, but one at 13000 is answered from the old
        // role again.
        const IQZSecurityRolePtr role = GetOwnUserRole();
        return role && role->HasRight(rightPath);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// For "A/B/C" the loop names "A/B" and then "A/B/C", giving "\r\n", the first name, " / " and the
// second name. A path without a slash never enters the loop and yields an empty string.
std::string TQZClientSecurityManager::RightPathNames(const std::string& rightPath) {
    std::string result;
    size_t slash = rightPath.find('/');
    bool first = true;
    while (slash != std::string::npos) {
        const size_t next = rightPath.find('/', slash + 1);
        // On the last round next is npos, and substr then returns the whole path.
        const std::string current = rightPath.substr(0, next);
        result += (first ? "\r\n" : " / ") + GetRightName(current);
        first = false;
        slash = next;
    }
    return result;
}

// HasRight turns a failed role fetch into false, so such a failure also ends in the no-right error
// here. The names come from the loaded rights list, and a right missing there contributes an empty
// name.
void TQZClientSecurityManager::CheckRight(const std::string& rightPath) {
    if (HasRight(rightPath)) return;
    throw EQZClientSecurityManager(kQZNoRightMessageCode, {TVarRecArg(RightPathNames(rightPath))});
}
