#pragma once
// Frames with a tool bar and a list: most pages of the control centre, the event search and the
// statistics derive from one of them, fill the tool bar in their own construction and name the right
// each button needs.
//   TQZControlBarFrame             a control bar at the top
//   TQZControlSingleToolBarFrame   one main tool bar with an action list and a small builder for its
//                                  content (action buttons bound to rights, labels, edits, spin edits,
//                                  combo boxes, date and time pickers)
//   TQZControlListManagerFrame     a list (TQZVirtualStringTree) under the tool bar
//   TQZControlListManagerPanelFrame the list with a panel and a splitter below it
#include <QStringList>

#include <functional>
#include <vector>

#include "uikit/QZControlFrame.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;
class QSplitter;
class QToolBar;
class QVBoxLayout;
class TQZVirtualStringTree;

class TQZControlBarFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZControlBarFrame(const std::string& caption, QWidget* parent = nullptr);

    QWidget* ControlBar = nullptr;
    bool AllowBandMove = false;

    void AfterConstruction(std::source_location creator = std::source_location::current()) override;
    // The bands stay where they are unless a page allows moving.
    void ControlBarBeginBandMove(QWidget* control, bool& allowMove);

  protected:
    QVBoxLayout* FrameLayout() const { return m_layout; }

  private:
    QVBoxLayout* m_layout = nullptr;
};

// Builder flags (see each Add function for which apply).
inline constexpr uint32_t kLabelWordWrap = 1, kLabelSeparator = 2, kLabelDisabled = 4, kLabelOpaque = 8;
inline constexpr uint32_t kEditSeparator = 1, kEditDisabled = 2, kEditReadOnly = 4;
inline constexpr uint32_t kComboSeparator = 1, kComboDisabled = 2, kComboCallNow = 4, kComboEditable = 8,
                          kComboReadOnly = 16, kComboSorted = 32;
inline constexpr uint32_t kDateTimeSeparator = 1, kDateTimeDisabled = 2, kDateTimeCallNow = 4;

class TQZControlSingleToolBarFrame : public TQZControlBarFrame {
    Q_OBJECT
  public:
    explicit TQZControlSingleToolBarFrame(const std::string& caption, QWidget* parent = nullptr);

    QToolBar* MainToolBar = nullptr;
    QObject* MainActionList = nullptr; // parent of the page's actions
    bool StretchMainToolbarToFrameWidth = true;
    std::vector<IQZControlPtr> ToolBarControls;

    void AfterConstruction(std::source_location creator = std::source_location::current()) override;
    void MainToolBarResize();
    void DoShow() override;
    void SetSiteConnectionProvider(TQZSiteConnectionProvider provider) override;
    IQZDataPtr SaveStateToQZData() override;

    // The builder. ToolBar null means MainToolBar; every control goes to the right end of its tool bar.
    template <class T> T* AddToolBarControl(QToolBar* toolBar = nullptr) {
        QToolBar* bar = toolBar ? toolBar : MainToolBar;
        auto* control = new T(bar);
        AppendToOwner(control, bar);
        return control;
    }
    void AddControlItem(const IQZControlPtr& control);
    void AddSeparator(int width);
    IQZToolBarButtonPtr AddActionButtonWithRight(QAction* action, const std::string& rightID,
                                                 uint32_t flags = 0);
    IQZToolBarButtonPtr AddActionButton(QAction* action, uint32_t flags = 0);
    QLabel* AddLabel(const std::string& caption, QWidget* focusControl, uint32_t flags,
                     QToolBar* toolBar = nullptr);
    QLineEdit* AddEdit(const std::string& text, int width, uint32_t flags, QToolBar* toolBar = nullptr);
    QSpinBox* AddSpinEdit(int width, uint32_t flags, QToolBar* toolBar = nullptr);
    QSpinBox* AddSpinEditWithValue(int value, int width, uint32_t flags, QToolBar* toolBar = nullptr);
    QComboBox* AddComboBox(const QStringList& items, int itemIndex, int width, uint32_t flags,
                           QToolBar* toolBar = nullptr);
    QComboBox* AddComboBoxWithEvent(const QStringList& items, const TQZSenderEvent& onChange, int itemIndex,
                                    int width, uint32_t flags, QToolBar* toolBar = nullptr);
    IQZDateTimeControlsPtr AddDateTimeControls(const std::string& caption, uint32_t flags, QToolBar* toolBar,
                                               TDateTime dateTime);
    IQZDateTimeControlsPtr AddDateTimeControlsWithEvent(const std::string& caption, uint32_t flags,
                                                        QToolBar* toolBar, TDateTime dateTime,
                                                        const TQZSenderEvent& onChange);

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TQZControlListManagerFrame : public TQZControlSingleToolBarFrame {
    Q_OBJECT
  public:
    explicit TQZControlListManagerFrame(const std::string& caption, QWidget* parent = nullptr);
    TQZVirtualStringTree* ControlVST = nullptr;
};

class TQZControlListManagerPanelFrame : public TQZControlListManagerFrame {
    Q_OBJECT
  public:
    explicit TQZControlListManagerPanelFrame(const std::string& caption, QWidget* parent = nullptr);

    QFrame* ControlBottomPanel = nullptr;
    QSplitter* ControlListSplitter = nullptr;

    // The splitter takes the branding colour "Splitter" only when the branding has one.
    void AfterConstruction(std::source_location creator = std::source_location::current()) override;
    // Then the bottom panel takes half the frame's height.
    void DoShow() override;
};
