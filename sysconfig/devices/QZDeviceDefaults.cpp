/*
 * Finds the default login name and password for a device class by layering sources. One ini file
 * supplies the base values, the program's own before the shipped one, and the configuration
 * storage then overrides them field by field. A storage failure is logged and the ini values are
 * still returned.
 */
#include "sysconfig/devices/QZDeviceDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"

namespace {

// Only the last suffix is replaced: "Client.v2.exe" gives "Client.v2.ini".
std::string ProgramIni() {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return program.dir().filePath(program.completeBaseName() + ".ini").toStdString();
}

std::string ShippedIni() {
    const QString folder = QCoreApplication::applicationDirPath();
    // The first existing file wins. From /app/build/bin the second candidate is
    // /app/data/DeviceDefaults.ini.
    for (const QString& candidate :
         {folder + "/data/DeviceDefaults.ini", folder + "/../../data/DeviceDefaults.ini"})
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate).toStdString();
    return {};
}

// True when the ini file has the section; the values found are taken.
bool ReadIni(const std::string& fileName, const std::string& deviceClass, TQZDeviceDefault& value) {
    if (fileName.empty() || !QFileInfo::exists(QString::fromStdString(fileName))) return false;
    QSettings ini(QString::fromStdString(fileName), QSettings::IniFormat);
    ini.beginGroup("DeviceDefaults");
    // A missing or empty section counts as not found, which lets the caller try the next file.
    if (ini.childKeys().isEmpty()) return false;
    const QString prefix = QString::fromStdString(deviceClass);
    value.LoginName = ini.value(prefix + ".LoginName").toString().toStdString();
    value.Password = ini.value(prefix + ".Password").toString().toStdString();
    return true;
}

} // namespace

TQZDeviceDefault GetDeviceDefault(const std::string& deviceClass) {
    return GetDeviceDefault(deviceClass, {ProgramIni(), ShippedIni(), LocalConfig});
}

TQZDeviceDefault GetDeviceDefault(const std::string& deviceClass, const TQZDeviceDefaultsSources& sources) {
    TQZDeviceDefault value;
    if (!ReadIni(sources.ProgramIni, deviceClass, value)) ReadIni(sources.ShippedIni, deviceClass, value);
    // Without a storage the ini values stand.
    if (!sources.Settings) return value;
    try {
        TQZStorageAccess section(*sources.Settings, "DeviceDefaults", TQZStorageAccess::Read);
        if (const IQZDataPtr entry = FindQZData(section.Data(), deviceClass)) {
            // The current value is the fallback, so an entry with only "Password" keeps the ini's
            // login name.
            value.LoginName = entry->GetString("LoginName", value.LoginName);
            value.Password = entry->GetString("Password", value.Password);
        }
    } catch (const std::exception& e) {
        // The message names the section only; the values stay out of the log.
        DebugPrintException("Reading the device defaults: ", e);
    }
    return value;
}
