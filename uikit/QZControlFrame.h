#pragma once
// Every configuration, administration and query page is a control frame: a widget that knows its
// caption, the site connection it works on, an optional Save action bound to a user right, and a life
// cycle driven by its host (show, close query, deactivate, hide). A tab frame holds further frames, one
// per tab, each tab guarded by its own right.
//
// Hosts create frames from a class (TQZControlFrameClass) through CreateControlFrame, which runs
// AfterConstruction once the object is whole. UI thread only.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "foundation/qt/QZSysUtilsActions.h"
#include "uikit/QZControlFrameCommon.h"
#include "uikit/QZFrameServices.h"

class QTabWidget;

QZ_EXCEPTION_CLASS(EQZControlFrame, QZException)

enum TQZControlFrameFlag : uint32_t { ffUsePrimaryIfNoSiteConnection = 1u << 0 };
using TQZControlFrameFlags = uint32_t;

class TQZControlFrame : public QWidget {
    Q_OBJECT
  public:
    explicit TQZControlFrame(const std::string& caption, QWidget* parent = nullptr);
    ~TQZControlFrame() override;

    // Runs once the object is whole (CreateControlFrame calls it): writes the creation trace
    // "<class>(<plain caption>).<creating routine>" and lays the frame out to fill its parent.
    virtual void AfterConstruction(std::source_location creator = std::source_location::current());

    TQZControlFrameFlags Flags = 0;
    std::function<void(TQZControlFrame* sender, const std::string& caption)> OnCaptionChanged;

    // Takes over the page's own execute handler of Action (refused when it has none, or when it is taken
    // over already); saving then needs RightID.
    virtual void SetSaveAction(QAction* action, const std::string& rightID);
    // Runs the page's save when the user holds the right; then MarkSaved. A failure is shown and the
    // Save action stays enabled.
    virtual void DoSave();
    virtual void MarkSaved();
    virtual void MarkModified();
    virtual void SetCaption(const std::string& caption);
    const std::string& Caption() const { return m_caption; }
    // The caption without its accelerator marks ("&").
    std::string PlainCaption() const;
    // Raises EQZControlFrame "Invalid SiteConnection in <class>" when there is none.
    virtual IQZFrameSiteConnectionPtr GetSiteConnection();
    // The provider's connection; without one, the primary site connection only with
    // ffUsePrimaryIfNoSiteConnection. May be null.
    virtual IQZFrameSiteConnectionPtr TryGetSiteConnection();
    virtual void SetSiteConnectionProvider(TQZSiteConnectionProvider provider);
    TQZSiteConnectionProvider GetSiteConnectionProvider() const { return m_siteConnectionProvider; }
    virtual bool IsAvailable();
    // Unsaved changes ask "Would you like to save the changes you have made?": Cancel stays, No leaves,
    // Yes saves and leaves only when the save went through.
    virtual void CloseQuery(bool& canClose);
    virtual void RefreshRights();
    virtual void DoShow();
    virtual void DoDeactivate();
    virtual void DoHide();
    virtual IQZDataPtr SaveStateToQZData();

    QAction* SaveAction() const { return m_saveAction; }
    const std::string& SaveActionRightID() const { return m_saveActionRightID; }
    bool HasRightForSave() const { return m_hasRightForSave; }
    std::string ClassName() const;

  private:
    std::string m_caption;
    TQZActionExecute m_pageSaveHandler;
    QPointer<QAction> m_saveAction;
    std::string m_saveActionRightID;
    bool m_hasRightForSave = false;
    TQZSiteConnectionProvider m_siteConnectionProvider;
};

// A frame class: makes a frame with a parent and a caption.
using TQZControlFrameClass = std::function<TQZControlFrame*(QWidget* parent, const std::string& caption)>;

template <class T>
T* CreateControlFrame(QWidget* parent, const std::string& caption,
                      std::source_location creator = std::source_location::current()) {
    T* frame = new T(caption, parent);
    frame->AfterConstruction(creator);
    return frame;
}
template <class T> TQZControlFrameClass ControlFrameClass() {
    return [](QWidget* parent, const std::string& caption) -> TQZControlFrame* {
        return CreateControlFrame<T>(parent, caption);
    };
}

class TQZControlTabFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZControlTabFrame(const std::string& caption, QWidget* parent = nullptr);

    QTabWidget* ControlPages = nullptr;

    void AfterConstruction(std::source_location creator = std::source_location::current()) override;
    // The first control frame of the active sheet; null when none.
    TQZControlFrame* GetActiveFrame();
    IQZControlTabPagePtr AddFrameOfClass(const TQZControlFrameClass& frameClass, const std::string& caption,
                                         const std::string& rightID);
    IQZControlTabPagePtr AddFrame(TQZControlFrame* frame, const std::string& rightID);
    IQZControlTabPagePtr AddPage(TQZControlFrame* frame, const std::string& caption,
                                 const std::string& rightID);
    std::vector<std::string> GetRightIDs();
    TQZControlTabPageArray GetTabPages() { return m_pages; }
    // The caption of the sheet that directly holds Control; nothing when none does.
    virtual void SetFrameTabCaption(QWidget* control, const std::string& caption);

    void SetSiteConnectionProvider(TQZSiteConnectionProvider provider) override;
    bool IsAvailable() override;
    void CloseQuery(bool& canClose) override;
    void RefreshRights() override;
    void DoShow() override;
    void DoDeactivate() override;
    void DoHide() override;
    IQZDataPtr SaveStateToQZData() override;

    // Asked before the user moves to another tab: the active frame's CloseQuery, then its DoDeactivate.
    void ControlPagesChanging(bool& allowChange);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TQZControlTabPageArray m_pages;
};
