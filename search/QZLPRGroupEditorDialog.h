#pragma once
// Licence-plate colours and the plate group editor. A site keeps up to 30 plate groups (index, colour, name,
// description; group 1 the white list, group 2 the black list), read and written through its
// "PlateRecogMgr". This unit maps plate colours to screen colours, gives the cell editors the plate editors
// use on their lists (a colour combo, a text edit), and the modal "Edit License Plate Groups" dialog.
//
// Screen colours here are system colours, 0x00BBGGRR; -1 is "no colour". UI thread only.
#include <QDialog>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>

#include "catalogue/QZMessages.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "uikit/QZVirtualStringTree.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The screen colour of a plate colour: grey $808080 for lprUnknown (and any other value).
int32_t GetColorByLPR(TQZLPRColor color);
// The plate colour of the six exact screen colours; lprUnknown for any other.
TQZLPRColor GetLPRByColor(int32_t colour);
// The display name of GetLPRByColor(colour).
std::string GetColorText(int32_t colour);
// The lightness of a screen colour on the hue-lightness-saturation scale 0..240.
int32_t ColorLightness(int32_t colour);
// The text colour drawn over a cell of that colour: black at lightness 120 or more, else white (0x00BBGGRR).
int32_t ColorCellTextColor(int32_t colour);

// An editor over one cell of a list: Prepare remembers the cell and makes the hidden editor on the list,
// Begin shows and focuses it, End takes its value, hides it and focuses the list, Cancel hides it. Enter
// ends the edit, Escape cancels it, losing the focus cancels (or ends, as the kind says). Once finished the
// link deletes itself later; OnFinished is told first.
class TQZCellEditLink : public QObject {
    Q_OBJECT
  public:
    explicit TQZCellEditLink(QObject* owner = nullptr) : QObject(owner) {}

    virtual bool PrepareEdit(TQZVirtualStringTree* tree, PVirtualNode node, int column);
    virtual bool BeginEdit();
    virtual bool EndEdit();
    virtual bool CancelEdit();
    // The editor takes the cell's rectangle with the left edge of the cell's column.
    virtual void SetBounds(QRect cell);
    QWidget* Editor() const { return m_editor; }
    TQZVirtualStringTree* Tree() const { return m_tree; }
    PVirtualNode Node() const { return m_node; }
    int Column() const { return m_column; }
    bool Finished() const { return m_finished; }

    std::function<void(TQZCellEditLink*)> OnFinished;

  protected:
    virtual QWidget* CreateEditor(QWidget* parent) = 0;
    // End: the editor's value goes to its owner (combos report their choice at once and keep nothing here).
    virtual void Commit() {}
    virtual bool EndsOnFocusLoss() const { return false; }
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Finish();

    TQZVirtualStringTree* m_tree = nullptr;
    PVirtualNode m_node = nullptr;
    int m_column = NoColumn;
    QPointer<QWidget> m_editor;
    bool m_finished = false;
};

// True while the node is one of the tree's (a node kept across a queued call may have gone since).
bool TreeHoldsNode(TQZVirtualStringTree* tree, PVirtualNode node);

// Whether the site's operator may change the plate lists and groups ("AllAccess/LPR/Change"); false without a
// site or when the right cannot be read (logged).
bool LPRListsEditable(const IQZSiteConnectionPtr& site);

// Opens a link on a cell: Prepare, Bounds, Begin. False (and the link deleted) when it cannot edit there.
bool OpenCellEditLink(TQZCellEditLink* link, TQZVirtualStringTree* tree, PVirtualNode node, int column);
// Click-to-edit of a list's cells, for an event filter on the tree and its viewport: a left click (no Shift
// or Ctrl) on the row that already had the focus edits the clicked cell once the click is done (a row gone by
// then is left alone); F2 edits the focused row's column f2Column. True when the event was taken.
bool HandleCellEditEvent(QObject* owner, TQZVirtualStringTree* tree, QObject* watched, QEvent* event,
                         PVirtualNode& focusedAtPress, int f2Column,
                         const std::function<bool(PVirtualNode node, int column)>& edit);

// A text cell: a line edit holding the cell's text; End (also on losing the focus) reports the new text.
class TQZTextEditLink : public TQZCellEditLink {
    Q_OBJECT
  public:
    using TTextEvent =
        std::function<void(TQZVirtualStringTree*, PVirtualNode, int column, const std::string& text)>;
    TQZTextEditLink(std::string text, TTextEvent onNewText, QObject* owner = nullptr);
    QLineEdit* Edit() const;

  protected:
    QWidget* CreateEditor(QWidget* parent) override;
    void Commit() override;
    bool EndsOnFocusLoss() const override { return true; }

  private:
    std::string m_text;
    TTextEvent m_onNewText;
};

// A colour cell: a combo of the seven plate colours (swatch and name, in enumeration order). Given a screen
// colour it reports the chosen entry's screen colour (the grey entry for a colour that is none of them);
// given a plate colour it reports the chosen plate colour. A choice is reported at once and the row
// repainted.
class TQZLPRColorPropertyEditLink : public TQZCellEditLink {
    Q_OBJECT
  public:
    using TColourEvent = std::function<void(TQZVirtualStringTree*, PVirtualNode, int32_t colour)>;
    using TPlateColorEvent = std::function<void(TQZVirtualStringTree*, PVirtualNode, TQZLPRColor color)>;
    TQZLPRColorPropertyEditLink(int32_t colour, TColourEvent onChange, QObject* owner = nullptr);
    TQZLPRColorPropertyEditLink(TQZLPRColor color, TPlateColorEvent onChange, QObject* owner = nullptr);
    QComboBox* Combo() const;

  protected:
    QWidget* CreateEditor(QWidget* parent) override;

  private:
    void Changed(int entry);

    int32_t m_colour = -1;
    TColourEvent m_onColour;
    TPlateColorEvent m_onPlateColor;
};

// How the plate editors paint their lists: a colour cell is filled with its colour and its text drawn
// centred in black or white (ColorCellTextColor); a dimmed row's text is grey.
struct TQZLPRCellPainting {
    // The screen colour a cell is filled with; -1: an ordinary cell.
    std::function<int32_t(PVirtualNode, int column)> FillColour;
    std::function<bool(PVirtualNode)> Dimmed;
    // A column whose texts stand right-aligned (-1: none).
    int RightAlignedColumn = -1;
};
void SetLPRCellPainting(TQZVirtualStringTree* tree, TQZLPRCellPainting painting);

// A row of the group list.
struct TQZLPRGroupVSTItem {
    int32_t GroupIndex = -1;
    int32_t GroupColor = -1;
    std::string GroupName;
    std::string Description;
};

// Column indexes of the group list.
inline constexpr int kGroupColumnIndex = 0;
inline constexpr int kGroupColumnColor = 1;
inline constexpr int kGroupColumnName = 2;
inline constexpr int kGroupColumnDescription = 3;

// The default groups of a site that never customised them: 1 "Whitelisted" green ($008000), 2 "Blacklisted"
// red ($0000FF), 3..30 without name and colour (-1).
void SetLPRGroupEditorDefaults(const IQZDataPtr& groups);

class TQZLPRGroupEditorDialog : public QDialog {
    Q_OBJECT
  public:
    TQZLPRGroupEditorDialog(const IQZSiteConnectionPtr& site, bool editable, QWidget* owner = nullptr);

    // Shows the dialog modally; true when the user may edit ("AllAccess/LPR/Change") and closed it with OK.
    // Errors are shown and give false. groups (when given) receives what was saved.
    static bool Execute(const IQZSiteConnectionPtr& site, IQZDataPtr* groups = nullptr);

    // Asks the site's "PlateRecogMgr" for the groups and fills the list (defaults for a site that never
    // customised them).
    void LoadGroups();
    // {Customized: true, GroupEventMessageFormat, Items: one record per row in list order}.
    IQZDataPtr BuildGroups();
    // "SetLicensePlateGroups"; a failure is shown and gives false.
    bool SaveGroups();
    void AddActionExecute();
    void ClearActionExecute();
    // Opens the editor of a cell (columns 1 to 3 of an editable list).
    bool EditCell(PVirtualNode node, int column);
    TQZLPRGroupVSTItem* Row(PVirtualNode node);

    TQZVirtualStringTree* LPVST = nullptr;
    QWidget* Footer = nullptr;
    QLabel* HeaderImage = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* ApplyButton = nullptr;
    QAction* AddAction = nullptr;
    QAction* ClearAction = nullptr;
    // The cell edit in progress (null when none).
    QPointer<TQZCellEditLink> CellEdit;
    IQZSiteConnectionPtr Site;
    bool Editable = false;
    // What the last successful save sent.
    IQZDataPtr SavedGroups;

    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PVirtualNode m_focusedAtPress = nullptr;
};
