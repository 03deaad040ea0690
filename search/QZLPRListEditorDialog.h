#pragma once
// The licence-plate list editor: every known plate of a site with its enabled state, text and background
// colour, group and description, read and written through the site's "PlateRecogMgr" ("GetLicensePlateList",
// "SetLicensePlateList"). The list is filtered by plate, description and group, plates move between groups,
// the group editor opens from here, and the list is imported from and exported to ";"-separated text files
// ("plate;description;text colour;background colour;group index;group name", no header).
//
// Files: a field holding ";", a double quote, CR or LF is written in double quotes (inner quotes doubled),
// so that it is read back whole; every other field is written as it is, a field beginning with "=" too.
// The files' character set is UTF-8, or Windows-1252 for files of other installations
// (the environment variable QZ_LPR_FILE_CODEPAGE=1252, read when a dialog is made into its FileCodePage);
// a plate that Windows-1252 cannot hold fails the export.
#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/QZMessages.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "search/QZLPRGroupEditorDialog.h"
#include "uikit/QZVirtualStringTree.h"
#include "foundation/QZUndo.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class QToolBar;

QZ_EXCEPTION_CLASS(EQZLPRListEditor, QZException)

// A row of the plate list; the row's check box is the plate's Enabled.
struct TQZLPRListVSTItem {
    std::string LP;
    TQZLPRColor FontColor = lprUnknown;
    TQZLPRColor BackColor = lprUnknown;
    int32_t GroupIndex = 0;
    std::string Description;
};

// Column indexes of the plate list.
inline constexpr int kPlateColumnEnabled = 0;
inline constexpr int kPlateColumnLP = 1;
inline constexpr int kPlateColumnFontColor = 2;
inline constexpr int kPlateColumnBackColor = 3;
inline constexpr int kPlateColumnGroup = 4;
inline constexpr int kPlateColumnDescription = 5;

// One entry of a group combo: text and group value.
struct TQZLPRGroupEntry {
    std::string Text;
    int32_t Value = 0;
};
// "(No group)" (0), then "%d - %s" for every group record with a name, in order (only "(No group)" without
// a groups tree).
std::vector<TQZLPRGroupEntry> LPRGroupEntries(const IQZDataPtr& groups);
// Appends those entries to a combo (the value as the item's data).
void BuildGroupCombo(QComboBox* combo, const IQZDataPtr& groups);
// Outside 1..30 "(No group)"; else the name of the first group record with that index; empty when none.
std::string LPRListGroupName(const IQZDataPtr& groups, int32_t groupIndex);

// ---- The file format ----

enum TQZLPRFileCodePage : int32_t { lfcUTF8, lfcWindows1252 };
// The program's file code page: Windows-1252 when QZ_LPR_FILE_CODEPAGE is "1252", else UTF-8.
TQZLPRFileCodePage GetLPRFileCodePage();
// Text to file bytes; "Cannot save to file." with the plate's character for one Windows-1252 lacks.
std::string EncodeLPRFileText(const std::string& utf8, TQZLPRFileCodePage codePage);
// File bytes to text (a UTF-8 byte order mark is dropped).
std::string DecodeLPRFileText(const std::string& bytes, TQZLPRFileCodePage codePage);

// "clBlack", "clWhite", "clRed", "clGreen", "clBlue", "clYellow"; empty for lprUnknown.
std::string LPRColorIdentifier(TQZLPRColor color);
// A colour field: an identifier ("clRed", any case) or a number (decimal or "$" hexadecimal), mapped with
// GetLPRByColor; empty: lprUnknown; unreadable: lprUnknown and ok false.
TQZLPRColor ReadLPRColorField(const std::string& field, bool& ok);
// One line without its line end: plate;description;text colour;background colour; and, for a group > 0,
// index;name.
std::string FormatLPRFileLine(const TQZLPRListVSTItem& row, const std::string& groupName);
// The records of a file's text: each line trimmed (blanks and control characters at both ends) and split at
// every ";" (quoted fields may hold ";" and line breaks; "" inside stands for one quote). Lines that are
// empty after trimming give no record.
std::vector<std::vector<std::string>> ParseLPRFileText(const std::string& text);
// Some record has at least 5 fields and a non-empty fifth one.
bool LPRFileHasGroupIDs(const std::vector<std::vector<std::string>>& records);
// A row from a record's fields (group from field 5 when groupIndex is -1, else groupIndex); colour errors are
// logged.
TQZLPRListVSTItem LPRRowFromFields(const std::vector<std::string>& fields, int32_t groupIndex);

// ---- File dialogs ----

// Open (save false) or save dialog: false for Cancel.
using TQZLPRFileDialogProc = std::function<bool(QWidget* owner, bool save, const std::string& title,
                                                const std::string& filter, std::string& fileName)>;

// ---- The import dialog ----

class TQZLPRListEditorImportDialog : public QDialog {
    Q_OBJECT
  public:
    TQZLPRListEditorImportDialog(const std::vector<TQZLPRGroupEntry>& groupItems, bool fileHasGroupIDs,
                                 QWidget* owner = nullptr);
    void done(int result) override;

    QRadioButton* FileGroupsRadio = nullptr;
    QRadioButton* ChosenGroupRadio = nullptr;
    QComboBox* GroupCombo = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};
// Runs the import dialog modally in place of its exec (tests press its buttons there); empty: exec.
using TQZLPRImportDialogRunProc = std::function<int(TQZLPRListEditorImportDialog&)>;
// groupItems: the group filter's entries ("(All groups)" first, which the dialog leaves out). GroupIndex -1:
// from the file; else the chosen group.
bool ExecuteLPRListEditorImportDialog(const std::vector<TQZLPRGroupEntry>& groupItems, bool fileHasGroupIDs,
                                      int32_t& groupIndex, const TQZLPRImportDialogRunProc& run = {});

// ---- The group cell editor ----

class TGroupEditLink : public TQZCellEditLink {
    Q_OBJECT
  public:
    using TGroupEvent = std::function<void(TQZVirtualStringTree*, PVirtualNode, int32_t group)>;
    TGroupEditLink(std::vector<TQZLPRGroupEntry> entries, int32_t group, TGroupEvent onChange,
                   QObject* owner = nullptr);
    QComboBox* Combo() const;

  protected:
    QWidget* CreateEditor(QWidget* parent) override;

  private:
    std::vector<TQZLPRGroupEntry> m_entries;
    int32_t m_group;
    TGroupEvent m_onChange;
};

// ---- The dialog ----

class TQZLPRListEditorDialog : public QDialog {
    Q_OBJECT
  public:
    TQZLPRListEditorDialog(const IQZSiteConnectionPtr& site, bool editable, QWidget* owner = nullptr);

    // Shows the dialog modally; true when the user may edit ("AllAccess/LPR/Change") and closed it with OK.
    // Load errors are shown (the dialog does not open) and give false.
    static bool Execute(const IQZSiteConnectionPtr& site);

    void LoadList();
    // {Items: one plate record per row in list order}.
    IQZDataPtr BuildList();
    // "SetLicensePlateList"; a failure is shown and gives false.
    bool SaveList();
    void ApplyListFilter();
    void AddActionExecute();
    void DeleteActionExecute();
    void EditGroupsActionExecute();
    void MoveToGroup(int32_t group, const std::string& entryText);
    void RebuildMoveToGroupMenu();
    // All rows, or the visible ones.
    void ExportRows(bool filtered);
    void ImportActionExecute();
    // The lines the export writes (without line ends) for all or the visible rows.
    std::vector<std::string> ExportLines(bool filtered);
    bool EditCell(PVirtualNode node, int column);
    TQZLPRListVSTItem* Row(PVirtualNode node);
    PVirtualNode AddRow(const TQZLPRListVSTItem& row, bool enabled);
    std::vector<TQZLPRGroupEntry> GroupFilterEntries() const;
    void ResortAndShow(PVirtualNode node);

    TQZVirtualStringTree* LPVST = nullptr;
    QToolBar* ToolBar = nullptr;
    QToolBar* FilterBar = nullptr;
    QLineEdit* PlateFilterEdit = nullptr;
    QLineEdit* DescriptionFilterEdit = nullptr;
    QComboBox* GroupFilterComboBox = nullptr;
    QAction* ShowPlateColorsAction = nullptr;
    QAction *AddAction = nullptr, *DeleteAction = nullptr, *EditGroupsAction = nullptr;
    QAction *ExportAllAction = nullptr, *ExportFilteredAction = nullptr, *ImportAction = nullptr;
    QMenu* MoveToGroupMenu = nullptr;
    QLabel* FooterLabel = nullptr;
    QPushButton *OKButton = nullptr, *CancelButton = nullptr, *ApplyButton = nullptr;
    QPointer<TQZCellEditLink> CellEdit;
    IQZSiteConnectionPtr Site;
    IQZDataPtr Groups;
    bool Editable = false;
    // The export's and the import's file dialog (empty: the standard ones; tests set their own).
    TQZLPRFileDialogProc FileDialog;
    // How the import dialog runs (empty: exec).
    TQZLPRImportDialogRunProc ImportRun;
    // The code page of the files exported and imported.
    TQZLPRFileCodePage FileCodePage = GetLPRFileCodePage();

    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AfterTextEdit(PVirtualNode node, int column, bool openDescription);

    PVirtualNode m_focusedAtPress = nullptr;
};

// Files the group and list editors as the cameras' plate dialogs; the returned procedure puts the entries
// they replaced back.
TQZUndoProc RegisterLPREditorDialogs();
