#pragma once
// Thin helpers over the desktop: open a document or start a program, find the user's desktop folder, and
// write or read desktop links. A link is a freedesktop ".desktop" launcher ([Desktop Entry], Type
// Application, Exec = the target and its arguments).
//
// Nothing here runs a shell: documents open through xdg-open and programs start from an argument vector.
// Parameters given as one text are split into arguments by the usual command-line quoting rules
// (SplitCommandLine) without any expansion.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZScopedOverride.h"

QZ_EXCEPTION_CLASS(EQZShellUtils, Exception)

// Show modes of ExecuteApp (kept for the callers; a desktop session decides itself how windows appear).
constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWMINIMIZED = 2;
constexpr int32_t SW_SHOWMAXIMIZED = 3;

// Result codes of ExecuteApp: greater than 32 on success.
constexpr int32_t kExecuteSucceeded = 42;
constexpr int32_t SE_ERR_FNF = 2;
constexpr int32_t SE_ERR_PNF = 3;
constexpr int32_t SE_ERR_ACCESSDENIED = 5;
constexpr int32_t SE_ERR_OOM = 8;
constexpr int32_t SE_ERR_NOASSOC = 31;

// Opens or runs File: with the verb "open" (or none), an executable file starts with Parameters as its
// arguments in Directory; a document, a folder or a URL opens through xdg-open. Raises nothing.
int32_t ExecuteApp(const std::string& file, const std::string& verb, const std::string& parameters,
                   const std::string& directory, int32_t showCmd);

// Starts argv[0] (searched on PATH when it holds no "/") detached, in directory when not empty; 0 or the
// error number of the failed start.
using TQZProcessSpawner =
    std::function<int(const std::vector<std::string>& argv, const std::string& directory)>;
int SpawnDetachedProcess(const std::vector<std::string>& argv, const std::string& directory);
// ExecuteApp starts programs with SpawnDetachedProcess; a test's spawner takes its place for the life of
// the object (nullptr: SpawnDetachedProcess), and the previous one comes back when it goes.
class TQZScopedProcessSpawner : TQZScopedOverride<TQZProcessSpawner> {
  public:
    explicit TQZScopedProcessSpawner(TQZProcessSpawner spawner);
    ~TQZScopedProcessSpawner();
};

// Command lines: blanks separate arguments; "..." groups; \" is a quote; backslashes are literal unless
// they precede a quote (2n backslashes + quote: n backslashes, quote toggles grouping; 2n+1: n and a
// literal quote).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// The inverse: an argument is quoted when it is empty or holds a blank or a quote.
std::string JoinCommandLine(const std::vector<std::string>& args);

// The user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop); raises "Unable to
// determine Desktop location." when there is none or it does not exist.
std::string GetDesktopDirectory();
[[noreturn]] void RaiseNoDesktop();

// A desktop link as read from or written to a launcher file.
struct TQZShellLink {
    bool Loaded = false;           // the file was read and holds a [Desktop Entry] group
    std::string Type;              // "Application" for a program; "Link" (a URL) has no file-system target
    std::vector<std::string> Exec; // the target and its arguments
    std::string IconFile;
    int32_t IconIndex = 0;
    std::string Description;
};
using IShellLinkPtr = std::shared_ptr<TQZShellLink>;

// Reads the link file; a file that cannot be read gives an empty link (errors show on the queries).
void GetShellLink(const std::string& linkFileName, IShellLinkPtr& link);
// Raise "Unable to get path from ShellLink." / "Unable to get argument from ShellLink.".
std::string GetShellLinkPath(const IShellLinkPtr& link);
std::string GetShellLinkArgument(const IShellLinkPtr& link);
// Writes a launcher that starts target with arguments. Raises "Unable to set ShellLink properties." for a
// value that a launcher cannot hold (control characters other than tab, line feed and carriage return,
// which are escaped) and "Cannot save ShellLink (%s)." when the file cannot be written.
void SaveShellLink(const std::string& linkFileName, const std::string& target, const std::string& arguments,
                   const std::string& iconFile, int32_t iconIndex, const std::string& description);

// The forms of a launcher's values: string escapes (\s \n \t \r \\) and the quoting of the Exec key.
std::string EscapeDesktopEntryValue(std::string_view value);
std::string UnescapeDesktopEntryValue(std::string_view value);
std::string QuoteDesktopExecArgument(std::string_view argument);
std::vector<std::string> SplitDesktopExec(std::string_view exec);
