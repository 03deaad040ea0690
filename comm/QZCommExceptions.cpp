/*
 * Builds the communication layer's coded exceptions and converts exceptions to and from the
 * records sent between peers. The raising helpers pair each class with its message code and pass
 * the message's arguments separately from the text. On the failing side CreateQZDataFromException
 * picks the record's fields by the exception's dynamic type; on the requesting side
 * CreateExceptionFromQZData reads them back into one of two remote exception classes, depending on
 * whether a message code is there.
 */
#include "comm/QZCommExceptions.h"

// The reason goes in twice: as the third message argument, so it can appear in the formatted text,
// and into m_reason, so Reason() returns it without parsing the message.
EQZCommConnectFailedWithReason::EQZCommConnectFailedWithReason(const std::string& host, int32_t port,
                                                               const std::string& reason)
    : EQZCommConnectFailed(kQZCommConnectFailedWithReason, {host, int(port), reason}), m_reason(reason) {}

void RaiseQZCommTimeout() {
    throw EQZCommTimeout(kQZCommTimeout);
}

void RaiseQZCommNotConnected() {
    throw EQZCommNotConnected(kQZCommNotConnected);
}

void RaiseQZCommAlreadyConnected() {
    throw EQZCommAlreadyConnected(kQZCommAlreadyConnected);
}

void RaiseQZCommConnectFailed(const TQZNetworkAddress& address) {
    RaiseQZCommConnectFailed(address.IP, address.TCPPort);
}

void RaiseQZCommConnectFailed(const std::string& host, int32_t port) {
    throw EQZCommConnectFailed(kQZCommConnectFailed, {host, int(port)});
}

void RaiseQZCommConnectFailedWithReason(const TQZNetworkAddress& address, const std::string& reason) {
    throw EQZCommConnectFailedWithReason(address.IP, address.TCPPort, reason);
}

void RaiseQZCommLoginFailed(const std::string& loginName) {
    throw EQZCommLoginFailed(kQZCommLoginFailed, {loginName});
}

void RaiseQZCommInvalidRemoteHost(const std::string& host, int32_t port, const TGUID& received,
                                  const TGUID& expected) {
    throw EQZCommInvalidRemoteHost(kQZCommInvalidRemoteHost,
                                   {host, int(port), GUIDToName(received), GUIDToName(expected)});
}

void RaiseQZCommReturnWithoutAnswer(const std::string& command) {
    throw EQZCommReturnWithoutAnswer(kQZCommReturnWithoutAnswer, {command});
}

// The first cast that matches decides which items are written, so the order of the tests matters.
// A timeout, for example, takes the QZException branch and is recorded with code 0xF0001; the
// other side rebuilds it as an EQZRemoteQZException with that code, not as an EQZCommTimeout.
IQZDataPtr CreateQZDataFromException(const std::exception& e) {
    IQZDataPtr record = CreateQZData();
    if (const auto* remoteQZ = dynamic_cast<const EQZRemoteQZException*>(&e)) {
        // Passed on from another peer: the class it had there, not ours, and its text as it came (formatted
        // again with the arguments where it arrives).
        record->SetString("ExceptionClass", remoteQZ->RemoteClassName());
        record->SetString("ErrorMessage", remoteQZ->RemoteText());
        record->SetInteger("MessageCode", remoteQZ->MessageCode());
        record->SetVarArrayValue("MessageArgs", remoteQZ->MessageArgs());
    } else if (const auto* coded = dynamic_cast<const QZException*>(&e)) {
        record->SetString("ExceptionClass", coded->ClassName());
        record->SetString("ErrorMessage", coded->Message());
        record->SetInteger("MessageCode", coded->MessageCode());
        record->SetVarArrayValue("MessageArgs", coded->MessageArgs());
    } else if (const auto* remote = dynamic_cast<const EQZRemoteException*>(&e)) {
        // No MessageCode is written here or in the last branch, and that absence makes the
        // receiver build a plain EQZRemoteException.
        record->SetString("ExceptionClass", remote->RemoteClassName());
        record->SetString("ErrorMessage", remote->RemoteMessage());
    } else {
        record->SetString("ExceptionClass", ExceptionClassName(e));
        record->SetString("ErrorMessage", e.what());
    }
    return record;
}

// Rethrows to recover the dynamic type, then uses the overload above. The pointer must not be
// null, because std::rethrow_exception requires an exception to throw.
IQZDataPtr CreateQZDataFromException(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return CreateQZDataFromException(ex);
    } catch (...) {
        return CreateQZDataFromException(Exception("Unknown exception"));
    }
}

std::exception_ptr CreateExceptionFromQZData(const IQZDataPtr& record) {
    try {
        const std::string className = record->GetString("ExceptionClass", "");
        const std::string message = record->GetString("ErrorMessage", "");
        // The test is for the item's presence, not its value, so a code of 0 still counts as a
        // coded exception.
        if (!record->Exists("MessageCode"))
            return std::make_exception_ptr(EQZRemoteException(className, message));
        const TVarRecDynArray args = record->GetVarArray("MessageArgs");
        const int32_t code = record->GetAsInteger("MessageCode");
        return std::make_exception_ptr(EQZRemoteQZException(className, message, code, args));
    } catch (...) {
        return std::current_exception();
    }
}
