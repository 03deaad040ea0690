#include "sysconfig/devices/QZDeviceDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <mutex>
#include <utility>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"

namespace {

std::mutex g_lock;
std::string g_programIni;
std::string g_shippedIni;

std::string ProgramIni() {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return program.dir().filePath(program.completeBaseName() + ".ini").toStdString();
}

std::string ShippedIni() {
    const QString folder = QCoreApplication::applicationDirPath();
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
    if (ini.childKeys().isEmpty()) return false;
    const QString prefix = QString::fromStdString(deviceClass);
    value.LoginName = ini.value(prefix + ".LoginName").toString().toStdString();
    value.Password = ini.value(prefix + ".Password").toString().toStdString();
    return true;
}

} // namespace

TQZScopedDeviceDefaultsIniFiles::TQZScopedDeviceDefaultsIniFiles(const std::string& programIni,
                                                                 const std::string& shippedIni) {
    std::lock_guard<std::mutex> guard(g_lock);
    m_previous = {std::exchange(g_programIni, programIni), std::exchange(g_shippedIni, shippedIni)};
}

TQZScopedDeviceDefaultsIniFiles::~TQZScopedDeviceDefaultsIniFiles() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_programIni = std::move(m_previous.first);
    g_shippedIni = std::move(m_previous.second);
}

TQZDeviceDefault GetDeviceDefault(const std::string& deviceClass) {
    std::string programIni, shippedIni;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        programIni = g_programIni;
        shippedIni = g_shippedIni;
    }
    if (programIni.empty() && shippedIni.empty()) {
        programIni = ProgramIni();
        shippedIni = ShippedIni();
    }
    TQZDeviceDefault value;
    if (!ReadIni(programIni, deviceClass, value)) ReadIni(shippedIni, deviceClass, value);
    if (!LocalConfig) return value;
    try {
        TQZStorageAccess section(*LocalConfig, "DeviceDefaults", TQZStorageAccess::Read);
        if (const IQZDataPtr entry = FindQZData(section.Data(), deviceClass)) {
            value.LoginName = entry->GetString("LoginName", value.LoginName);
            value.Password = entry->GetString("Password", value.Password);
        }
    } catch (const std::exception& e) {
        // The message names the section only; the values stay out of the log.
        DebugPrintException("Reading the device defaults: ", e);
    }
    return value;
}
