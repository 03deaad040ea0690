#pragma once
// Reference-counted wrappers that bind a control to a right path: a wrapper checks its right against the
// page's site connection and enables or disables its control. Without the right a control stays visible
// but disabled; an empty right path is always granted. Also the date/time picker pair of the tool bars,
// and the helpers every frame uses (SafeExecuteMethod, AppendToOwner).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZExceptions.h"
#include "foundation/UTCTime.h"
#include "uikit/QZFrameServices.h"

class QDateEdit;
class QLabel;
class QTimeEdit;
class QToolBar;
class QToolButton;
class QObject;
class QWidget;
class QAction;
class TQZVirtualStringTree;

QZ_EXCEPTION_CLASS(EQZControlFrameCommon, QZException)

// {9630288D-10E8-4827-8579-625B1723642E}
class IQZControl : public virtual IQZInterface {
  public:
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool GetVisible() = 0;
    virtual void SetVisible(bool visible) = 0;
};
using IQZControlPtr = std::shared_ptr<IQZControl>;

// {252B8C13-45E4-47DF-8743-044C9F22841B}
class IQZControlWithRight : public virtual IQZControl {
  public:
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual TQZSiteConnectionProvider GetSiteConnectionProvider() = 0;
    virtual void SetSiteConnectionProvider(TQZSiteConnectionProvider provider) = 0;
    virtual std::string GetRightID() = 0;
    virtual void SetRightID(const std::string& rightID) = 0;
    virtual void SetRightIDAndRefresh(const std::string& rightID) = 0;
    virtual void SetRightIDAndRefreshWith(const std::string& rightID,
                                          const IQZFrameSiteConnectionPtr& site) = 0;
    virtual void RefreshRight() = 0;
    virtual void RefreshRightWith(const IQZFrameSiteConnectionPtr& site) = 0;
    virtual bool GetHasRightForThisItem() = 0;
};
using IQZControlWithRightPtr = std::shared_ptr<IQZControlWithRight>;

// {0F1D47A0-AE5F-45EB-A2B3-81AED448BCC6}
class IQZControlTabPage : public virtual IQZControlWithRight {
  public:
    virtual std::string GetTabCaption() = 0;
    // The first control of the sheet that is a QWidget of type T's test; raises EQZControlFrameCommon
    // "Invalid tab <class> in <wrapper class>" when there is none.
    virtual QWidget* GetControl(const std::function<bool(QWidget*)>& isOfClass,
                                const std::string& className) = 0;
    virtual void Activate() = 0;
    virtual QWidget* GetSheet() = 0;
};
using IQZControlTabPagePtr = std::shared_ptr<IQZControlTabPage>;
using TQZControlTabPageArray = std::vector<IQZControlTabPagePtr>;

// {8417FDB9-C899-4E03-9D8A-A1CDCB0C1C5D}
class IQZToolBarButton : public virtual IQZControlWithRight {
  public:
    virtual void RequireSelection(TQZVirtualStringTree* tree) = 0;
    virtual void RequireSelectionWithMessage(const std::string& message, TQZVirtualStringTree* tree) = 0;
    virtual bool Execute() = 0;
    virtual bool ExecuteIfVisible() = 0;
    virtual std::string GetNoSelectionMessage() = 0;
    virtual void SetNoSelectionMessage(const std::string& message) = 0;
    virtual QToolButton* GetToolButton() = 0;
};
using IQZToolBarButtonPtr = std::shared_ptr<IQZToolBarButton>;

using TQZSenderEvent = std::function<void(QObject* sender)>;

// {419871D1-D1AE-4C55-AF2F-519C3616DF33}
class IQZDateTimeControls : public virtual IQZControl {
  public:
    virtual void SetNow() = 0;
    virtual void SetMinDate(TDateTime value) = 0;
    virtual void SetMaxDate(TDateTime value) = 0;
    virtual void SetDate(TDateTime value) = 0;
    virtual void SetTime(TDateTime value) = 0;
    virtual void SetDateTime(TDateTime value) = 0;
    virtual void SetUTCDateTime(TUTCTime value) = 0;
    virtual TDateTime GetDate() = 0;
    virtual TDateTime GetTime() = 0;
    virtual TDateTime GetDateTime() = 0;
    virtual TUTCTime GetUTCDateTime() = 0;
    virtual void RoundDownTo(int64_t stepMs) = 0;
    virtual void RoundUpTo(int64_t stepMs) = 0;
    virtual TQZSenderEvent GetOnChange() = 0;
    virtual void SetOnChange(TQZSenderEvent onChange) = 0;
};
using IQZDateTimeControlsPtr = std::shared_ptr<IQZDateTimeControls>;

// Tool-bar button flags.
inline constexpr uint32_t kButtonSeparator = 1;   // a separator of 8 pixels after the button
inline constexpr uint32_t kButtonKeepHandler = 2; // the action's execute handler is not taken over
inline constexpr uint32_t kButtonStartDisabled = 4;
inline constexpr uint32_t kButtonStartHidden = 8;

IQZControlTabPagePtr CreateQZControlTabPage(QWidget* sheet, const std::string& rightID);
IQZToolBarButtonPtr CreateQZToolBarButton(QToolButton* toolButton, QAction* action,
                                          const std::string& rightID, uint32_t flags);
IQZDateTimeControlsPtr CreateQZDateTimeControls(QLabel* label, QDateEdit* datePicker, QTimeEdit* timePicker);

// Runs the action's execute handler (an enabled action that has one); true when it ran.
bool ExecuteAction(QAction* action);
// Calls Method; an exception is shown with ShowException and swallowed.
void SafeExecuteMethod(const std::function<void()>& method,
                       std::source_location caller = std::source_location::current());
// Puts the control at the right end of its tool bar (the tool bar given, else its parent when that is one).
QWidget* AppendToOwner(QWidget* control, QToolBar* toolBar);
// A separator of Width pixels at the right end of the tool bar.
QAction* AppendSeparator(QToolBar* toolBar, int width);
