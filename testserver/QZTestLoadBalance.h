#pragma once
// The server side of the "LoadBalanceManager" component for tests: the site's load-balancing options and the
// manual start. "GetOptions" answers the stored options tree, "SetOptions" replaces it, "LoadBalanceNow"
// counts the runs; every request is recorded and any procedure can be made to fail.
//
// The first options: enabled, the first and third camera taking part, 120 hours analysed, 50 hours between
// runs (two whole days), from 22:30 to 06:00, Monday to Friday as "1".."5", Saturday "6" off and Sunday
// under the name "Sun" (a name that is no number).
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"

class TQZTestServer;

class TQZTestLoadBalance {
  public:
    explicit TQZTestLoadBalance(const std::vector<TGUID>& cameraIDs);
    void Register(TQZTestServer& server);
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // The first options over the given cameras.
    static IQZDataPtr DefaultOptions(const std::vector<TGUID>& cameraIDs);
    // A copy of the stored options.
    IQZDataPtr Options();
    void SetOptions(const IQZDataPtr& options);
    void SetFailing(const std::string& procName, bool on);
    // The requests of a procedure, in order.
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    // Every procedure called, in order.
    std::vector<std::string> Calls();
    void ClearRequests();

  private:
    std::mutex m_lock;
    IQZDataPtr m_options;
    std::set<std::string> m_failing;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;
};
