// Multi-IO records: outputs read with their defaults and limits and written in their key order, modules read
// with their lists and defaults, compared and copied, the index checks, and the port query through the
// process-wide source against the test client site (both servers), where a failure keeps the former ports.
#include "sitecomponents/QZClientMultiIO.h"

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "sitecomponents/QZClientTrafficLogger.h"
#include "testserver/QZTestClientSite.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestInstalls.h"

namespace QZClientMultiIO_test {
namespace {

// Holds only the keys a case names, so a key left out tests the default that LoadFromQZData falls
// back to.
IQZDataPtr OutputRecord(std::initializer_list<std::pair<const char*, std::string>> strings,
                        std::initializer_list<std::pair<const char*, int32_t>> integers) {
    IQZDataPtr data = CreateQZData();
    for (const auto& [name, value] : strings)
        data->SetString(name, value);
    for (const auto& [name, value] : integers)
        data->SetInteger(name, value);
    return data;
}

} // namespace

TEST(ClientIOOutput, ReadsWithDefaultsAndLimits) {
    struct Case {
        const char* What;
        IQZDataPtr Record;
        TQZIOSignalType Type;
        int32_t Interval;
    };
    // A missing Interval gives 100, while a stored one below 1 is raised to 1: 0 and -20 both read
    // as 1, and 250 stays 250. A missing Type and an unknown one both end as iotImpulse.
    const Case cases[] = {
        {"empty", OutputRecord({}, {}), iotImpulse, 100},
        {"interval 0", OutputRecord({}, {{"Interval", 0}}), iotImpulse, 1},
        {"negative interval", OutputRecord({}, {{"Interval", -20}}), iotImpulse, 1},
        {"interval 250", OutputRecord({{"Type", "iotSignal"}}, {{"Interval", 250}}), iotSignal, 250},
        {"unknown type", OutputRecord({{"Type", "iotBlinking"}}, {}), iotImpulse, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQZClientIOOutput output;
        output.LoadFromQZData(c.Record);
        EXPECT_EQ(output.Type, c.Type);
        EXPECT_EQ(output.Interval, c.Interval);
        // No case stores Enabled, so this checks that a missing flag reads as false.
        EXPECT_FALSE(output.Enabled);
        EXPECT_EQ(IOSignalTypeText(output.Type), c.Type == iotSignal ? "Signal" : "Impulse");
    }
    // A number other than iotSignal's still gets a text, so 7 reads as "Impulse" and not as an
    // empty string.
    EXPECT_EQ(IOSignalTypeText(7), "Impulse");
    EXPECT_EQ(IOBooleanText(true), "Yes");
    EXPECT_EQ(IOBooleanText(false), "No");
}

TEST(ClientIOOutput, WritesItsKeysInOrderAndComparesEveryField) {
    TQZClientIOOutput output;
    output.Type = iotSignal;
    output.Enabled = true;
    output.Interval = 40;
    output.Description = "Lamp";
    output.FactoryName = "DO2";
    const IQZDataPtr saved = output.SaveToQZData();
    // The vectors compare element by element, so the key order counts too. It is the writer's own
    // order and not that of the assignments above: Type is set first and written last.
    EXPECT_EQ(saved->GetNames(),
              (std::vector<std::string>{"Enabled", "FactoryName", "Description", "Interval", "Type"}));
    EXPECT_EQ(saved->GetString("Type", ""), "iotSignal");
    TQZClientIOOutput read;
    read.LoadFromQZData(saved);
    EXPECT_TRUE(read.Equals(output));
    // Each change alters one field, so an Equals that skipped that field fails in its own round.
    // The values lie close together on purpose: 41 against 40, and "lamp" against "Lamp" to show
    // that case counts. A new field in Equals needs its own change here.
    for (const auto& change : std::vector<std::function<void(TQZClientIOOutput&)>>{
             [](TQZClientIOOutput& o) { o.Type = iotImpulse; },
             [](TQZClientIOOutput& o) { o.Enabled = false; }, [](TQZClientIOOutput& o) { o.Interval = 41; },
             [](TQZClientIOOutput& o) { o.Description = "lamp"; },
             [](TQZClientIOOutput& o) { o.FactoryName = "DO3"; }}) {
        // A fresh copy per round keeps the changes from adding up; otherwise the first difference
        // would hide a field that Equals ignores.
        TQZClientIOOutput other = output;
        change(other);
        EXPECT_FALSE(other.Equals(output));
    }
}

TEST(ClientIODevice, ReadsListsAndDefaultsComparesCopiesAndChecksIndexes) {
    // COMPort, ServerID and Description are left out, so the module has to fill them from its
    // defaults.
    IQZDataPtr record = CreateQZData();
    record->SetGUID("MultiIOModuleID", TGUID{1, 2, 3, {4}});
    record->SetString("DisplayName", "Panel");
    IQZDataPtr input;
    // AddNewQZData hands the new child back through input, and the values set on it afterwards are
    // part of the record.
    record->GetQZData("Inputs")->AddNewQZData(input);
    input->SetBoolean("Enabled", true);
    input->SetString("FactoryName", "DI1");
    // Interval 0 shows that the lower limit also holds for outputs read as part of a module: it
    // comes out as 1 below.
    record->GetQZData("Outputs")->AddQZData(OutputRecord({{"FactoryName", "DO1"}}, {{"Interval", 0}}));

    TQZClientIODevice module;
    module.LoadFromQZData(record);
    EXPECT_EQ(module.COMPort, "COM1") << "no COMPort";
    ASSERT_EQ(module.GetInputCount(), 1);
    EXPECT_TRUE(module.GetInput(0).Enabled);
    ASSERT_EQ(module.GetOutputCount(), 1);
    EXPECT_EQ(module.GetOutput(0).Interval, 1);
    // With one entry in each list, 1 is the first index past the end and -1 the last one before
    // the start. Between them the two calls cover both bounds, and each list reports its own text.
    EXPECT_EQ(ErrorTextOf([&] { module.GetInput(1); }), "Input not found");
    EXPECT_EQ(ErrorTextOf([&] { module.GetOutput(-1); }), "Output not found");

    // Inputs are never written; outputs are, in order.
    const IQZDataPtr saved = module.SaveToQZData();
    // ServerID, COMPort and Description appear although the record lacked them, so saving writes
    // defaults as well. "Inputs" is absent although the module holds one.
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"ServerID", "MultiIOModuleID", "COMPort",
                                                           "DisplayName", "Description", "Outputs"}));
    EXPECT_EQ(saved->GetAsQZData("Outputs")->GetCount(), 1);

    TQZClientIODevice copy;
    // These two are set before Assign, so their survival shows that it leaves them alone. Equals
    // has to ignore them as well, or the comparison after Assign would fail.
    copy.ServerName = "kept";
    copy.AvailableCOMPorts = {"COM7"};
    copy.Assign(module);
    EXPECT_TRUE(copy.Equals(module));
    EXPECT_EQ(copy.ServerName, "kept") << "not copied";
    EXPECT_EQ(copy.AvailableCOMPorts, std::vector<std::string>{"COM7"});
    // Outputs are compared by content, so changing one interval from 1 to 5 makes the modules
    // differ.
    copy.Outputs[0].Interval = 5;
    EXPECT_FALSE(copy.Equals(module));
    EXPECT_EQ(module.Outputs[0].Interval, 1) << "a deep copy";
    // Brings the interval back to 1, so that the input's description is the only difference in the
    // next comparison.
    copy.Assign(module);
    copy.Inputs[0].Description = "inputs compare by number only";
    EXPECT_TRUE(copy.Equals(module));
    // Now the input counts are 0 and 1, which is the one difference between inputs that Equals
    // sees.
    copy.Inputs.clear();
    EXPECT_FALSE(copy.Equals(module));
    // Equals accepts other device classes and answers false for them.
    TQZTrafficLoggerDevice logger;
    EXPECT_FALSE(module.Equals(logger));
}

// The test client site serves both components on each of its servers.
class ClientIOPortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterSiteComponents();
        m_site.Start();
        m_connection = ConnectTestSite(m_site.Site(), &m_client);
        // The modules fetch their connection from this source, so their port queries travel over
        // the connection made above.
        m_installs.Set(&SetMultiIOSiteSource, [this]() -> IQZSiteConnectionPtr { return m_connection; });
    }
    void TearDown() override { m_connection->Disconnect(); }
    TQZTestInstalls m_installs;
    TQZTestClientSite m_site;
    TQZCommunicationSystem m_client;
    std::shared_ptr<TQZSiteConnection> m_connection;
};

TEST_F(ClientIOPortsTest, EachModuleAsksItsOwnServerAndAFailureKeepsTheFormerPorts) {
    const IQZDataPtr answer =
        m_connection->CallComponentProc("MultiIOManager", "GetMultiIOModules", nullptr, 30);
    const std::vector<IQZDataPtr> records = AccessoryRecordsOf(answer);
    ASSERT_EQ(records.size(), 4u);
    // Constructing a module from a record already queries the ports: the list is full although
    // LoadAvailableCOMPorts has not been called here. The two modules get different lists because
    // their records name different servers.
    TQZClientIODevice first(records[0]);
    EXPECT_EQ(first.AvailableCOMPorts, (std::vector<std::string>{"COM1", "COM2", "COM3"}));
    TQZClientIODevice second(records[1]);
    EXPECT_EQ(second.AvailableCOMPorts, (std::vector<std::string>{"COM3", "COM4", "COM5"}));
    EXPECT_EQ(second.GetOutputCount(), 2);

    // The query now fails on the second module's server only. The failed load must leave COM3 to
    // COM5 standing instead of emptying the list.
    m_site.Accessories().SetFailing("MultiIOManager", "GetAvailableCOMPorts", true, 1);
    second.LoadAvailableCOMPorts();
    EXPECT_EQ(second.AvailableCOMPorts, (std::vector<std::string>{"COM3", "COM4", "COM5"}));
    // ServerID is read at each load, so the same module now gets the ports of server 0, where the
    // query still works.
    second.ServerID = m_site.Site().ServerID(0);
    second.LoadAvailableCOMPorts();
    EXPECT_EQ(second.AvailableCOMPorts, (std::vector<std::string>{"COM1", "COM2", "COM3"}));
    // Without a source nothing is asked and nothing changes.
    SetMultiIOSiteSource(nullptr);
    second.ServerID = m_site.Site().ServerID(1);
    second.LoadAvailableCOMPorts();
    EXPECT_EQ(second.AvailableCOMPorts, (std::vector<std::string>{"COM1", "COM2", "COM3"}));
}

} // namespace QZClientMultiIO_test
