#pragma once
// The control centre's "Accessories" folder and its serial-port accessory pages: the part the Multi IOs and
// Traffic Logger pages share (a page item owning the site's accessories of one kind, a page frame with the
// accessory list, the module settings, "Apply" and "Discard", and the add dialog's base), and the Multi IOs
// page with its "Add IO Device" dialog.
//
// Every edit goes at once into the edited accessory; a copy taken when it was selected tells whether it
// changed, and "Apply changes?" is asked before another row is chosen or the page is left. Server calls run
// on the UI thread under the working window (300 s each); failures are shown with ShowException and leave
// the page usable. UI thread only.
#include <QFrame>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "sitecomponents/QZClientMultiIO.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "uikit/QZDialogCommunicator.h"
#include "uikit/QZVirtualStringTree.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QToolBar;
class TQZAccessoryPageFrame;

// ---------------------------------------------------------------------------------------------------------
// The folder

// The folder's own page: only the node picture "CCIImageList".
class TQZAccessoriesFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZAccessoriesFrame(const std::string& caption, QWidget* parent = nullptr);
    TQZImageList* CCIImageList = nullptr;
};

// Shown when the user may view either page.
class TQZAccessoriesControlCenterItem : public TQZControlCenterAdvancedItem {
  public:
    using TQZControlCenterAdvancedItem::TQZControlCenterAdvancedItem;
    void GetTreePath(std::string& treePath) override { treePath = "Accessories"; }
    void GetDescription(std::string& description) override { description = "Accessories details"; }
    void GetRightIDs(TQZStringArray& rightIDs) override {
        rightIDs = {"AllAccess/MultiIO/View", "AllAccess/TrafficLogger/View"};
    }
};

// ---------------------------------------------------------------------------------------------------------
// What both accessory pages share

// The procedures of one component.
struct TQZAccessoryProcs {
    std::string Component;
    std::string Add;
    std::string Modify;
    std::string Delete;
};

// The page item: the site's accessories of its kind, in the server's order.
class TQZAccessoryControlCenterItem : public TQZControlCenterItem {
  public:
    // Over its page frame (owned).
    TQZAccessoryControlCenterItem(TQZAccessoryPageFrame* frame, TQZAccessoryProcs procs);

    std::vector<std::unique_ptr<TQZClientSerialDevice>> Modules;
    TQZClientSerialDevice* FindModule(const TGUID& moduleID);
    // Nil once the frame is gone (a host that owned it while it was shown deleted it).
    TQZAccessoryPageFrame* Frame() const { return m_frame.data(); }
    const TQZAccessoryProcs& Procs() const { return m_procs; }

    // Working window "Updating list...": fetches the list, then (only then) replaces the modules and the
    // rows. Errors are shown; a failed fetch keeps the former list.
    void RefreshModules();
    // Working window "Modify device..."; these raise. Add and delete refresh the list afterwards.
    void AddModule(const IQZDataPtr& record);
    void ModifyModule(const TGUID& moduleID);
    void DeleteModules(const std::vector<TGUID>& moduleIDs);

    void BeforeActivate() override;
    void AfterDeactivate() override;

  protected:
    virtual std::vector<IQZDataPtr> FetchModuleRecords(const IQZSiteConnectionPtr& site) = 0;
    virtual std::unique_ptr<TQZClientSerialDevice> MakeModule(const IQZDataPtr& record) = 0;
    // The display name of a module's server (raises as the site connection does).
    virtual std::string ServerNameOf(const IQZSiteConnectionPtr& site, const TGUID& serverID);
    IQZSiteConnectionPtr RequireSite();

  private:
    QPointer<TQZAccessoryPageFrame> m_frame;
    TQZAccessoryProcs m_procs;
};

// The display name of a server of the site; fallback when the name is empty or cannot be read (the failure
// is logged).
std::string AccessoryServerName(const IQZSiteConnectionPtr& site, const TGUID& serverID,
                                const std::string& fallback);

// What a column of the accessory list shows: a value every accessory has, or one of the page's own
// (ModuleText).
enum TQZAccessoryColumnValue { acvName, acvDescription, acvPort, acvServer, acvOwn };
struct TQZAccessoryColumn {
    std::string Caption;
    TQZAccessoryColumnValue Value = acvOwn;
};

// The page frame: tool bar, the accessory list with its popup menu, the editor panel (tabs and footer).
class TQZAccessoryPageFrame : public QFrame {
    Q_OBJECT
  public:
    // columns: the list's headers and what they show; rightPrefix: "AllAccess/MultiIO" and the like.
    TQZAccessoryPageFrame(const char* treeName, const std::vector<TQZAccessoryColumn>& columns,
                          std::string rightPrefix, QWidget* parent = nullptr);
    ~TQZAccessoryPageFrame() override;

    TQZAccessoryControlCenterItem* Item = nullptr;
    TQZImageList* CCIImageList = nullptr;
    QToolBar* ToolBar = nullptr;
    QAction* AddAction = nullptr;
    QAction* RemoveAction = nullptr;
    QAction* SelectAllAction = nullptr;
    QAction* DeselectAllAction = nullptr;
    QMenu* PopupMenu = nullptr;
    QSplitter* Splitter = nullptr;
    TQZVirtualStringTree* ModuleVST = nullptr;
    QWidget* EditorPanel = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* ModuleSettingsTab = nullptr;
    QFormLayout* ModuleFields = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QComboBox* ServerCombo = nullptr;
    QComboBox* COMPortCombo = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* DiscardButton = nullptr;
    // The site's servers, by server combo index.
    std::vector<TGUID> ServerIDs;
    // The add dialog (tests give descendants).
    TQZDialogFormClass AddDialogClass;

    // The module being edited (one of the item's), nil when none; the copy taken when it was selected.
    TQZClientSerialDevice* EditedModule() const { return m_edited; }
    const TQZClientSerialDevice* Backup() const { return m_backup.get(); }

    // Activation: first tab, rights, servers, editor hidden.
    void Activated(const IQZSiteConnectionPtr& site);
    void ApplyRights(const IQZSiteConnectionPtr& site);
    void FillServers(const IQZSiteConnectionPtr& site);
    // Forgets the edited module and clears the rows (the modules are about to go).
    void ForgetModules();
    void AppendRow(const TQZClientSerialDevice& module);

    // "Apply changes?" when the edited module differs from its copy; Yes applies, No discards.
    void CheckPendingChanges();
    void Apply();
    void Discard();
    void Add();
    void Remove();
    void SelectAll();
    void DeselectAll();
    void HideEditor();
    // Clears the selection and selects the module's row; false when there is none.
    bool SelectModule(const TGUID& moduleID);
    std::vector<TGUID> SelectedModuleIDs() const;
    TQZClientSerialDevice* ModuleOfNode(PVirtualNode node) const;
    PVirtualNode NodeOfModule(const TGUID& moduleID) const;
    // Shows the edited module in the editor.
    void ShowModule();

  protected:
    virtual std::unique_ptr<TQZClientSerialDevice> NewBackup() const = 0;
    // The text of a column that shows one of the page's own values.
    virtual std::string ModuleText(const TQZClientSerialDevice& module, int column) const = 0;
    virtual std::string RemoveQuestion() const = 0;
    // The record key of the accessory's ID ("MultiIOModuleID" and the like).
    virtual std::string ModuleIDKey() const = 0;
    // Runs the add dialog; false for Cancel.
    virtual bool RunAddDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& record) = 0;
    // The page's own parts of showing a module and of the Modify right.
    virtual void ShowModuleExtra() {}
    virtual void EnableModify(bool) {}
    virtual bool ReshowAfterApply() const { return true; }
    virtual void EditorHidden() {}
    bool eventFilter(QObject* watched, QEvent* event) override;

    // While the editor is filled, its change signals do not write into the module.
    bool m_showing = false;

  private:
    std::string ColumnText(const TQZClientSerialDevice& module, int column) const;
    void OnSelectionChanged();
    void OnContextMenu(const QPoint& pos);
    void ServerChanged(int index);
    void FillPorts();
    void RepaintRows();

    std::vector<TQZAccessoryColumnValue> m_columnValues;
    std::string m_rightPrefix;
    TQZClientSerialDevice* m_edited = nullptr;
    std::unique_ptr<TQZClientSerialDevice> m_backup;
    bool m_quiet = false;
};

// The add dialogs' base: port, name, description, server and device kind. The ports are those the chosen
// server reports ("GetAvailableCOMPorts" of the page's component under the working window); a refill
// selects the port that was chosen before when the new list has it.
class TQZAddAccessoryDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    TQZAddAccessoryDialog(const char* caption, const char* deviceType, std::string component,
                          QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QFormLayout* Fields = nullptr;
    QComboBox* COMPortCombo = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QComboBox* ServerCombo = nullptr;
    QComboBox* DeviceTypeCombo = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    std::vector<TGUID> ServerIDs;
    TGUID ServerID{};

    // Fills the servers and selects the first, fetching its ports (a failure raises to the caller).
    void Prepare(const IQZSiteConnectionPtr& site);
    // The ports of ServerID into the port combo.
    void LoadPorts();
    // The OK checks in order; the first failure is shown and focused.
    virtual bool Validate();
    // The new record (a new ID under idKey).
    virtual IQZDataPtr ResultRecord(const std::string& idKey) const;

  protected:
    void ServerChanged(int index);
    IQZSiteConnectionPtr m_site;
    std::string m_component;
    QString m_initialPort;
    std::string m_nameMessage = "You must specify device name before add.";
    std::string m_portMessage = "You must select a COM port before add.";
    bool m_preparing = false;
};

// Runs an add dialog of dialogClass (a TDialog) for site; on OK record is its result with the module ID under
// idKey. False (record nil) when cancelled; a class of another kind raises EConvertError.
template <typename TDialog>
bool ExecuteAddAccessoryDialog(const TQZDialogFormClass& dialogClass, const IQZSiteConnectionPtr& site,
                               IQZDataPtr& record, const std::string& idKey) {
    record = nullptr;
    std::unique_ptr<TQZDialogForm> form(dialogClass.Create());
    auto* dialog = qobject_cast<TDialog*>(form.get());
    if (!dialog) throw EConvertError("Invalid class typecast");
    dialog->Prepare(site);
    if (dialog->exec() != QDialog::Accepted) return false;
    record = dialog->ResultRecord(idKey);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Multi IOs

class TQZAddIODeviceDialog : public TQZAddAccessoryDialog {
    Q_OBJECT
  public:
    explicit TQZAddIODeviceDialog(QWidget* parent = nullptr);
};

// Runs the dialog over the site's servers; on OK the record {"MultiIOModuleID" (new), "COMPort",
// "DisplayName", "Description", "ServerID"} and true. A failing port query for the first server raises.
bool ExecuteAddIODeviceDialog(const TQZDialogFormClass& dialogClass, const IQZSiteConnectionPtr& site,
                              IQZDataPtr& record);

class TQZMultiIOMgrControlCenterFrame : public TQZAccessoryPageFrame {
    Q_OBJECT
  public:
    enum TColumn { colName, colDescription, colPort, colPortCount, colServer };
    explicit TQZMultiIOMgrControlCenterFrame(QWidget* parent = nullptr);

    QWidget* OutputsTab = nullptr;
    TQZVirtualStringTree* OutputVST = nullptr;
    QTabWidget* OutputEditor = nullptr; // one tab, captioned with the output's factory name
    QCheckBox* OutputEnabledCheck = nullptr;
    QComboBox* OutputTypeCombo = nullptr;
    QLabel* IntervalLabel = nullptr;
    QSpinBox* IntervalSpin = nullptr;
    QLineEdit* OutputDescriptionEdit = nullptr;
    QWidget* InputsTab = nullptr;
    TQZVirtualStringTree* InputVST = nullptr;

    TQZClientIODevice* EditedIODevice() const;
    // The output being edited (index into the edited module's outputs), -1 when none.
    int32_t EditedOutput() const { return m_editedOutput; }
    void SelectOutput(int32_t index);
    void HideOutputEditor();

  protected:
    std::unique_ptr<TQZClientSerialDevice> NewBackup() const override;
    std::string ModuleText(const TQZClientSerialDevice& module, int column) const override;
    std::string RemoveQuestion() const override { return "Are you sure to remove the selected device(s)?"; }
    std::string ModuleIDKey() const override { return "MultiIOModuleID"; }
    bool RunAddDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& record) override;
    void ShowModuleExtra() override;
    void EnableModify(bool allowed) override;
    void EditorHidden() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TQZClientIOOutput* Output();
    void ShowOutput();
    void OnOutputSelected();
    void UpdateOutputControls(bool typeChanged);

    int32_t m_editedOutput = -1;
};

class TQZMultiIOMgrControlCenterItem : public TQZAccessoryControlCenterItem {
  public:
    // Makes its frame.
    TQZMultiIOMgrControlCenterItem();
    TQZMultiIOMgrControlCenterFrame* PageFrame() const;

  protected:
    std::vector<IQZDataPtr> FetchModuleRecords(const IQZSiteConnectionPtr& site) override;
    std::unique_ptr<TQZClientSerialDevice> MakeModule(const IQZDataPtr& record) override;
};
using TQZMultiIOMgrControlCenterItemPtr = std::shared_ptr<TQZMultiIOMgrControlCenterItem>;

// The modules' port source of a page item: the item's site connection while the item lives, nil after.
TQZAccessorySiteSource AccessoryPortSiteSource(const std::weak_ptr<TQZAccessoryControlCenterItem>& item);
