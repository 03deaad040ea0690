#pragma once
// The Devices page over an item activated on the test site's device manager (extra and action devices on),
// for the add, replace and firmware tests. A message box no test step answers fails the test.
#include <optional>
#include <QApplication>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "devices/QZClientDevices.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterFrame.h"
#include "testserver/QZTestDevices.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "uikit/QZDialogs.h"

class DeviceSiteFixture : public SiteFixture {
  protected:
    void SetUp() override {
        SiteFixture::SetUp();
        RegisterClientDeviceKinds();
        std::vector<TGUID> servers;
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            servers.push_back(m_testSite->ServerID(i));
        m_devices = std::make_unique<TQZTestDeviceManager>(BuildTestCameras(servers));
        m_devices->SetExtraDevices(true);
        m_devices->SetActionDevices(true);
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_devices->Register(m_testSite->Server(i));
        m_previousBoxProc.emplace([](const TQZMessageBoxRequest& request) {
            ADD_FAILURE() << "unexpected message box: " << request.Text;
            return request.Buttons & mbNo ? mrNo : mrOk;
        });
        m_item = std::make_shared<TQZDeviceManagerControlCenterItem>();
        m_frame = std::make_unique<TQZDeviceManagerControlCenterFrame>(*m_item);
        m_frame->resize(1100, 420);
    }
    void TearDown() override {
        if (m_item->GetSiteConnection()) m_item->Deactivate();
        m_frame.reset();
        m_item.reset();
        SiteFixture::TearDown();
        m_devices.reset();
    }
    void Activate() { m_item->Activate(m_site, "Devices", nullptr); }
    QTreeWidget& List() { return *m_frame->DeviceListView(); }
    int RowNamed(const std::string& name) {
        for (int i = 0; i < List().topLevelItemCount(); ++i)
            if (m_frame->DeviceOfRow(i)->Name == name) return i;
        return -1;
    }
    void SelectNamed(std::initializer_list<const char*> names) {
        List().clearSelection();
        for (const char* name : names) {
            const int row = RowNamed(name);
            ASSERT_GE(row, 0) << name;
            List().topLevelItem(row)->setSelected(true);
        }
    }
    std::vector<std::string> SelectedNames() {
        std::vector<std::string> names;
        for (const auto& device : m_frame->GetSelectedDevices())
            names.push_back(device->Name);
        return names;
    }
    TQZBaseClientDevicePtr DeviceNamed(const std::string& name) {
        for (const auto& device : m_item->AllDevices)
            if (device->Name == name) return device;
        return nullptr;
    }
    static std::vector<TGUID> RequestIDs(const IQZDataPtr& request) {
        std::vector<TGUID> ids;
        const IQZDataPtr list = request->GetQZData("Devices");
        for (int32_t i = 0; list && i < list->GetCount(); ++i)
            ids.push_back(list->GetGUIDByIndex(i));
        return ids;
    }

    std::unique_ptr<TQZTestDeviceManager> m_devices;
    std::optional<TQZScopedMessageBoxProc> m_previousBoxProc;
    TQZDeviceManagerControlCenterItemPtr m_item;
    std::unique_ptr<TQZDeviceManagerControlCenterFrame> m_frame;
};
