#pragma once
// The drag objects and the layout catalogue as the main window's components: the window makes them through
// its factories in the deferred start and lets them go at shut-down.
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QWidget>

#include "foundation/QZUndo.h"
#include "shell/window/QZMainFormServices.h"

// The four global drag objects for the component's lifetime.
class TQZShellDragObjects : public IQZShellDragObjects {
  public:
    TQZShellDragObjects();
    ~TQZShellDragObjects() override;
};

// The catalogue on its own tab set and page list, shown on the "Layouts" page. A catalogue file that
// cannot be read raises from the constructor (the window's deferred start shows the error).
class TQZShellLayoutCatalogue : public IQZShellLayoutCatalogue {
  public:
    TQZShellLayoutCatalogue();
    ~TQZShellLayoutCatalogue() override;

    QWidget* CreateWidget(QWidget* parent) override;
    TGUID GetSinglePaneLayoutID() override;
    int32_t GetTabCount() override;
    int32_t GetTabIndex() override;
    void SetTabIndex(int32_t index) override;
    void ArrangeThumbnails() override;

    QTabBar* GetTabSet() const { return m_tabSet; }
    QStackedWidget* GetPageList() const { return m_pageList; }

  private:
    QPointer<QWidget> m_container;
    QPointer<QTabBar> m_tabSet;
    QPointer<QStackedWidget> m_pageList;
};

// Installs both factories into MainFormFactories().
TQZUndoProc InstallDragAndLayoutComponents();
