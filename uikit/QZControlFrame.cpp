/*
 * Runs the life cycle of single pages and of tabbed groups of pages. A page puts its own save
 * routine behind a right check and uses the enabled state of the Save action as its one mark of
 * unsaved changes: MarkModified sets it, MarkSaved clears it and CloseQuery reads it.
 * SetSaveAction has to come first, and RefreshRights has to find the right before MarkModified has
 * any effect. A tab frame passes life cycle calls on to the frame of the active tab, but hands a
 * connection provider to all its pages.
 */
#include "uikit/QZControlFrame.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "foundation/QZClasses.h"
#include "foundation/QZDebugLog.h"
#include "uikit/QZDialogs.h"

TQZControlFrame::TQZControlFrame(const std::string& caption, QWidget* parent)
    : QWidget(parent), m_caption(caption) {}

// Restores only while this frame's handler is still the installed one, so a handler set by someone
// else in the meantime is kept.
TQZControlFrame::~TQZControlFrame() {
    // The action may outlive the frame: give the page's handler back.
    if (m_saveAction && GetActionExecute(m_saveAction).Object == this)
        SetActionExecute(m_saveAction, m_pageSaveHandler);
}

std::string TQZControlFrame::ClassName() const {
    // typeid gives the most derived class only once construction is over. In a base constructor it
    // would give the base, so the creation trace waits for AfterConstruction.
    return QZClassName(typeid(*this));
}

void TQZControlFrame::AfterConstruction(std::source_location creator) {
    try {
        DebugPrint(Format("%s(%s).%s", {ClassName(), PlainCaption(), ProcName(creator)}));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

std::string TQZControlFrame::PlainCaption() const {
    std::string plain;
    for (char c : m_caption)
        if (c != '&') plain += c;
    return plain;
}

void TQZControlFrame::SetSaveAction(QAction* action, const std::string& rightID) {
    EnsureDifferentActionExecute(action, ActionExecuteCode<&TQZControlFrame::DoSave>(), this);
    // Read before the next line replaces it; afterwards this would return DoSave itself, and
    // saving would call itself without end.
    m_pageSaveHandler = GetActionExecute(action);
    SetActionExecute(action, ActionExecuteOf<&TQZControlFrame::DoSave>(this));
    m_saveAction = action;
    m_saveActionRightID = rightID;
    MarkSaved();
}

void TQZControlFrame::DoSave() {
    if (!m_hasRightForSave) return;
    try {
        if (m_pageSaveHandler) m_pageSaveHandler.Call();
        // Reached only when the page's handler did not throw. After a failure the action stays
        // enabled, which is how CloseQuery learns that the save did not go through.
        MarkSaved();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZControlFrame::MarkSaved() {
    if (m_saveAction) m_saveAction->setEnabled(false);
}

void TQZControlFrame::MarkModified() {
    if (m_saveAction && m_hasRightForSave) m_saveAction->setEnabled(true);
}

void TQZControlFrame::SetCaption(const std::string& caption) {
    if (caption == m_caption) return;
    // Stored before the callback runs, so a listener that reads Caption() already gets the new
    // text.
    m_caption = caption;
    if (OnCaptionChanged) OnCaptionChanged(this, caption);
}

IQZFrameSiteConnectionPtr TQZControlFrame::TryGetSiteConnection() {
    IQZFrameSiteConnectionPtr site = m_siteConnectionProvider ? m_siteConnectionProvider() : nullptr;
    if (!site && (Flags & ffUsePrimaryIfNoSiteConnection)) site = GetPrimarySiteConnection();
    return site;
}

IQZFrameSiteConnectionPtr TQZControlFrame::GetSiteConnection() {
    IQZFrameSiteConnectionPtr site = TryGetSiteConnection();
    if (!site) throw EQZControlFrame("Invalid SiteConnection in " + ClassName());
    return site;
}

void TQZControlFrame::SetSiteConnectionProvider(TQZSiteConnectionProvider provider) {
    m_siteConnectionProvider = std::move(provider);
}

bool TQZControlFrame::IsAvailable() {
    return true;
}

void TQZControlFrame::CloseQuery(bool& canClose) {
    canClose = true;
    if (!m_saveAction || !m_saveAction->isEnabled()) return;
    switch (MessageDlg(
        {mtConfirmation, "Would you like to save the changes you have made?", mbYesNoCancel, mbYes})) {
    case mrCancel:
        canClose = false;
        break;
    case mrYes:
        // The trigger runs DoSave, which disables the action on success. Example: the handler
        // throws, DoSave shows the error and skips MarkSaved, the action is still enabled, so
        // canClose becomes false and the page stays open with its changes.
        ExecuteAction(m_saveAction);
        canClose = !m_saveAction->isEnabled();
        break;
    default:
        break;
    }
}

void TQZControlFrame::RefreshRights() {
    if (!m_saveAction) return;
    try {
        IQZFrameSiteConnectionPtr site = TryGetSiteConnection();
        // Caught just below: a missing connection and a failing HasRight end alike, with no right
        // and a log entry instead of a dialog.
        if (!site) throw EQZControlFrame("Invalid SiteConnection in " + ClassName());
        m_hasRightForSave = site->HasRight(m_saveActionRightID);
    } catch (const std::exception& e) {
        m_hasRightForSave = false;
        DebugPrintProcException(e);
    }
}

void TQZControlFrame::DoShow() {
    // Showing resets the mark of unsaved changes, so only MarkModified calls after this point lead
    // to a question on closing.
    MarkSaved();
}
void TQZControlFrame::DoDeactivate() {}
void TQZControlFrame::DoHide() {}

IQZDataPtr TQZControlFrame::SaveStateToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetString("ClassName", ClassName());
    data->SetString("Caption", m_caption);
    IQZDataPtr flags = data->SetNewQZData("Flags");
    if (Flags & ffUsePrimaryIfNoSiteConnection) flags->AddString("ffUsePrimaryIfNoSiteConnection");
    data->SetBoolean("HasRightForSave", m_hasRightForSave);
    data->SetString("SaveActionRightID", m_saveActionRightID);
    return data;
}

// ---------------------------------------------------------------------------------------------------

TQZControlTabFrame::TQZControlTabFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ControlPages = new QTabWidget(this);
    ControlPages->setObjectName(QStringLiteral("ControlPages"));
    layout->addWidget(ControlPages);
    // The user's own tab changes are asked first; a change made by code is not.
    ControlPages->tabBar()->installEventFilter(this);
}

void TQZControlTabFrame::AfterConstruction(std::source_location creator) {
    TQZControlFrame::AfterConstruction(creator);
}

TQZControlFrame* TQZControlTabFrame::GetActiveFrame() {
    QWidget* sheet = ControlPages->currentWidget();
    if (!sheet) return nullptr;
    // Looks at direct children only. A tab frame nested here is returned itself and passes the
    // call on to its own active tab.
    for (QObject* child : sheet->children())
        if (auto* frame = qobject_cast<TQZControlFrame*>(child)) return frame;
    return nullptr;
}

IQZControlTabPagePtr TQZControlTabFrame::AddFrameOfClass(const TQZControlFrameClass& frameClass,
                                                         const std::string& caption,
                                                         const std::string& rightID) {
    return AddFrame(frameClass(this, caption), rightID);
}

IQZControlTabPagePtr TQZControlTabFrame::AddFrame(TQZControlFrame* frame, const std::string& rightID) {
    return AddPage(frame, frame->Caption(), rightID);
}

IQZControlTabPagePtr TQZControlTabFrame::AddPage(TQZControlFrame* frame, const std::string& caption,
                                                 const std::string& rightID) {
    auto* sheet = new QWidget();
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    IQZControlTabPagePtr page = CreateQZControlTabPage(sheet, rightID);
    m_pages.push_back(page);
    // The sheet holds no frame yet, so this only stores the frame's provider in the page. A later
    // SetSiteConnectionProvider on the tab frame replaces it in page and frame alike.
    page->SetSiteConnectionProvider(frame->GetSiteConnectionProvider());
    ControlPages->addTab(sheet, QString::fromStdString(caption));
    frame->setParent(sheet);
    layout->addWidget(frame);
    // Qt hides a widget when its parent changes, so the frame has to be shown again explicitly.
    frame->show();
    return page;
}

std::vector<std::string> TQZControlTabFrame::GetRightIDs() {
    std::vector<std::string> ids;
    for (const auto& page : m_pages)
        ids.push_back(page->GetRightID());
    return ids;
}

void TQZControlTabFrame::SetFrameTabCaption(QWidget* control, const std::string& caption) {
    if (!control) return;
    // The control must sit directly on the sheet; otherwise the index is -1 and nothing happens.
    // Only the tab text changes, not the frame's own Caption().
    const int index = ControlPages->indexOf(control->parentWidget());
    if (index >= 0) ControlPages->setTabText(index, QString::fromStdString(caption));
}

void TQZControlTabFrame::SetSiteConnectionProvider(TQZSiteConnectionProvider provider) {
    TQZControlFrame::SetSiteConnectionProvider(provider);
    for (const auto& page : m_pages)
        page->SetSiteConnectionProvider(provider);
}

bool TQZControlTabFrame::IsAvailable() {
    bool available = TQZControlFrame::IsAvailable();
    if (TQZControlFrame* frame = GetActiveFrame()) available = available && frame->IsAvailable();
    return available;
}

void TQZControlTabFrame::CloseQuery(bool& canClose) {
    TQZControlFrame::CloseQuery(canClose);
    if (TQZControlFrame* frame = GetActiveFrame()) frame->CloseQuery(canClose);
}

void TQZControlTabFrame::RefreshRights() {
    TQZControlFrame::RefreshRights();
    if (TQZControlFrame* frame = GetActiveFrame()) SafeExecuteMethod([frame] { frame->RefreshRights(); });
}

void TQZControlTabFrame::DoShow() {
    if (TQZControlFrame* frame = GetActiveFrame()) SafeExecuteMethod([frame] { frame->DoShow(); });
    TQZControlFrame::DoShow();
}

void TQZControlTabFrame::DoDeactivate() {
    TQZControlFrame::DoDeactivate();
    if (TQZControlFrame* frame = GetActiveFrame()) SafeExecuteMethod([frame] { frame->DoDeactivate(); });
}

void TQZControlTabFrame::DoHide() {
    if (TQZControlFrame* frame = GetActiveFrame()) SafeExecuteMethod([frame] { frame->DoHide(); });
    TQZControlFrame::DoHide();
}

IQZDataPtr TQZControlTabFrame::SaveStateToQZData() {
    IQZDataPtr data = TQZControlFrame::SaveStateToQZData();
    IQZDataPtr tabs = data->SetNewQZData("Tabs");
    for (const auto& page : m_pages) {
        IQZDataPtr info;
        page->GetDebugInfo(info);
        tabs->SetQZData(page->GetTabCaption(), info);
    }
    return data;
}

void TQZControlTabFrame::ControlPagesChanging(bool& allowChange) {
    allowChange = true;
    try {
        if (TQZControlFrame* frame = GetActiveFrame()) {
            frame->CloseQuery(allowChange);
            // Deactivation follows only after consent. If DoDeactivate throws, the error is shown
            // and allowChange is still true, so the change goes ahead.
            if (allowChange) frame->DoDeactivate();
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

bool TQZControlTabFrame::eventFilter(QObject* watched, QEvent* event) {
    QTabBar* bar = ControlPages->tabBar();
    if (watched != bar) return TQZControlFrame::eventFilter(watched, event);
    int target = -1;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        target = bar->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::Wheel:
        return true; // no page changes by the wheel: they would pass the question by
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End) {
            bool allow = true;
            ControlPagesChanging(allow);
            return !allow;
        }
        break;
    }
    default:
        break;
    }
    // Returning true swallows the press before the tab bar acts on it. Example: tab 0 is current
    // and tab 2 is pressed; Cancel sets allow to false, the filter returns true and tab 0 stays. A
    // press on the current tab, a disabled one or empty space (tabAt gives -1) passes without a
    // question.
    if (target >= 0 && target != bar->currentIndex() && bar->isTabEnabled(target)) {
        bool allow = true;
        ControlPagesChanging(allow);
        return !allow;
    }
    return TQZControlFrame::eventFilter(watched, event);
}

#include "moc_QZControlFrame.cpp"
