#pragma once
// The security manager: the site component of "SecurityManager". It holds the site's catalogue of rights
// (flattened and top-level), its roles and users as read-only objects, and the logged-in user's own role,
// fetched at most every 10 s, which answers every right test of the site.
//
// These right tests only decide what the user interface offers; the servers enforce rights themselves.
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZSecurityCommon.h"
#include "sitecomponents/QZClientSiteComponent.h"

QZ_EXCEPTION_CLASS(EQZClientSecurityManager, EQZClientSiteComponent)

// The message of CheckRight: "No right for this action. Right needed: %s".
inline constexpr int32_t kQZNoRightMessageCode = 0x6000D;

class TQZSecurityObject {
  public:
    virtual ~TQZSecurityObject() = default;
    const std::string& GetName() const { return Name; }
    const std::string& GetDescription() const { return Description; }

  protected:
    std::string Name;
    std::string Description;
};

class TQZSecurityInheritObject : public TQZSecurityObject {
  public:
    const TGUID& GetID() const { return ID; }
    TQZSecurityOriginType GetOriginType() const { return m_originType; }
    TQZSecurityObjectType GetObjectType() const { return m_objectType; }

  protected:
    // "ObjectType" and "OriginType"; an absent or unknown identifier gives otLocal / otOwn.
    void LoadTypes(const IQZDataPtr& data);
    TGUID ID;

  private:
    TQZSecurityOriginType m_originType = otOwn;
    TQZSecurityObjectType m_objectType = otLocal;
};

class TQZSecurityRight;
using IQZSecurityRightPtr = std::shared_ptr<TQZSecurityRight>;
using TQZSecurityRightArray = std::vector<IQZSecurityRightPtr>;
// RightID -> right, in insertion order; keys are case-sensitive and may repeat (the first one is found).
using TQZSecurityRightList = std::vector<std::pair<std::string, IQZSecurityRightPtr>>;

class TQZSecurityRight : public TQZSecurityObject {
  public:
    // Reads the record with its sub-rights; a right the registry knows takes the registry's name and
    // description over the server's.
    explicit TQZSecurityRight(const IQZDataPtr& data);
    const std::string& GetRightID() const { return m_rightID; }
    bool GetDynamic() const { return m_dynamic; }
    // The direct sub-rights in order, without the dynamic ones when asked.
    TQZSecurityRightArray GetRights(bool excludeDynamic) const;

  private:
    std::string m_rightID;
    bool m_dynamic = false;
    TQZSecurityRightList m_rights;
};

// True when the list grants the path: an entry equal to it or above it ("A" grants "A/B"), or, for a path
// ending in "/*", an entry equal to or below what precedes the "/*". Case-sensitive.
bool ListContainsID(const std::vector<std::string>& rights, const std::string& rightPath);

class TQZSecurityRole : public TQZSecurityInheritObject {
  public:
    explicit TQZSecurityRole(const IQZDataPtr& data);
    const std::vector<std::string>& GetLocalRights() const { return m_localRights; }
    const std::vector<std::string>& GetGlobalRights() const { return m_globalRights; }
    // The global rights first, then the local ones.
    bool HasRight(const std::string& rightPath) const;

  private:
    std::vector<std::string> m_localRights;
    std::vector<std::string> m_globalRights;
};
using IQZSecurityRolePtr = std::shared_ptr<const TQZSecurityRole>;
using TQZSecurityRoleArray = std::vector<IQZSecurityRolePtr>;

class TQZSecurityUser : public TQZSecurityInheritObject {
  public:
    explicit TQZSecurityUser(const IQZDataPtr& data);
    const TGUID& GetRoleID() const { return m_roleID; }
    const std::string& GetRoleName() const { return m_roleName; }

  private:
    TGUID m_roleID;
    std::string m_roleName;
};
using IQZSecurityUserPtr = std::shared_ptr<const TQZSecurityUser>;
using TQZSecurityUserArray = std::vector<IQZSecurityUserPtr>;

class TQZClientSecurityManager : public TQZClientSiteComponent {
  public:
    // Takes the logged-in user's ID from the site connection.
    explicit TQZClientSecurityManager(IQZSiteConnectionPtr siteConnection);

    std::string GetComponentID() const override { return "SecurityManager"; }
    // LoadRights; roles, users and the own role load on demand.
    void Refresh() override;

    // "GetRights" (compressed): rebuilds the flattened and the top-level right lists.
    void LoadRights();
    // "GetRoles": rebuilds the role list; the first role with the cached own role's ID replaces it.
    void LoadRoles();
    // "GetUsers": rebuilds the user list; the own role is fetched again at once when the own user's RoleID
    // no longer matches it. A missing own user is logged.
    void LoadUsers(std::source_location loc = std::source_location::current());
    IQZSecurityRightPtr FindRight(const std::string& rightID);
    IQZSecurityRolePtr FindRole(const TGUID& roleID);
    IQZSecurityUserPtr FindUser(const TGUID& userID);
    // The cached own role or nil, without asking the server.
    IQZSecurityRolePtr GetCachedOwnUserRole();
    // The cached own role while it is at most 10 s old; otherwise fetched. A failed fetch passes its error
    // on, keeps the old role and still renews the stamp, so it is served for the next 10 s.
    IQZSecurityRolePtr GetOwnUserRole(std::source_location loc = std::source_location::current());
    // "GetOwnUserRole": filed in the role list and cached with a new stamp.
    IQZSecurityRolePtr LoadOwnUserRole(std::source_location loc = std::source_location::current());
    // As the Find operations; EQZClientSecurityManager "Invalid RightID (%s).", "Invalid RoleID." or
    // "Invalid UserID." when absent.
    IQZSecurityRightPtr GetRight(const std::string& rightID);
    IQZSecurityRolePtr GetRole(const TGUID& roleID);
    IQZSecurityUserPtr GetUser(const TGUID& userID);
    // "*" and paths ending in "/*" give the "Any right" text; an unknown right an empty name.
    std::string GetRightName(const std::string& rightID);
    std::string GetRoleName(const TGUID& roleID);
    std::string GetUserName(const TGUID& userID);
    bool GetRightNameAndDescription(const std::string& rightID, std::string& name, std::string& description);
    bool GetRoleNameAndDescription(const TGUID& roleID, std::string& name, std::string& description);
    bool GetUserNameAndDescription(const TGUID& userID, std::string& name, std::string& description);
    TQZSecurityRightArray GetAllRights(bool excludeDynamic);
    TQZSecurityRightArray GetTopLevelRights(bool excludeDynamic);
    TQZSecurityRoleArray GetRoles();
    TQZSecurityUserArray GetUsers();
    TQZSecurityUserArray GetUsersOfRole(const TGUID& roleID);
    // "ChangeOwnPassword" {OldPassword, NewPassword}: the callers pass the passwords' digests.
    void ChangeOwnPassword(const std::string& oldPassword, const std::string& newPassword);
    // EQZClientSecurityManager "Invalid RightID." for an empty path; otherwise never raises: a failure on
    // the way is logged and answers false.
    bool HasRight(const std::string& rightPath) override;
    // Raises the coded no-right error (0x6000D) naming the path's rights when HasRight fails.
    void CheckRight(const std::string& rightPath);
    // The argument of CheckRight's error: "\r\n" and the names of the path's prefixes below its first
    // segment, joined by " / ".
    std::string RightPathNames(const std::string& rightPath);

    const TGUID& GetOwnUserID() const { return m_ownUserID; }

  private:
    void SetCachedOwnUserRole(const IQZSecurityRolePtr& role);

    TGUID m_ownUserID;
    std::mutex m_ownRoleLock;
    IQZSecurityRolePtr m_ownRole;
    int64_t m_ownRoleStamp = 0;
    std::mutex m_topRightsLock; // taken before m_allRightsLock
    TQZSecurityRightList m_topRights;
    std::mutex m_allRightsLock;
    TQZSecurityRightList m_allRights;
    std::mutex m_rolesLock;
    TQZSecurityRoleArray m_roles;
    std::mutex m_usersLock;
    TQZSecurityUserArray m_users;
};
