/*
 * Ties the global drag objects and the global layout manager to the lifetimes of two components,
 * and puts the makers of both into the main form's factories. The catalogue component builds a
 * container with a tab bar above a page stack and hands those two to InitLayoutManager. Later
 * calls go to LayoutMgr or the tab bar, with an empty ID, 0 or no action as the answer when that
 * is nil.
 */
#include "shell/layouts/QZLayoutComponents.h"

#include <QVBoxLayout>

#include "foundation/QZExceptions.h"
#include "shell/layouts/QZDragObjects.h"
#include "shell/layouts/QZLayoutMgr.h"

TQZShellDragObjects::TQZShellDragObjects() {
    InitDragObjects();
}

TQZShellDragObjects::~TQZShellDragObjects() {
    DoneDragObjects();
}

TQZShellLayoutCatalogue::TQZShellLayoutCatalogue() {
    m_container = new QWidget;
    auto* layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabSet = new QTabBar(m_container);
    m_tabSet->setExpanding(false);
    m_pageList = new QStackedWidget(m_container);
    layout->addWidget(m_tabSet);
    layout->addWidget(m_pageList, 1);
    try {
        InitLayoutManager(m_tabSet, m_pageList);
    } catch (const QZException&) {
        // A constructor that throws gets no destructor call, so the container is deleted here; the
        // tab bar and page stack are its children and go with it.
        delete m_container.data();
        throw;
    } catch (const std::exception& e) {
        delete m_container.data();
        // The window's start shows the system's own errors and only logs others; an unreadable catalogue is
        // the operator's to know about, so its read error goes on as one of ours, with its text unchanged.
        throw QZException(std::string(e.what()));
    }
}

TQZShellLayoutCatalogue::~TQZShellLayoutCatalogue() {
    DoneLayoutManager();
    // Null when a Qt parent has already destroyed the container, and the delete then does nothing.
    delete m_container.data();
}

QWidget* TQZShellLayoutCatalogue::CreateWidget(QWidget* parent) {
    m_container->setParent(parent);
    return m_container;
}

TGUID TQZShellLayoutCatalogue::GetSinglePaneLayoutID() {
    return LayoutMgr ? LayoutMgr->GetSinglePaneLayoutID() : TGUID{};
}

int32_t TQZShellLayoutCatalogue::GetTabCount() {
    return m_tabSet ? m_tabSet->count() : 0;
}

int32_t TQZShellLayoutCatalogue::GetTabIndex() {
    // An empty tab bar has the current index -1, which is reported as 0.
    return m_tabSet ? std::max(0, m_tabSet->currentIndex()) : 0;
}

void TQZShellLayoutCatalogue::SetTabIndex(int32_t index) {
    if (m_tabSet && index >= 0 && index < m_tabSet->count()) m_tabSet->setCurrentIndex(index);
}

void TQZShellLayoutCatalogue::ArrangeThumbnails() {
    if (LayoutMgr) LayoutMgr->ArrangeAll();
}

TQZUndoProc InstallDragAndLayoutComponents() {
    TQZMainFormFactories& factories = MainFormFactories();
    TQZUndoList undo;
    // Keep must come before the assignments, while the slots still hold the earlier factories.
    undo.Keep(factories.DragObjects);
    undo.Keep(factories.LayoutCatalogue);
    factories.DragObjects = [] { return std::make_shared<TQZShellDragObjects>(); };
    factories.LayoutCatalogue = [] { return std::make_shared<TQZShellLayoutCatalogue>(); };
    return undo.Release();
}
