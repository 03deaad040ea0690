/*
 * Runs a modal edit dialog against the procedures of a site component. Load sends the key and
 * spreads the reply over the bound controls. Execute shows the form; pressing OK goes from done()
 * through the OnCloseQuery hook to FormCloseQuery, which has Modify collect the controls and send
 * them, and a throw on that path refuses the close. Bindings and key therefore have to be set
 * before Load or Execute. The hook captures the communicator's raw pointer, so the destructor has
 * to take it back.
 */
#include "uikit/QZDialogCommunicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "uikit/QZDialogs.h"

namespace {

bool IsSpinEdit(QWidget* control) {
    return qobject_cast<QSpinBox*>(control) || qobject_cast<QDoubleSpinBox*>(control);
}

double SpinValue(QWidget* control) {
    if (auto* spin = qobject_cast<QSpinBox*>(control)) return spin->value();
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) return spin->value();
    return 0;
}

// A whole-number spin edit gets the value clamped to its range and then cut, not rounded: with a
// range of 0 to 99, 150 becomes 99 and 12.7 becomes 12. NaN and infinities leave the old value,
// since converting NaN to int is undefined.
void SetSpinValue(QWidget* control, double value) {
    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        if (!std::isfinite(value)) return;
        spin->setValue(int(std::clamp(value, double(spin->minimum()), double(spin->maximum()))));
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) {
        spin->setValue(value);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

TQZDialogForm::TQZDialogForm(QWidget* parent) : QDialog(parent) {}

// The result is stored before the query because the handler reads it through IsModalOK.
// QDialog::done ends exec(), so skipping it is what keeps the dialog on screen.
void TQZDialogForm::done(int result) {
    m_modalResult = result;
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (canClose) QDialog::done(result);
}

// ---------------------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------------------

TQZDialogCommunicator::TQZDialogCommunicator(const TQZDialogFormClass& formClass,
                                             IQZClientSiteComponentPtr siteComponent)
    : m_formClassName(formClass.ClassName), m_siteComponent(std::move(siteComponent)) {
    m_form = formClass.Create ? formClass.Create() : nullptr;
    if (!m_form) throw EQZDialogCommunicator("Invalid form class " + formClass.ClassName);
    m_ownsForm = true;
    // The form's own handler is saved so that FormCloseQuery can still run it. Assigning
    // OnCloseQuery on the form after this point would drop the hook, and OK would then close
    // without sending anything.
    m_formCloseQuery = m_form->OnCloseQuery;
    m_form->OnCloseQuery = [this](TQZDialogForm* sender, bool& canClose) {
        FormCloseQuery(sender, canClose);
    };
}

TQZDialogCommunicator::~TQZDialogCommunicator() {
    if (!m_form) return;
    try {
        // A form that is not owned can outlive this object, so the hook with its captured pointer
        // has to go first.
        m_form->OnCloseQuery = m_formCloseQuery;
        if (m_ownsForm) delete m_form.data();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZDialogCommunicator::GetDebugInfo(IQZDataPtr& data) {
    TQZInterfacedObject::GetDebugInfo(data);
    if (!data) data = CreateQZData();
    data->SetString("FormClass", m_formClassName);
    data->SetString("ModifyProcName", m_modifyProcName);
    data->SetBoolean("HasKey", m_hasKey);
    data->SetString("KeyName", m_keyName);
    data->SetGUID("KeyID", m_keyID);
    data->SetBoolean("ModalOK", m_modalOK);
    data->SetInteger("Bindings", int32_t(m_bindings.size()));
}

void TQZDialogCommunicator::SetKey(const TGUID& id, const std::string& keyName) {
    m_keyID = id;
    m_keyName = keyName;
    m_hasKey = true;
}

void TQZDialogCommunicator::SetKeyProvider(const std::string& keyName, TQZKeyProvider provider) {
    m_keyName = keyName;
    m_keyProvider = std::move(provider);
    m_hasKey = true;
}

// Without a value type a spin edit is loaded but not saved, and without an enum type a combo box
// is neither loaded nor saved; check boxes and line edits work both ways.
void TQZDialogCommunicator::AddControl(QWidget* control, const std::string& dataName,
                                       TQZDialogCommunicatorFlags flags) {
    m_bindings.push_back({control, dataName, nullptr, kDCValueNone, flags});
}

void TQZDialogCommunicator::AddTypedControl(QWidget* control, const std::string& dataName, uint8_t valueType,
                                            TQZDialogCommunicatorFlags flags) {
    m_bindings.push_back({control, dataName, nullptr, valueType, flags});
}

// Only the address of enumType is kept, so it must stay alive as long as Load or Modify can be
// called; the same holds for the control.
void TQZDialogCommunicator::AddEnumControl(QWidget* control, const std::string& dataName,
                                           const TQZEnumTypeInfo& enumType,
                                           TQZDialogCommunicatorFlags flags) {
    m_bindings.push_back({control, dataName, &enumType, kDCValueNone, flags});
}

// The name is stored before exec() because FormCloseQuery sends with it while the dialog is still
// open.
bool TQZDialogCommunicator::Execute(const std::string& procName) {
    m_modifyProcName = procName;
    m_modalOK = m_form->exec() == QDialog::Accepted;
    return m_modalOK;
}

bool TQZDialogCommunicator::ExecuteWithHandler(const std::string& procName, TQZBeforeModifyHandler handler) {
    m_onBeforeModify = std::move(handler);
    return Execute(procName);
}

// The provider gets the fixed key as its starting value and may replace it. It is asked anew for
// each call, so Load and Modify can send different keys.
void TQZDialogCommunicator::GetKey(TGUID& id) {
    id = m_keyID;
    if (m_keyProvider) m_keyProvider(id);
}

void TQZDialogCommunicator::WriteKey(const IQZDataPtr& data) {
    if (!m_hasKey) return;
    TGUID id;
    GetKey(id);
    data->SetGUID(m_keyName, id);
}

void TQZDialogCommunicator::CheckSiteComponent() {
    if (!m_siteComponent) throw EQZDialogCommunicator("Site component not available in " + m_formClassName);
}

IQZDataPtr TQZDialogCommunicator::CallProc(const std::string& procName, const IQZDataPtr& data) {
    CheckSiteComponent();
    // What goes out is logged without password items (the digests of the add dialogs).
    IQZDataPtr logged = CopyQZDataWithoutPasswords(data);
    DebugPrintFmt("%s.CallProc(%s) %d items", {m_formClassName, procName, logged ? logged->GetCount() : 0});
    // The call waits on this (the UI) thread through the program's server waiter, as every page's call
    // does: the windows keep painting and the operator can cancel ("User cancelled."), which keeps the
    // dialog open with its input.
    return m_siteComponent->CallProc(procName, data, kQZComponentCallTimeout);
}

IQZDataPtr TQZDialogCommunicator::Load(const std::string& procName) {
    IQZDataPtr data = CreateQZData();
    WriteKey(data);
    return LoadWithData(procName, data);
}

// Sends the caller's tree as it is, without adding the key. A null reply leaves the controls
// alone.
IQZDataPtr TQZDialogCommunicator::LoadWithData(const std::string& procName, const IQZDataPtr& data) {
    IQZDataPtr result = CallProc(procName, data);
    if (!result) return result;
    for (const TControlQZData& binding : m_bindings)
        if (!(binding.Flags & dcfSkipOnLoad)) LoadControl(binding, result);
    return result;
}

// The type of the item in the reply picks the branch, not the type of the control. A missing item,
// or a pair that does not match, such as a boolean for a line edit, leaves the control as it was.
void TQZDialogCommunicator::LoadControl(const TControlQZData& binding, const IQZDataPtr& result) {
    if (!binding.Control || !result->Exists(binding.DataName)) return;
    QWidget* control = binding.Control;
    switch (result->GetDataTypeByName(binding.DataName)) {
    case dtBoolean:
        if (auto* box = qobject_cast<QCheckBox*>(control))
            box->setChecked(result->GetBoolean(binding.DataName, false));
        break;
    case dtInteger:
    case dtInt64:
    case dtDouble:
        if (IsSpinEdit(control)) {
            const TQZDataType type = result->GetDataTypeByName(binding.DataName);
            const double value = type == dtDouble  ? result->GetDouble(binding.DataName, 0)
                                 : type == dtInt64 ? double(result->GetInt64(binding.DataName, 0))
                                                   : double(result->GetInteger(binding.DataName, 0));
            SetSpinValue(control, value);
        }
        break;
    case dtString: {
        const std::string text = result->GetString(binding.DataName, "");
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setText(QString::fromStdString(text));
        } else if (IsSpinEdit(control)) {
            bool ok = false;
            const double value = QString::fromStdString(text).trimmed().toDouble(&ok);
            if (ok) SetSpinValue(control, value);
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            if (!binding.EnumType) break;
            const int index = GetEnumValue(*binding.EnumType, text);
            // Qt emits currentIndexChanged only on a real change. The old index tells whether that
            // has happened: loading index 0 into a combo box already at 0 needs the manual emit
            // below.
            const int before = combo->currentIndex();
            combo->setCurrentIndex(index);
            // The change handler runs also when the index stays.
            if (combo->currentIndex() == before) emit combo->currentIndexChanged(before);
        }
        break;
    }
    default:
        break;
    }
}

// The key goes in first, then the controls in the order they were added, and the handler runs
// last, so that it sees the collected tree and can still add to it.
IQZDataPtr TQZDialogCommunicator::Modify(const std::string& procName) {
    IQZDataPtr data = CreateQZData();
    WriteKey(data);
    for (const TControlQZData& binding : m_bindings)
        if (!(binding.Flags & dcfSkipOnSave)) SaveControl(binding, data);
    if (m_onBeforeModify) m_onBeforeModify(data);
    return CallProc(procName, data);
}

void TQZDialogCommunicator::SaveControl(const TControlQZData& binding, const IQZDataPtr& data) {
    QWidget* control = binding.Control;
    if (!control) return;
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        data->SetBoolean(binding.DataName, box->isChecked());
    } else if (IsSpinEdit(control)) {
        const double value = SpinValue(control);
        switch (binding.ValueType) {
        case kDCValueInteger:
            // In the default rounding mode halves go to the even number, so 2.5 is sent as 2 and
            // 3.5 as 4; a plain cast would turn 2.9 into 2.
            data->SetInteger(binding.DataName, int32_t(std::nearbyint(value)));
            break;
        case kDCValueInt64:
            data->SetInt64(binding.DataName, int64_t(std::nearbyint(value)));
            break;
        case kDCValueDouble:
            data->SetDouble(binding.DataName, value);
            break;
        default:
            break;
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        data->SetString(binding.DataName, edit->text().toStdString());
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (binding.EnumType) data->SetEnum(binding.DataName, *binding.EnumType, combo->currentIndex());
    }
}

void TQZDialogCommunicator::FormCloseQuery(TQZDialogForm* sender, bool& canClose) {
    // Cancel closes without any call and without the form's own checks.
    if (!sender->IsModalOK()) return;
    try {
        // The form's own validation goes first, so input it refuses costs no server call.
        if (m_formCloseQuery) {
            m_formCloseQuery(sender, canClose);
            if (!canClose) return;
        }
        Modify(m_modifyProcName);
    } catch (const std::exception& e) {
        // Turning the exception into a refusal also keeps it from passing through Qt's event code,
        // which does not support exceptions thrown from handlers.
        canClose = false;
        ShowException(e);
    } catch (...) {
        canClose = false;
        ShowUnknownException();
    }
}

IQZDialogCommunicatorPtr CreateQZDialogCommunicator(const TQZDialogFormClass& formClass,
                                                    const IQZClientSiteComponentPtr& source) {
    return std::make_shared<TQZDialogCommunicator>(formClass, source);
}

#include "moc_QZDialogCommunicator.cpp"
