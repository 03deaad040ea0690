#pragma once
// The communication log: every request, response and event exchanged with the servers kept as one .qzd
// file, in one folder per peer below the "CommunicationLog" folder, switched by the debug options' group
// "CommunicationLog". And the data dumps: any tree saved encrypted (.qze, CrypKey2) into this run's dump
// folder.
//
// What is written is a copy in which the value of every item whose name contains "password" (any case,
// any depth) is blanked; the message itself is not touched.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/QZData.h"
#include "foundation/QZSysLocale.h"

// Kind of a logged message; its text in the file names: "REQ", "resp", "Read".
enum TQZCommunicationKind : int { ckRequest = 0, ckResponse = 1, ckEventRead = 2 };

// How a file is opened with its associated application: nullptr is the desktop's way, AsyncExecuteApp (a
// pool thread runs "xdg-open" with the file as its one argument); a test gives a procedure of its own.
using TQZOpenFileProc = std::function<void(const std::string& fileName)>;

// Logs one message as LogDir/Source/Command_<kind>_mm-dd_hh-nn-ss.zzz[.(n)].qzd (local time), Data nil
// giving an empty file. Keeps at most "MaxFileNumber" files of this run, deleting the oldest; a
// "MaxFileNumber" below 1 keeps none, so nothing is logged. Source and Command usually come from a peer:
// each becomes one path component inside LogDir. A file saved is shown as SaveAndShowQZData does, through
// Opener. Never raises.
void LogCommunicationData(TQZCommunicationKind kind, const std::string& source, const std::string& command,
                          const IQZDataPtr& data, const TQZOpenFileProc& opener = nullptr);
// Saves the (password-blanked) tree as FileName and, when Command is the option's auto-open command of
// the kind, opens the file with its associated application (through Opener). Errors are logged.
void SaveAndShowQZData(const std::string& fileName, TQZCommunicationKind kind, const std::string& command,
                       const IQZDataPtr& data, const TQZOpenFileProc& opener = nullptr);
// Deletes "*.qz*" files of LogDir and of each folder directly below it, and each such folder that became
// empty; other files survive. Errors are logged.
void ClearCommunicationLog();
// Start-up (QZFoundationInit): lets ApplyDebugOptions clear the folder when "DeleteLogFilesOnStartup" is
// set. The debug log sits below this unit and knows it only through this hook.
void InitCommunicationLog();
// Deletes every "*.qz*" file of Folder, then Folder itself when it became empty; silent on failures.
void DeleteDirWithSubFiles(const std::string& folder);
// Shut-down: with "DeleteLogFilesOnShutdown", deletes this run's files, oldest first.
void DoneCommunicationLog();
// This run's files, oldest first.
std::vector<std::string> GetCommunicationLogFiles();
// Forgets this run's files without deleting them (tests).
void ResetCommunicationLogFiles();

// Saves Data encrypted as <this run's dump folder>/<Name>.qze and returns the file name; logs and returns
// an empty text when Data is nil or the dump fails. Never raises.
std::string QZDataDump(const IQZDataPtr& data, const std::string& name);

// {"DefaultLCID", "PriLangID", "SubLangID", "FarEast", "MiddleEast"}.
IQZDataPtr LocaleToQZData(const TQZLocale& locale);

// A deep copy of Data in which every item whose name contains "password" (any case, at any depth) is
// blanked: strings and argument arrays emptied, nested trees and raw data replaced by empty ones.
// Numbers, flags, times and GUIDs keep their values. nil gives nil.
IQZDataPtr CopyQZDataWithoutPasswords(const IQZDataPtr& data);
// A name from a peer made into one path component: separators and control characters become '_', "",
// "." and ".." become "_", "__" ... and overlong names are cut, so the result never leaves its folder.
std::string SanitizePathComponent(std::string_view name);
