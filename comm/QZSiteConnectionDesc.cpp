/*
 * Turns a data tree into a site connection description and back again. The constructor fills one
 * holder per stored key and then the address list; SaveToQZData writes the same keys, so a saved
 * tree can be read back by the constructor. The holders are reached both by member and through
 * m_fields, while the address list is the one part kept under a mutex here. The debug dump is
 * built on the saved form.
 */
#include "comm/QZSiteConnectionDesc.h"

#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDataRead.h"

namespace {
constexpr uint8_t kNoLock = 0;
} // namespace

TQZSiteConnectionDesc::TQZSiteConnectionDesc(IQZData& data)
    : m_id(std::make_shared<TQZTSGUID>(kNoLock, "ID")),
      m_name(std::make_shared<TQZTSString>(kNoLock, "Name")),
      m_description(std::make_shared<TQZTSString>(kNoLock, "Description")),
      m_synchronization(std::make_shared<TQZTSBoolean>(kNoLock, "Synchronization")),
      m_tryOtherServersIfFailed(std::make_shared<TQZTSBoolean>(kNoLock, "TryOtherServersIfFailed")),
      m_retryCount(std::make_shared<TQZTSInteger>(kNoLock, "RetryCount")),
      m_secondsBetweenAttempts(std::make_shared<TQZTSInteger>(kNoLock, "SecondsBetweenAttempts")),
      m_loginName(std::make_shared<TQZTSString>(kNoLock, "LoginName")),
      m_password(std::make_shared<TQZTSString>(kNoLock, "Password")),
      m_connectToAllSites(std::make_shared<TQZTSBoolean>(kNoLock, "ConnectToAllSites")),
      m_connectCount(std::make_shared<TQZTSInteger>(kNoLock, "ConnectCount")),
      m_connectFailCount(std::make_shared<TQZTSInteger>(kNoLock, "ConnectFailCount")),
      m_lastConnectTime(std::make_shared<TQZTSUTCTime>(kNoLock, "LastConnectTime")),
      m_createTime(std::make_shared<TQZTSUTCTime>(kNoLock, "CreateTime")),
      m_modificationTime(std::make_shared<TQZTSUTCTime>(kNoLock, "ModificationTime")) {
    // The list shares the holders with the members, so a later SetValue or Increment shows up in
    // the next save. A new field must be added here too, or SaveToQZData leaves it out.
    m_fields = {m_id,
                m_name,
                m_description,
                m_synchronization,
                m_tryOtherServersIfFailed,
                m_retryCount,
                m_secondsBetweenAttempts,
                m_loginName,
                m_password,
                m_connectToAllSites,
                m_connectCount,
                m_connectFailCount,
                m_lastConnectTime,
                m_createTime,
                m_modificationTime};

    // A description stored with an ID keeps it; a fresh one is made only when none could be read.
    if (!m_id->LoadFromQZData(data)) m_id->NewValue();
    m_name->LoadFromQZDataDef(data, {});
    m_description->LoadFromQZDataDef(data, {});
    m_synchronization->LoadFromQZDataDef(data, false);
    m_tryOtherServersIfFailed->LoadFromQZDataDef(data, true);
    m_retryCount->LoadFromQZDataDef(data, 1);
    // Clamping comes after loading, so it covers stored values too: 250 becomes 100, -5 becomes 0,
    // and an absent key stays at 1. Update does not clamp, so a larger value set there lasts until
    // the description is next loaded.
    m_retryCount->EnsureRange(0, 100);
    m_secondsBetweenAttempts->LoadFromQZDataDef(data, 3);
    m_secondsBetweenAttempts->EnsureRange(0, 86400);
    m_loginName->LoadFromQZDataDef(data, {});
    m_password->LoadFromQZDataDef(data, {});
    m_connectToAllSites->LoadFromQZDataDef(data, false);
    m_connectCount->LoadFromQZDataDef(data, 0);
    m_connectFailCount->LoadFromQZDataDef(data, 0);
    m_lastConnectTime->LoadFromQZDataDef(data, 0);
    m_createTime->LoadFromQZDataOrNow(data);
    m_modificationTime->LoadFromQZDataOrNow(data);

    // No lock is needed, since no other thread can have the object during construction. Without an
    // "Addresses" node the list stays empty.
    if (const IQZDataPtr addresses = FindQZData(data, "Addresses")) {
        for (int32_t i = 0; i < addresses->GetCount(); ++i) {
            // Entries that are not subtrees are skipped, and the others keep their stored order.
            if (addresses->GetDataTypeByIndex(i) != dtQZData) continue;
            IQZDataPtr address = addresses->GetQZDataByIndex(i);
            m_addresses.push_back(NetworkAddress(
                address->GetString("IP", ""), address->GetInteger("TCPPort", kSiteConnectionDefaultTCPPort)));
        }
    }
}

void TQZSiteConnectionDesc::GetDebugInfo(IQZDataPtr& data) {
    TQZInterfacedObject::GetDebugInfo(data);
    IQZDataPtr saved;
    // The saved tree includes the password, so only the stripped copy goes into the dump.
    SaveToQZData(saved);
    data->SetQZData("SaveToQZData", CopyQZDataWithoutPasswords(saved));
}

void TQZSiteConnectionDesc::GetAddresses(TQZNetworkAddressArray& addresses) {
    std::lock_guard guard(m_addressesLock);
    addresses = m_addresses;
}

void TQZSiteConnectionDesc::SetAddresses(const TQZNetworkAddressArray& addresses) {
    std::lock_guard guard(m_addressesLock);
    m_addresses = addresses;
}

void TQZSiteConnectionDesc::GetAddressesText(std::string& text) {
    std::lock_guard guard(m_addressesLock);
    text.clear();
    for (size_t i = 0; i < m_addresses.size(); ++i) {
        // The separator goes before every entry but the first, so one address gives no comma and
        // an empty list gives empty text.
        if (i > 0) text += ", ";
        text += NetworkAddressToString(m_addresses[i]);
    }
}

void TQZSiteConnectionDesc::Update(const std::string& name, const std::string& description,
                                   bool synchronization, int32_t retryCount, int32_t secondsBetweenAttempts,
                                   const TQZNetworkAddressArray& addresses, const std::string& loginName,
                                   const std::string& password, bool connectToAllSites) {
    m_name->SetValue(name);
    m_description->SetValue(description);
    m_synchronization->SetValue(synchronization);
    m_retryCount->SetValue(retryCount);
    m_secondsBetweenAttempts->SetValue(secondsBetweenAttempts);
    // SetAddresses takes m_addressesLock, which is not recursive, so Update must not be holding it
    // here.
    SetAddresses(addresses);
    m_loginName->SetValue(loginName);
    m_password->SetValue(password);
    m_connectToAllSites->SetValue(connectToAllSites);
    m_modificationTime->SetNow();
}

void TQZSiteConnectionDesc::IncConnectCount() {
    m_connectCount->Increment();
    m_lastConnectTime->SetNow();
}

void TQZSiteConnectionDesc::SaveToQZData(IQZDataPtr& data) {
    // The caller's pointer is replaced by a new tree; nothing is merged into an old one.
    data = CreateQZData();
    for (const auto& field : m_fields)
        field->WriteToQZData(*data);
    // The node is created even for an empty list, which then loads as no addresses.
    IQZDataPtr addresses = data->SetNewQZData("Addresses");
    std::lock_guard guard(m_addressesLock);
    for (const TQZNetworkAddress& address : m_addresses) {
        IQZDataPtr item;
        addresses->AddNewQZData(item);
        item->SetString("IP", address.IP);
        item->SetInteger("TCPPort", address.TCPPort);
    }
}

IQZSiteConnectionDescPtr CreateSiteConnectionDesc(IQZData& data) {
    return std::make_shared<TQZSiteConnectionDesc>(data);
}
