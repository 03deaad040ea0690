#pragma once
// The site pages against the test site: a logged-on site connection (admin unless a test names a role's
// rights first), a page frame of class T wired to it as the control centre would wire it, message boxes
// scripted, and helpers to run a modal dialog and to wait.
#include <QApplication>
#include <QTest>

#include <functional>
#include <memory>

#include "comm/QZSiteConnection.h"
#include "sitecomponents/QZClientSiteManager.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZFrameServices.h"

class SitePageFixture : public SiteFixture {
  protected:
    SitePageFixture() { m_connectOnSetUp = false; }

    // Logs on as admin, or as "operator" holding exactly Rights (local ones) when given.
    void ConnectAs(const std::vector<std::string>* rights = nullptr) {
        // A connection is let go only once disconnected: its components hold it until then.
        if (m_site) m_site->Disconnect();
        if (rights) {
            m_testSite->Security().SetRoleRights(kQZTestOperatorRoleID, *rights, {});
            m_testSite->Security().SetActingUser(kQZTestServerOperatorUserID);
        }
        m_site = Connect();
    }

    // Gives a frame the connection the way the control centre's items do.
    template <class Frame> void Wire(Frame* frame) {
        std::weak_ptr<TQZSiteConnection> site = m_site;
        frame->SiteConnectionSource = [site]() -> IQZSiteConnectionPtr { return site.lock(); };
        frame->SetSiteConnectionProvider(FrameSiteConnectionProvider(
            [site]() -> std::shared_ptr<IQZSiteConnection> { return site.lock(); }));
    }

    std::shared_ptr<TQZClientSiteManager> Manager() { return GetSiteManager(m_site); }

    MessageBoxScript m_boxes;
};
