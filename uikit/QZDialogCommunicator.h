#pragma once
// The dialog communicator turns a modal edit dialog into a remote form: it binds the dialog's controls to
// named items of a data tree, fills them from a "get" procedure of a site component and, when the user
// presses OK, collects them with the record's key and sends them with a "modify" procedure. A failed call
// keeps the dialog open with the user's input. It lives here (not with the control centre's pages) so that
// any page folder binds its record dialogs without knowing the system configuration.
//
// The calls wait on the UI thread through the program's server waiter (foundation/QZServerWait.h): the
// windows keep painting, the working window offers Cancel, and a cancelled call raises "User cancelled.".
// UI thread only.
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"

class IQZClientSiteComponent;
using IQZClientSiteComponentPtr = std::shared_ptr<IQZClientSiteComponent>;

// Raised for a dialog without a site component: "Site component not available in <form class>".
QZ_EXCEPTION_CLASS(EQZDialogCommunicator, QZException)

// A dialog whose closing can be refused: done() asks OnCloseQuery with the result the dialog is closing
// with (ModalResult) and closes only when the handler allows it. The dialog's own validation is the
// handler it sets in its constructor; the communicator chains its own in front.
class TQZDialogForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZDialogForm(QWidget* parent = nullptr);

    using TCloseQueryEvent = std::function<void(TQZDialogForm* sender, bool& canClose)>;
    TCloseQueryEvent OnCloseQuery;

    // The result the dialog is closing (or last closed) with: QDialog::Accepted for OK.
    int ModalResult() const { return m_modalResult; }
    bool IsModalOK() const { return m_modalResult == QDialog::Accepted; }
    void done(int result) override;

  private:
    int m_modalResult = QDialog::Rejected;
};

// A form class: makes a new form with no owner, and names its class.
struct TQZDialogFormClass {
    std::function<TQZDialogForm*()> Create;
    std::string ClassName;
};
template <class T> TQZDialogFormClass DialogFormClass(std::string className) {
    return {[] { return new T(); }, std::move(className)};
}

enum TQZDialogCommunicatorFlag : uint32_t { dcfSkipOnLoad = 1, dcfSkipOnSave = 2 };
using TQZDialogCommunicatorFlags = uint32_t;

// Value types of a spin edit binding (the data tree's Integer, Int64 and Double); 0 binds for loading only.
inline constexpr uint8_t kDCValueNone = 0, kDCValueInteger = 1, kDCValueInt64 = 2, kDCValueDouble = 3;

using TQZKeyProvider = std::function<void(TGUID& id)>;
using TQZBeforeModifyHandler = std::function<bool(const IQZDataPtr& data)>;

// {7D8189C5-AFAC-481E-9612-0D34EF6FC584}
inline constexpr TGUID IID_IQZDialogCommunicator{
    0x7D8189C5, 0xAFAC, 0x481E, {0x96, 0x12, 0x0D, 0x34, 0xEF, 0x6F, 0xC5, 0x84}};

class IQZDialogCommunicator : public virtual IQZInterface {
  public:
    virtual void SetKey(const TGUID& id, const std::string& keyName) = 0;
    virtual void SetKeyProvider(const std::string& keyName, TQZKeyProvider provider) = 0;
    // Controls: QCheckBox, QSpinBox or QDoubleSpinBox (spin edits), QLineEdit (edits), QComboBox.
    virtual void AddControl(QWidget* control, const std::string& dataName,
                            TQZDialogCommunicatorFlags flags = 0) = 0;
    virtual void AddTypedControl(QWidget* control, const std::string& dataName, uint8_t valueType,
                                 TQZDialogCommunicatorFlags flags = 0) = 0;
    virtual void AddEnumControl(QWidget* control, const std::string& dataName,
                                const TQZEnumTypeInfo& enumType, TQZDialogCommunicatorFlags flags = 0) = 0;
    // Shows the form modally with ProcName as the modify procedure; true when it ended with OK.
    virtual bool Execute(const std::string& procName) = 0;
    virtual bool ExecuteWithHandler(const std::string& procName, TQZBeforeModifyHandler handler) = 0;
    virtual IQZDataPtr Load(const std::string& procName) = 0;
    virtual IQZDataPtr LoadWithData(const std::string& procName, const IQZDataPtr& data) = 0;
    virtual IQZDataPtr Modify(const std::string& procName) = 0;
    virtual std::string GetModifyProcName() = 0;
    virtual void SetModifyProcName(const std::string& procName) = 0;
    virtual void SetOnBeforeModify(TQZBeforeModifyHandler handler) = 0;
    virtual TQZDialogForm* GetForm() = 0;
    virtual bool GetModalOK() = 0;
    virtual void GetKey(TGUID& id) = 0;
    virtual bool GetOwnsForm() = 0;
    virtual void SetOwnsForm(bool owns) = 0;
};
using IQZDialogCommunicatorPtr = std::shared_ptr<IQZDialogCommunicator>;

class TQZDialogCommunicator : public TQZInterfacedObject, public virtual IQZDialogCommunicator {
  public:
    struct TControlQZData {
        QWidget* Control = nullptr;
        std::string DataName;
        const TQZEnumTypeInfo* EnumType = nullptr;
        uint8_t ValueType = kDCValueNone;
        TQZDialogCommunicatorFlags Flags = 0;
    };

    TQZDialogCommunicator(const TQZDialogFormClass& formClass, IQZClientSiteComponentPtr siteComponent);
    // Gives the form back its own close-query handler and, when owned, frees it.
    ~TQZDialogCommunicator() override;

    void GetDebugInfo(IQZDataPtr& data) override;
    void SetKey(const TGUID& id, const std::string& keyName) override;
    void SetKeyProvider(const std::string& keyName, TQZKeyProvider provider) override;
    void AddControl(QWidget* control, const std::string& dataName,
                    TQZDialogCommunicatorFlags flags = 0) override;
    void AddTypedControl(QWidget* control, const std::string& dataName, uint8_t valueType,
                         TQZDialogCommunicatorFlags flags = 0) override;
    void AddEnumControl(QWidget* control, const std::string& dataName, const TQZEnumTypeInfo& enumType,
                        TQZDialogCommunicatorFlags flags = 0) override;
    bool Execute(const std::string& procName) override;
    bool ExecuteWithHandler(const std::string& procName, TQZBeforeModifyHandler handler) override;
    IQZDataPtr Load(const std::string& procName) override;
    IQZDataPtr LoadWithData(const std::string& procName, const IQZDataPtr& data) override;
    IQZDataPtr Modify(const std::string& procName) override;
    std::string GetModifyProcName() override { return m_modifyProcName; }
    void SetModifyProcName(const std::string& procName) override { m_modifyProcName = procName; }
    void SetOnBeforeModify(TQZBeforeModifyHandler handler) override { m_onBeforeModify = std::move(handler); }
    TQZDialogForm* GetForm() override { return m_form; }
    bool GetModalOK() override { return m_modalOK; }
    void GetKey(TGUID& id) override;
    bool GetOwnsForm() override { return m_ownsForm; }
    void SetOwnsForm(bool owns) override { m_ownsForm = owns; }

    const std::vector<TControlQZData>& Bindings() const { return m_bindings; }

  private:
    void FormCloseQuery(TQZDialogForm* sender, bool& canClose);
    IQZDataPtr CallProc(const std::string& procName, const IQZDataPtr& data);
    void CheckSiteComponent();
    void WriteKey(const IQZDataPtr& data);
    void LoadControl(const TControlQZData& binding, const IQZDataPtr& result);
    void SaveControl(const TControlQZData& binding, const IQZDataPtr& data);

    QPointer<TQZDialogForm> m_form;
    std::string m_formClassName;
    bool m_ownsForm = true;
    bool m_modalOK = false;
    TQZDialogForm::TCloseQueryEvent m_formCloseQuery;
    TQZBeforeModifyHandler m_onBeforeModify;
    TQZKeyProvider m_keyProvider;
    IQZClientSiteComponentPtr m_siteComponent;
    std::string m_modifyProcName;
    bool m_hasKey = false;
    TGUID m_keyID;
    std::string m_keyName;
    std::vector<TControlQZData> m_bindings;
};

// Makes the communicator over a new form of FormClass, bound to Source's server component (nil: none).
IQZDialogCommunicatorPtr CreateQZDialogCommunicator(const TQZDialogFormClass& formClass,
                                                    const IQZClientSiteComponentPtr& source);
