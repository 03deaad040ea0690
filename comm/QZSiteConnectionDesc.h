#pragma once
// A stored connection description: what the operator keeps to reach a site (name, server addresses, retry
// policy, an optional stored login) and counters of its use. The client connection manager keeps them in
// the "ClientConnectionManager" section of the local settings store.
//
// Every field is a value holder without a lock of its own, named by its data-tree key; the counters are
// incremented with interlocked operations.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZData.h"
#include "foundation/QZNetworkAddress.h"

// The port of an address stored without one.
inline constexpr int32_t kSiteConnectionDefaultTCPPort = 53540;

// {8E6A83FC-BE09-4BC6-A713-94CF8C3F536E}
inline constexpr TGUID IID_IQZSiteConnectionDesc{
    0x8E6A83FC, 0xBE09, 0x4BC6, {0xA7, 0x13, 0x94, 0xCF, 0x8C, 0x3F, 0x53, 0x6E}};

class IQZSiteConnectionDesc : public virtual IQZInterface {
  public:
    virtual void GetID(TGUID& id) = 0;
    virtual void GetName(std::string& name) = 0;
    virtual void GetDescription(std::string& description) = 0;
    virtual bool GetSynchronization() = 0;
    virtual bool GetTryOtherServersIfFailed() = 0;
    virtual int32_t GetRetryCount() = 0;
    virtual int32_t GetSecondsBetweenAttempts() = 0;
    // A copy of the list, in the order the operator entered it.
    virtual void GetAddresses(TQZNetworkAddressArray& addresses) = 0;
    virtual void SetAddresses(const TQZNetworkAddressArray& addresses) = 0;
    virtual void GetLoginName(std::string& loginName) = 0;
    // The RIPEMD-160 digest of the password as 20 bytes, empty without automatic login.
    virtual void GetPassword(std::string& password) = 0;
    virtual bool GetConnectToAllSites() = 0;
    // "host:port" of every address joined by ", ".
    virtual void GetAddressesText(std::string& text) = 0;
    // Stores the nine values as given (no limits) and sets ModificationTime to now; TryOtherServersIfFailed,
    // the counters, LastConnectTime and CreateTime stay.
    virtual void Update(const std::string& name, const std::string& description, bool synchronization,
                        int32_t retryCount, int32_t secondsBetweenAttempts,
                        const TQZNetworkAddressArray& addresses, const std::string& loginName,
                        const std::string& password, bool connectToAllSites) = 0;
    virtual void IncConnectFailCount() = 0;
    // Also sets LastConnectTime to now.
    virtual void IncConnectCount() = 0;
    // A new tree in the stored form.
    virtual void SaveToQZData(IQZDataPtr& data) = 0;
};
using IQZSiteConnectionDescPtr = std::shared_ptr<IQZSiteConnectionDesc>;
using TQZSiteConnectionDescArray = std::vector<IQZSiteConnectionDescPtr>;

class TQZSiteConnectionDesc : public TQZInterfacedObject, public virtual IQZSiteConnectionDesc {
  public:
    // Reads Data; absent keys take their defaults, so an empty tree makes a new description with a fresh ID.
    // RetryCount is limited to 0..100 and SecondsBetweenAttempts to 0..86400.
    explicit TQZSiteConnectionDesc(IQZData& data);

    // The class name and the stored form with the password blanked.
    void GetDebugInfo(IQZDataPtr& data) override;

    void GetID(TGUID& id) override { id = m_id->GetValue(); }
    void GetName(std::string& name) override { name = m_name->GetValue(); }
    void GetDescription(std::string& description) override { description = m_description->GetValue(); }
    bool GetSynchronization() override { return m_synchronization->GetValue(); }
    bool GetTryOtherServersIfFailed() override { return m_tryOtherServersIfFailed->GetValue(); }
    int32_t GetRetryCount() override { return m_retryCount->GetValue(); }
    int32_t GetSecondsBetweenAttempts() override { return m_secondsBetweenAttempts->GetValue(); }
    void GetAddresses(TQZNetworkAddressArray& addresses) override;
    void SetAddresses(const TQZNetworkAddressArray& addresses) override;
    void GetLoginName(std::string& loginName) override { loginName = m_loginName->GetValue(); }
    void GetPassword(std::string& password) override { password = m_password->GetValue(); }
    bool GetConnectToAllSites() override { return m_connectToAllSites->GetValue(); }
    void GetAddressesText(std::string& text) override;
    void Update(const std::string& name, const std::string& description, bool synchronization,
                int32_t retryCount, int32_t secondsBetweenAttempts, const TQZNetworkAddressArray& addresses,
                const std::string& loginName, const std::string& password, bool connectToAllSites) override;
    void IncConnectFailCount() override { m_connectFailCount->Increment(); }
    void IncConnectCount() override;
    void SaveToQZData(IQZDataPtr& data) override;

    int32_t GetConnectCount() { return m_connectCount->GetValue(); }
    int32_t GetConnectFailCount() { return m_connectFailCount->GetValue(); }
    TUTCTime GetLastConnectTime() { return m_lastConnectTime->GetValue(); }
    TUTCTime GetCreateTime() { return m_createTime->GetValue(); }
    TUTCTime GetModificationTime() { return m_modificationTime->GetValue(); }

  private:
    std::shared_ptr<TQZTSGUID> m_id;
    std::shared_ptr<TQZTSString> m_name, m_description;
    std::shared_ptr<TQZTSBoolean> m_synchronization, m_tryOtherServersIfFailed;
    std::shared_ptr<TQZTSInteger> m_retryCount, m_secondsBetweenAttempts;
    std::shared_ptr<TQZTSString> m_loginName, m_password;
    std::shared_ptr<TQZTSBoolean> m_connectToAllSites;
    std::shared_ptr<TQZTSInteger> m_connectCount, m_connectFailCount;
    std::shared_ptr<TQZTSUTCTime> m_lastConnectTime, m_createTime, m_modificationTime;
    // The fifteen holders in stored order.
    std::vector<std::shared_ptr<TQZSynchronizedQZDataObject>> m_fields;

    std::mutex m_addressesLock;
    TQZNetworkAddressArray m_addresses;
};

// A description read from Data (an empty tree gives a new one).
IQZSiteConnectionDescPtr CreateSiteConnectionDesc(IQZData& data);
