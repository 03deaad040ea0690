/*
 * Adapts the event view frame and the system settings frame to the page interfaces the main form's
 * factories hand out. Each adapter makes its frame when asked and then keeps a guarded pointer,
 * which turns null once Qt destroys the frame. The control centre adapter looks the centre up anew
 * on each call, and lets the page be left when there is none.
 */
#include "shell/window/QZShellPages.h"

#include <QAction>
#include <QKeySequence>
#include <QPointer>

#include "shell/events/QZEventViewFrm.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/window/QZSystemSettingsFrame.h"

namespace {
class TEventViewPage : public IQZShellEventViewPage {
  public:
    QWidget* CreateWidget(QWidget* parent) override {
        m_frame = CreateEventViewFrame(parent);
        return m_frame ? m_frame.data() : IQZShellEventViewPage::CreateWidget(parent);
    }
    void Leave() override {
        if (m_frame) m_frame->DoDeactivate();
    }
    void ClearAllResults() override {
        if (m_frame) m_frame->ClearResults();
    }

  private:
    QPointer<TQZEventViewFrame> m_frame;
};

class TControlCentrePage : public IQZShellControlCentre {
  public:
    QWidget* CreateWidget(QWidget* parent) override {
        m_frame = CreateSystemFrame(parent);
        // A width set before the frame existed was only stored, so it is applied here.
        m_frame->SetTreePanelWidth(m_treePanelWidth);
        return m_frame;
    }
    bool LeaveCurrentPage() override {
        // The local reference keeps the centre alive until the call returns.
        IQZControlCenterPtr centre = ControlCenter();
        if (!centre) return true;
        return centre->SaveSelectionAndRelease();
    }
    bool ReleaseActivePage() override {
        IQZControlCenterPtr centre = ControlCenter();
        return !centre || centre->ReleaseActivePage();
    }
    void ReselectPage() override {
        if (IQZControlCenterPtr centre = ControlCenter()) centre->RestoreSelection();
    }
    // The shown page's actions take the key first.
    bool OfferShortcut(int key, Qt::KeyboardModifiers modifiers) override {
        IQZControlCenterPtr centre = ControlCenter();
        QWidget* page = centre ? centre->GetActiveControl() : nullptr;
        if (!page) return false;
        const QKeySequence pressed(QKeyCombination(modifiers, Qt::Key(key)));
        for (QAction* action : page->findChildren<QAction*>()) {
            // The whole key sequence must match, modifiers included. A disabled action is passed
            // over and the search goes on, so a later enabled one with the same shortcut still
            // gets the key.
            if (!action->isEnabled() || action->shortcut() != pressed) continue;
            action->trigger();
            return true;
        }
        return false;
    }
    int32_t GetTreePanelWidth() override { return m_frame ? m_frame->GetTreePanelWidth() : m_treePanelWidth; }
    void SetTreePanelWidth(int32_t width) override {
        m_treePanelWidth = width;
        if (m_frame) m_frame->SetTreePanelWidth(width);
    }

  private:
    QPointer<TQZSystemSettingsFrame> m_frame;
};
} // namespace

TQZUndoProc InstallAlarmEventsAndSystemPages() {
    TQZUndoList undo;
    // Keep is given both factories before they are overwritten.
    undo.Keep(MainFormFactories().EventViewPage);
    undo.Keep(MainFormFactories().ControlCentre);
    MainFormFactories().EventViewPage = [] { return std::make_shared<TEventViewPage>(); };
    MainFormFactories().ControlCentre = [] { return std::make_shared<TControlCentrePage>(); };
    return undo.Release();
}
