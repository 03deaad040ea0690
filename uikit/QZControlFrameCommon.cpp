/*
 * Wraps tab sheets, tool bar buttons and date/time pickers in shared objects that callers use
 * through interfaces. Sheets and buttons take their enabled state from a user right, asked of a
 * site connection. The Qt widgets are held by QPointer and may die first; callbacks hold only weak
 * references to the wrappers, which may also die first. Each factory therefore works in two steps,
 * make_shared and then Hook or Bind, because weak_from_this gives nothing inside a constructor.
 * Buttons take over an action's handler and call the earlier one from their own, so handlers form
 * a chain.
 */
#include "uikit/QZControlFrameCommon.h"

#include <QDateEdit>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZSysUtilsActions.h"
#include "uikit/QZControlFrame.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZVirtualStringTree.h"

namespace {

// Runs a handler on the show and hide events of one widget.
class TQZShowHideHook : public QObject {
  public:
    // The widget becomes the parent, so the hook lives exactly as long as the widget does unless
    // it is deleted earlier, and nobody else has to keep it.
    TQZShowHideHook(QWidget* widget, std::function<void(bool shown)> handler)
        : QObject(widget), m_handler(std::move(handler)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            m_handler(event->type() == QEvent::Show);
        // The handler only observes: the event goes on to the widget, which sees it after the
        // handler has run.
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void(bool)> m_handler;
};

// The control frames placed directly on a widget, in child order.
std::vector<TQZControlFrame*> FramesOn(QWidget* sheet) {
    std::vector<TQZControlFrame*> frames;
    // A sheet that was already destroyed arrives here as null and simply has no frames, so callers
    // need no check of their own.
    if (!sheet) return frames;
    for (QObject* child : sheet->children())
        if (auto* frame = qobject_cast<TQZControlFrame*>(child)) frames.push_back(frame);
    return frames;
}

class TQZControl : public TQZInterfacedObject, public virtual IQZControl {
  public:
    void GetDebugInfo(IQZDataPtr& data) override {
        TQZInterfacedObject::GetDebugInfo(data);
        data->SetBoolean("Enabled", GetEnabled());
        data->SetBoolean("Visible", GetVisible());
    }
};

// Ties the enabled state of a control to one right. Visibility is kept apart: a refresh of the
// right never changes it. Subclasses supply SetEnabled and SetVisible, which act on the real
// widget or action.
class TQZControlWithRight : public TQZControl, public virtual IQZControlWithRight {
  public:
    explicit TQZControlWithRight(std::string rightID) : m_rightID(std::move(rightID)) {}

    void Show() override {
        SetEnabled(true);
        SetVisible(true);
    }
    void Hide() override {
        SetVisible(false);
        SetEnabled(false);
    }
    TQZSiteConnectionProvider GetSiteConnectionProvider() override { return m_provider; }
    void SetSiteConnectionProvider(TQZSiteConnectionProvider provider) override {
        m_provider = std::move(provider);
    }
    std::string GetRightID() override { return m_rightID; }
    void SetRightID(const std::string& rightID) override { m_rightID = rightID; }
    void SetRightIDAndRefresh(const std::string& rightID) override {
        SetRightID(rightID);
        RefreshRight();
    }
    void SetRightIDAndRefreshWith(const std::string& rightID,
                                  const IQZFrameSiteConnectionPtr& site) override {
        SetRightID(rightID);
        RefreshRightWith(site);
    }
    void RefreshRight() override {
        IQZFrameSiteConnectionPtr site = m_provider ? m_provider() : nullptr;
        // Thrown even when the right ID is empty, because the connection is checked first.
        // RefreshRightWith accepts a null connection instead and then treats a non-empty right as
        // missing.
        if (!site) throw EQZControlFrameCommon("Unavailable SiteConnection in " + ClassName());
        RefreshRightWith(site);
    }
    void RefreshRightWith(const IQZFrameSiteConnectionPtr& site) override {
        // An empty right ID means that no right is needed, and the site is not asked. Otherwise a
        // null site counts as no right.
        m_hasRight = m_rightID.empty() ? true : (site ? site->HasRight(m_rightID) : false);
        SetEnabled(m_hasRight);
    }
    bool GetHasRightForThisItem() override { return m_hasRight; }
    void GetDebugInfo(IQZDataPtr& data) override {
        TQZControl::GetDebugInfo(data);
        data->SetString("RightID", m_rightID);
        data->SetBoolean("HasRightForThisItem", m_hasRight);
    }

  protected:
    TQZSiteConnectionProvider m_provider;
    std::string m_rightID;
    // False until the first refresh, even for an empty right ID.
    bool m_hasRight = false;
};

// One tab of a QTabWidget, known only by its sheet. The tab widget and the index are looked up on
// each call, so moving or removing tabs cannot leave a stale index here. Showing or hiding the
// sheet drives the frames on it.
class TQZControlTabPage final : public TQZControlWithRight,
                                public IQZControlTabPage,
                                public std::enable_shared_from_this<TQZControlTabPage> {
  public:
    TQZControlTabPage(QWidget* sheet, std::string rightID)
        : TQZControlWithRight(std::move(rightID)), m_sheet(sheet) {}
    void Hook() {
        // The hook belongs to the sheet and may outlive this page. A shared pointer in it would
        // keep the page alive as long as the sheet; the weak one lets the page go, and later
        // events do nothing.
        std::weak_ptr<TQZControlTabPage> self = weak_from_this();
        if (m_sheet)
            new TQZShowHideHook(m_sheet, [self](bool shown) {
                if (auto page = self.lock()) page->SheetShownOrHidden(shown);
            });
    }

    bool GetEnabled() override { return m_sheet && m_sheet->isEnabled(); }
    void SetEnabled(bool enabled) override {
        // Inside a tab widget the tab itself is switched, which also enables or disables its
        // sheet, so GetEnabled can read the sheet in both cases.
        if (QTabWidget* tabs = TabWidget())
            tabs->setTabEnabled(tabs->indexOf(m_sheet), enabled);
        else if (m_sheet)
            m_sheet->setEnabled(enabled);
    }
    bool GetVisible() override {
        QTabWidget* tabs = TabWidget();
        // Asks whether the tab is offered in the bar, not whether its sheet is on screen: a tab in
        // the background still counts as visible.
        return tabs ? tabs->isTabVisible(tabs->indexOf(m_sheet)) : false;
    }
    void SetVisible(bool visible) override {
        if (QTabWidget* tabs = TabWidget()) tabs->setTabVisible(tabs->indexOf(m_sheet), visible);
    }
    void SetSiteConnectionProvider(TQZSiteConnectionProvider provider) override {
        TQZControlWithRight::SetSiteConnectionProvider(provider);
        for (TQZControlFrame* frame : FramesOn(m_sheet))
            frame->SetSiteConnectionProvider(provider);
    }
    std::string GetTabCaption() override {
        QTabWidget* tabs = TabWidget();
        return tabs ? tabs->tabText(tabs->indexOf(m_sheet)).toStdString() : std::string();
    }
    // Returns the first direct child that the predicate accepts, so the result is never null; no
    // match raises an exception. className serves only for its message.
    QWidget* GetControl(const std::function<bool(QWidget*)>& isOfClass,
                        const std::string& className) override {
        if (m_sheet)
            for (QObject* child : m_sheet->children())
                if (auto* widget = qobject_cast<QWidget*>(child); widget && isOfClass(widget)) return widget;
        throw EQZControlFrameCommon("Invalid tab " + className + " in " + ClassName());
    }
    // A change made by code: the tab bar's event filter does not see it, so the frame being left
    // is not asked about unsaved changes.
    void Activate() override {
        if (QTabWidget* tabs = TabWidget()) tabs->setCurrentWidget(m_sheet);
    }
    QWidget* GetSheet() override { return m_sheet; }
    void GetDebugInfo(IQZDataPtr& data) override {
        TQZControlWithRight::GetDebugInfo(data);
        data->SetString("TabCaption", GetTabCaption());
        QTabWidget* tabs = TabWidget();
        data->SetBoolean("ActivePage", tabs && tabs->currentWidget() == m_sheet);
        for (TQZControlFrame* frame : FramesOn(m_sheet))
            data->SetQZData("ControlFrame", frame->SaveStateToQZData());
    }

  private:
    QTabWidget* TabWidget() const {
        if (!m_sheet) return nullptr;
        // Walks upwards because QTabWidget puts its pages into an inner stacked widget, so the
        // sheet's direct parent is not the tab widget. The search ends at the nearest tab widget;
        // if the sheet is not one of its pages, the result is null.
        for (QWidget* w = m_sheet->parentWidget(); w; w = w->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(w))
                return tabs->indexOf(m_sheet) >= 0 ? tabs : nullptr;
        return nullptr;
    }
    void SheetShownOrHidden(bool shown) {
        for (TQZControlFrame* frame : FramesOn(m_sheet)) {
            // RefreshRights may run code that deletes the frame, so DoShow checks the pointer
            // again. Rights come first so that DoShow finds them up to date, and each call is
            // wrapped by itself so that a failure in the first does not skip the second.
            QPointer<TQZControlFrame> guard(frame);
            if (shown) {
                SafeExecuteMethod([guard] {
                    if (guard) guard->RefreshRights();
                });
                SafeExecuteMethod([guard] {
                    if (guard) guard->DoShow();
                });
            } else {
                SafeExecuteMethod([guard] {
                    if (guard) guard->DoHide();
                });
            }
        }
    }

    QPointer<QWidget> m_sheet;
};

class TQZToolBarButton;

// What a button's action handlers are bound to: an object of its own class that goes with the action, so a
// second button cannot take the same action over, and a press after the button went does nothing.
class TQZToolBarButtonBinding final : public QObject {
  public:
    TQZToolBarButtonBinding(QObject* action, std::weak_ptr<TQZToolBarButton> button)
        : QObject(action), Button(std::move(button)) {}
    std::weak_ptr<TQZToolBarButton> Button;
};

// Enabled and visible state live in the QAction, not in the tool button. With both wrappers in
// place a press runs DoExecuteWithSelection, then DoExecute, then the page's own handler.
class TQZToolBarButton final : public TQZControlWithRight,
                               public IQZToolBarButton,
                               public std::enable_shared_from_this<TQZToolBarButton> {
  public:
    TQZToolBarButton(QToolButton* toolButton, QAction* action, std::string rightID)
        : TQZControlWithRight(std::move(rightID)), m_toolButton(toolButton), m_action(action) {}
    // The action owns the binding as its parent. If the action died first, the QPointer is already
    // null and the delete does nothing.
    ~TQZToolBarButton() override { delete m_binding; }

    void Bind(uint32_t flags) {
        // The separator has to exist before the start flags are applied, since SetVisible(false)
        // hides it together with the button.
        if ((flags & kButtonSeparator) && m_toolButton)
            if (auto* toolBar = qobject_cast<QToolBar*>(m_toolButton->parentWidget()))
                m_separator = AppendSeparator(toolBar, 8);
        if (flags & kButtonStartDisabled) SetEnabled(false);
        if (flags & kButtonStartHidden) SetVisible(false);
        if (m_action && GetActionExecute(m_action) && !(flags & kButtonKeepHandler)) {
            // Checked before anything is changed, so a refusal leaves the action with the handler
            // it had.
            EnsureDifferentActionExecute(m_action, ActionExecuteCode<&TQZToolBarButton::DoExecute>(),
                                         Binding());
            m_previousHandler = GetActionExecute(m_action);
            SetActionExecute(m_action, Handler<&TQZToolBarButton::DoExecute>());
        }
    }

    bool GetEnabled() override { return m_action && m_action->isEnabled(); }
    void SetEnabled(bool enabled) override {
        if (m_action) m_action->setEnabled(enabled);
    }
    bool GetVisible() override { return m_action && m_action->isVisible(); }
    void SetVisible(bool visible) override {
        if (m_action) m_action->setVisible(visible);
        if (m_separator) m_separator->setVisible(visible);
    }

    void DoExecute() {
        try {
            if (m_previousHandler) m_previousHandler.Call();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
    void DoExecuteWithSelection() {
        try {
            // A tree that was destroyed leaves a null pointer here and is treated like an empty
            // selection: the message is shown and the handler is not called.
            if (m_tree && m_tree->SelectedCount() > 0) {
                if (m_selectionHandler) m_selectionHandler.Call();
            } else {
                ShowError(m_noSelectionMessage);
            }
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
    void RequireSelectionWithMessage(const std::string& message, TQZVirtualStringTree* tree) override {
        EnsureDifferentActionExecute(m_action, ActionExecuteCode<&TQZToolBarButton::DoExecuteWithSelection>(),
                                     Binding());
        m_noSelectionMessage = message;
        m_tree = tree;
        // Keeps whatever is installed now, normally DoExecute from Bind, and must be read before
        // the next line replaces it. Otherwise a press with a selection would call
        // DoExecuteWithSelection again and again.
        m_selectionHandler = GetActionExecute(m_action);
        SetActionExecute(m_action, Handler<&TQZToolBarButton::DoExecuteWithSelection>());
    }
    void RequireSelection(TQZVirtualStringTree* tree) override {
        RequireSelectionWithMessage("You have to select an item.", tree);
    }
    // True means that the action was triggered, not that its handler succeeded: DoExecute shows
    // exceptions and does not pass them on.
    bool Execute() override { return ExecuteAction(m_action); }
    bool ExecuteIfVisible() override { return GetVisible() ? Execute() : false; }
    std::string GetNoSelectionMessage() override { return m_noSelectionMessage; }
    void SetNoSelectionMessage(const std::string& message) override { m_noSelectionMessage = message; }
    QToolButton* GetToolButton() override { return m_toolButton; }
    void GetDebugInfo(IQZDataPtr& data) override {
        TQZControlWithRight::GetDebugInfo(data);
        if (!m_action) return;
        data->SetString("Caption", m_action->text().toStdString());
        data->SetString("Hint", m_action->toolTip().toStdString());
        data->SetString("NoSelectionMessage", m_noSelectionMessage);
    }

  private:
    QObject* Binding() {
        // Made on first use and then shared by both handlers of this button. Needs the button to
        // be held by a shared_ptr already, so it cannot be called from the constructor.
        if (!m_binding && m_action) m_binding = new TQZToolBarButtonBinding(m_action, weak_from_this());
        return m_binding;
    }
    // A handler running Method of this button while both the button and its action live.
    template <void (TQZToolBarButton::*Method)()> TQZActionExecute Handler() {
        TQZActionExecute handler;
        handler.Code = ActionExecuteCode<Method>();
        handler.Object = Binding();
        std::weak_ptr<TQZToolBarButton> self = weak_from_this();
        handler.Call = [self] {
            // The lock also keeps the button alive until the method returns, even if the handler
            // drops the last outside reference to it.
            if (auto button = self.lock()) ((*button).*Method)();
        };
        return handler;
    }

    QPointer<QToolButton> m_toolButton;
    QPointer<QAction> m_action;
    QPointer<TQZToolBarButtonBinding> m_binding;
    TQZActionExecute m_previousHandler;
    TQZActionExecute m_selectionHandler;
    std::string m_noSelectionMessage;
    QPointer<TQZVirtualStringTree> m_tree;
    QPointer<QAction> m_separator;
};

// 24 * 60 * 60 * 1000 milliseconds.
constexpr int64_t kMsPerDay = 86400000;
// 1899-12-30, day 0 of TDateTime, by its Julian day so that it is a compile-time constant.
constexpr QDate kDateTimeEpoch = QDate::fromJulianDay(2415019);

// Presents a date picker and a time picker as one TDateTime: whole days since the epoch plus the
// fraction of the day. Example: 1.25 is 1899-12-31 06:00, as 0.25 * 86400000 = 21600000 ms. The
// label may be null; the pickers must exist while dates are read or set.
class TQZDateTimeControls final : public TQZControl,
                                  public IQZDateTimeControls,
                                  public std::enable_shared_from_this<TQZDateTimeControls> {
  public:
    TQZDateTimeControls(QLabel* label, QDateEdit* datePicker, QTimeEdit* timePicker)
        : m_label(label), m_date(datePicker), m_time(timePicker) {}
    void Hook() {
        std::weak_ptr<TQZDateTimeControls> self = weak_from_this();
        QObject::connect(m_date, &QDateEdit::dateChanged, m_date, [self] {
            if (auto controls = self.lock()) controls->Changed(controls->m_date);
        });
        QObject::connect(m_time, &QTimeEdit::timeChanged, m_time, [self] {
            if (auto controls = self.lock()) controls->Changed(controls->m_time);
        });
    }

    bool GetEnabled() override { return m_date && m_date->isEnabled(); }
    void SetEnabled(bool enabled) override {
        for (QWidget* w : Widgets())
            w->setEnabled(enabled);
    }
    // In Qt isVisible is true only when all parents are shown too, so this is false on a page that
    // is not on screen.
    bool GetVisible() override { return m_date && m_date->isVisible(); }
    void SetVisible(bool visible) override {
        for (QWidget* w : Widgets())
            w->setVisible(visible);
    }

    void SetNow() override { SetDateTime(UTCTimeToLocalTime(GetUTCNow())); }
    // Signals are not blocked here, unlike in SetDate: a limit that forces the shown date to move
    // can call OnChange.
    void SetMinDate(TDateTime value) override { m_date->setMinimumDate(ToDate(value)); }
    void SetMaxDate(TDateTime value) override { m_date->setMaximumDate(ToDate(value)); }
    void SetDate(TDateTime value) override {
        // Keeps dateChanged from reaching Changed, so OnChange reports the user's edits and not
        // values set through this method.
        QSignalBlocker block(m_date);
        m_date->setDate(ToDate(value));
    }
    void SetTime(TDateTime value) override {
        QSignalBlocker block(m_time);
        m_time->setTime(ToTime(value));
    }
    void SetDateTime(TDateTime value) override {
        SetDate(value);
        SetTime(value);
    }
    void SetUTCDateTime(TUTCTime value) override { SetDateTime(UTCTimeToLocalTime(value)); }
    TDateTime GetDate() override { return double(kDateTimeEpoch.daysTo(m_date->date())); }
    // Noon gives 43200000 / 86400000 = 0.5. The result is always below 1, so adding it to GetDate
    // never spills into the next day.
    TDateTime GetTime() override { return double(m_time->time().msecsSinceStartOfDay()) / double(kMsPerDay); }
    TDateTime GetDateTime() override { return GetDate() + GetTime(); }
    TUTCTime GetUTCDateTime() override { return LocalTimeToUTCTime(GetDateTime()); }
    void RoundDownTo(int64_t stepMs) override { Round(stepMs, false); }
    void RoundUpTo(int64_t stepMs) override { Round(stepMs, true); }
    TQZSenderEvent GetOnChange() override { return m_onChange; }
    void SetOnChange(TQZSenderEvent onChange) override { m_onChange = std::move(onChange); }
    void GetDebugInfo(IQZDataPtr& data) override {
        TQZControl::GetDebugInfo(data);
        if (m_label) data->SetString("Label", m_label->text().toStdString());
        data->SetUTCTime("DateTime", GetUTCDateTime());
    }

  private:
    std::vector<QWidget*> Widgets() const {
        std::vector<QWidget*> widgets;
        for (QWidget* w :
             {static_cast<QWidget*>(m_label), static_cast<QWidget*>(m_date), static_cast<QWidget*>(m_time)})
            if (w) widgets.push_back(w);
        return widgets;
    }
    static QDate ToDate(TDateTime value) {
        if (!std::isfinite(value)) return kDateTimeEpoch;
        // floor, not truncation, so that days before the epoch agree with ToTime. Example: -1.25
        // gives day -2 and fraction 0.75, which is 1899-12-28 18:00.
        return kDateTimeEpoch.addDays(int64_t(std::floor(value)));
    }
    static QTime ToTime(TDateTime value) {
        if (!std::isfinite(value)) return QTime(0, 0);
        const double fraction = value - std::floor(value);
        // Rounding can reach a full day: 0.9999999999 * 86400000 rounds to 86400000, which is no
        // valid QTime. The limit turns it into 23:59:59.999.
        const int64_t ms =
            std::min<int64_t>(int64_t(std::nearbyint(fraction * double(kMsPerDay))), kMsPerDay - 1);
        return QTime::fromMSecsSinceStartOfDay(int(ms));
    }
    void Round(int64_t step, bool up) {
        if (step <= 0) return;
        // Rounded to whole milliseconds first. A sum that came out as 35999999.99 instead of
        // 36000000 would otherwise be cut to 35999999, and rounding down would lose a whole step.
        int64_t m = int64_t(std::nearbyint(GetDateTime() * double(kMsPerDay)));
        if (up)
            m = (m + step - 1) - ((m + step - 1) % step);
        else
            m = m - (m % step);
        SetDateTime(double(m) / double(kMsPerDay));
    }
    void Changed(QObject* sender) {
        try {
            if (m_onChange) m_onChange(sender);
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }

    QPointer<QLabel> m_label;
    QPointer<QDateEdit> m_date;
    QPointer<QTimeEdit> m_time;
    TQZSenderEvent m_onChange;
};

} // namespace

IQZControlTabPagePtr CreateQZControlTabPage(QWidget* sheet, const std::string& rightID) {
    auto page = std::make_shared<TQZControlTabPage>(sheet, rightID);
    page->Hook();
    return page;
}

// The caller has to keep the result: once the last reference is gone, the handlers installed by
// Bind find no button and a press does nothing.
IQZToolBarButtonPtr CreateQZToolBarButton(QToolButton* toolButton, QAction* action,
                                          const std::string& rightID, uint32_t flags) {
    auto button = std::make_shared<TQZToolBarButton>(toolButton, action, rightID);
    button->Bind(flags);
    return button;
}

IQZDateTimeControlsPtr CreateQZDateTimeControls(QLabel* label, QDateEdit* datePicker, QTimeEdit* timePicker) {
    auto controls = std::make_shared<TQZDateTimeControls>(label, datePicker, timePicker);
    controls->Hook();
    return controls;
}

// Refuses a null or disabled action and one without an execute handler; false tells the caller
// that nothing ran. CloseQuery reads the action's state right after this call.
bool ExecuteAction(QAction* action) {
    if (!action || !action->isEnabled() || !GetActionExecute(action)) return false;
    action->trigger();
    return true;
}

// Keeps a failing step from stopping the caller's next ones. Only exceptions derived from
// std::exception are held back; others still pass through.
void SafeExecuteMethod(const std::function<void()>& method, std::source_location caller) {
    try {
        method();
    } catch (const std::exception& e) {
        ShowException(e, caller);
    }
}

QWidget* AppendToOwner(QWidget* control, QToolBar* toolBar) {
    // Without a tool bar the control's parent is used if it is one; if not, the control stays
    // where it is. It is returned in each case.
    if (!toolBar) toolBar = qobject_cast<QToolBar*>(control->parentWidget());
    if (toolBar) toolBar->addWidget(control);
    return control;
}

QAction* AppendSeparator(QToolBar* toolBar, int width) {
    auto* spacer = new QWidget(toolBar);
    spacer->setFixedWidth(width);
    // A widget on a tool bar is shown and hidden through the action that addWidget returns, not
    // through the widget itself, so callers get the action.
    QAction* action = toolBar->addWidget(spacer);
    action->setObjectName(QStringLiteral("Separator"));
    return action;
}
