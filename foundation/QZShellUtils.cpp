// Opening documents and programs, the desktop folder and desktop links.
#include "foundation/QZShellUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "foundation/QZFormat.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"

namespace {

// Guards g_spawner. An empty g_spawner means that ExecuteApp uses SpawnDetachedProcess.
std::mutex g_spawnerLock;
TQZProcessSpawner g_spawner;

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a program counts. The regular-file test is needed
    // because access grants X_OK on any directory that may be entered.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program name without "/" is looked up on PATH, as execvp will.
bool IsProgram(const std::string& file) {
    if (file.find('/') != std::string::npos) return IsExecutableFile(file);
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && IsExecutableFile(folder + "/" + file)) return true;
    return false;
}

bool IsURL(const std::string& file) {
    const size_t colon = file.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = file[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    }
    return file.compare(colon, 3, "://") == 0 || file.compare(0, colon, "mailto") == 0;
}

// Translates the errno of a failed start into the shell's result codes; an error without a
// counterpart here becomes SE_ERR_NOASSOC.
int32_t ResultOfErrno(int error) {
    switch (error) {
    case 0:
        return kExecuteSucceeded;
    case ENOENT:
        return SE_ERR_FNF;
    case ENOTDIR:
        return SE_ERR_PNF;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOMEM:
        return SE_ERR_OOM;
    default:
        return SE_ERR_NOASSOC;
    }
}

// A value may hold any text except control characters that a launcher cannot carry.
bool IsStorableValue(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Tab, line feed and carriage return pass because EscapeDesktopEntryValue has an escape
        // for each. Bytes from 0x80 up pass too, so UTF-8 text is accepted.
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return false;
    }
    return true;
}

[[noreturn]] void RaiseCannotSetProperties() {
    throw EQZShellUtils("Unable to set ShellLink properties.");
}

} // namespace

// ---------------------------------------------------------------------------------------------------

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    // Backslashes are special only directly before a quote; anywhere else they are ordinary
    // characters, so "C:\dir\file" needs no escaping. JoinCommandLine writes lines that this
    // function splits back into the same arguments.
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, inQuotes = false;
    for (size_t i = 0; i < commandLine.size();) {
        const char c = commandLine[i];
        if ((c == ' ' || c == '\t') && !inQuotes) {
            if (inArgument) args.push_back(std::move(current));
            // The string was moved from and its content is unspecified until it is cleared.
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        // Set for a quote as well as for text, so that a bare "" yields an empty argument instead
        // of vanishing.
        inArgument = true;
        if (c == '\\') {
            size_t count = 0;
            while (i < commandLine.size() && commandLine[i] == '\\')
                ++count, ++i;
            if (i < commandLine.size() && commandLine[i] == '"') {
                // Each pair before a quote gives one backslash. An odd one left over makes the
                // quote literal and consumes it; after an even count the quote stays for the next
                // pass, which toggles quoting. Three backslashes and a quote thus give one
                // backslash and a literal quote.
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            // "" inside a quoted part is a literal quote.
            if (inQuotes && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // A quote that is never closed is no error: the rest of the line, blanks included, becomes the
    // last argument.
    if (inArgument) args.push_back(std::move(current));
    return args;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        // An empty argument must be quoted or it would disappear when split. Backslashes alone
        // need no quotes, as they are literal unless a quote follows.
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        // Backslashes are held back until the next character shows whether they must be doubled.
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // Doubles the pending backslashes and adds one for the quote itself: one backslash
                // and a quote in the argument are written as three backslashes and a quote.
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

int SpawnDetachedProcess(const std::vector<std::string>& argv, const std::string& directory) {
    if (argv.empty()) return EINVAL;
    // Everything the child needs is prepared before fork: between fork and exec only async-signal-safe
    // calls run.
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which stay alive through the call; the child
    // gets its own copy of them with fork.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const char* folder = directory.empty() ? nullptr : directory.c_str();

    int pipeFds[2];
    // The pipe reports a failed start. O_CLOEXEC closes the write end when exec succeeds, so the
    // parent then reads end of file, while on failure it reads the errno written by the child.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return error;
    }
    if (child == 0) {
        // The intermediate child starts the program in a session of its own and leaves at once, so that
        // the program is nobody's zombie.
        ::close(pipeFds[0]);
        ::setsid();
        // The second fork lets the intermediate child exit at once. The program is then no longer
        // a child of this process, which never has to wait for it.
        const pid_t grandChild = ::fork();
        if (grandChild == 0) {
            int error = 0;
            // A folder that cannot be entered prevents the start; its errno goes through the pipe
            // just as that of a failed exec does.
            if (folder && ::chdir(folder) != 0) error = errno;
            if (error == 0) {
                ::execvp(args[0], args.data());
                error = errno;
            }
            [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &error, sizeof error);
            ::_exit(127);
        }
        // If the second fork fails, nobody else can report it, so the intermediate child writes
        // the errno itself.
        int error = grandChild < 0 ? errno : 0;
        if (error != 0) [[maybe_unused]]
            const ssize_t written = ::write(pipeFds[1], &error, sizeof error);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // Reaps the intermediate child, which exits right after its fork, so this wait is short
    // however long the program runs. A signal may interrupt it, hence the retry.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    // Blocks until the program is executed or has failed. The parent's own write end had to be
    // closed first, or end of file would never arrive.
    while ((got = ::read(pipeFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    // A full int is the errno of the failure; end of file (0 bytes) means that exec succeeded. The
    // result says nothing about how the program fares later.
    return got == sizeof error ? error : 0;
}

// The previous spawner is kept and put back by the destructor, so nested overrides must end in
// reverse order.
TQZScopedProcessSpawner::TQZScopedProcessSpawner(TQZProcessSpawner spawner) {
    std::lock_guard<std::mutex> guard(g_spawnerLock);
    m_previous = std::exchange(g_spawner, std::move(spawner));
}

TQZScopedProcessSpawner::~TQZScopedProcessSpawner() {
    std::lock_guard<std::mutex> guard(g_spawnerLock);
    g_spawner = std::move(m_previous);
}

int32_t ExecuteApp(const std::string& file, const std::string& verb, const std::string& parameters,
                   const std::string& directory, int32_t showCmd) {
    // Copied under the lock and called after its release, so a slow start does not block other
    // threads, and a replaced spawner stays usable until this call returns.
    TQZProcessSpawner spawner;
    {
        std::lock_guard<std::mutex> guard(g_spawnerLock);
        spawner = g_spawner ? g_spawner : TQZProcessSpawner(SpawnDetachedProcess);
    }
    std::string lowerVerb;
    for (char c : verb)
        lowerVerb += char(std::tolower(static_cast<unsigned char>(c)));
    // The verb is compared without regard to case, and an empty verb acts like "open".
    if (!lowerVerb.empty() && lowerVerb != "open" && lowerVerb != "explore") return SE_ERR_NOASSOC;
    if (file.empty()) return SE_ERR_FNF;
    std::error_code ec;
    if (!directory.empty() && !std::filesystem::is_directory(directory, ec)) return SE_ERR_PNF;

    std::vector<std::string> argv;
    // The order of the cases matters: a URL is recognised before the file system is asked, and a
    // program is run directly before the test for an existing file, which it would pass as well.
    if (IsURL(file)) {
        argv = {"xdg-open", file};
    } else if (lowerVerb != "explore" && IsProgram(file)) {
        // Parameters reach the target only here; for a URL or a document they are dropped. With
        // the verb "explore" a program is not run but handed to xdg-open like a document.
        argv = SplitCommandLine(parameters);
        argv.insert(argv.begin(), file);
    } else if (std::filesystem::exists(file, ec)) {
        argv = {"xdg-open", file};
    } else {
        return SE_ERR_FNF;
    }
    const int error = spawner(argv, directory);
    // No xdg-open: nothing is associated with documents on this desktop.
    if (error == ENOENT && argv.front() == "xdg-open") return SE_ERR_NOASSOC;
    return ResultOfErrno(error);
}

// ---------------------------------------------------------------------------------------------------

void RaiseNoDesktop() {
    throw EQZShellUtils("Unable to determine Desktop location.");
}

std::string GetDesktopDirectory() {
    const char* homeVar = std::getenv("HOME");
    const std::string home = homeVar ? homeVar : "";
    std::string desktop;
    // Reads the user's folder settings. With HOME=/home/u, the line XDG_DESKTOP_DIR="$HOME/Desk"
    // gives /home/u/Desk; if the key occurs more than once, the last line wins.
    std::ifstream dirs(GetXDGBaseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        static constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
        if (line.rfind(kKey, 0) != 0) continue;
        std::string value = line.substr(kKey.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        desktop = value;
    }
    // Falls back to the customary folder when the settings file is absent or names no desktop.
    if (desktop.empty() && !home.empty()) desktop = home + "/Desktop";
    std::error_code ec;
    // A relative path is refused, as it would depend on the current directory. The folder must
    // exist already; it is not created here.
    if (desktop.empty() || desktop.front() != '/' || !std::filesystem::is_directory(desktop, ec))
        RaiseNoDesktop();
    return desktop;
}

// ---------------------------------------------------------------------------------------------------

std::string EscapeDesktopEntryValue(std::string_view value) {
    // Makes a value fit on one line of the file; UnescapeDesktopEntryValue reverses it.
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case ' ':
            // Only a leading blank needs the escape: GetShellLink skips the blanks after "=" and
            // would lose it.
            escaped += i == 0 ? "\\s" : " ";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string UnescapeDesktopEntryValue(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            text += ' ';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case '\\':
            text += '\\';
            break;
        default:
            // An unknown escape keeps its backslash, so the text passes through unchanged.
            text += '\\';
            text += value[i];
        }
    }
    return text;
}

std::string QuoteDesktopExecArgument(std::string_view argument) {
    // A "%" would start a field code; it is doubled inside quotes, too.
    static constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`=";
    std::string quoted;
    // An empty argument is quoted too, since unquoted it would leave no trace in the line.
    const bool needsQuotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    if (needsQuotes) quoted += '"';
    for (char c : argument) {
        // Inside quotes these four characters need a backslash. This is a separate layer from
        // EscapeDesktopEntryValue, which later doubles each backslash again: a\b becomes "a\\b"
        // here and "a\\\\b" in the file.
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (needsQuotes) quoted += '"';
    return quoted;
}

// Reverses QuoteDesktopExecArgument and expects the value to have gone through
// UnescapeDesktopEntryValue first.
std::vector<std::string> SplitDesktopExec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, inQuotes = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (!inQuotes && (c == ' ' || c == '\t')) {
            if (inArgument) args.push_back(std::move(current));
            current.clear();
            inArgument = false;
            continue;
        }
        if (c == '"') {
            inQuotes = !inQuotes;
            // Even an empty pair of quotes starts an argument, so "" comes back as an empty
            // string.
            inArgument = true;
            continue;
        }
        // A backslash escapes the next character only inside quotes; outside them it is literal.
        if (inQuotes && c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
            inArgument = true;
            continue;
        }
        if (c == '%' && i + 1 < exec.size()) {
            // "%%" is a percent sign; any other field code is for the launcher to fill: dropped.
            if (exec[++i] == '%') current += '%';
            // A dropped field code does not start an argument: a lone %f adds nothing to the list,
            // while %% gives the argument "%".
            inArgument = inArgument || exec[i] == '%';
            continue;
        }
        current += c;
        inArgument = true;
    }
    if (inArgument) args.push_back(std::move(current));
    return args;
}

// The caller's link is replaced by a new object even when the file cannot be opened. Loaded is set
// here only once the [Desktop Entry] group is met, and both getters below throw without it.
void GetShellLink(const std::string& linkFileName, IShellLinkPtr& link) {
    link = std::make_shared<TQZShellLink>();
    std::ifstream file(linkFileName);
    if (!file) return;
    std::string line;
    bool inEntry = false;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header ends the entry, so an Exec line in a further group, such as
            // one for an extra action, does not overwrite the main one.
            inEntry = line == "[Desktop Entry]";
            link->Loaded = link->Loaded || inEntry;
            continue;
        }
        if (!inEntry) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t valueStart = equals + 1;
        while (valueStart < line.size() && line[valueStart] == ' ')
            ++valueStart;
        // Blanks are skipped before unescaping, so that a leading blank written as \s survives.
        const std::string value = UnescapeDesktopEntryValue(std::string_view(line).substr(valueStart));
        // Keys must match exactly, so a translated key such as Comment[de] is ignored. A repeated
        // key overwrites the earlier value.
        if (key == "Type")
            link->Type = value;
        else if (key == "Exec")
            link->Exec = SplitDesktopExec(value);
        else if (key == "Icon")
            link->IconFile = value;
        else if (key == "X-IconIndex")
            link->IconIndex = std::atoi(value.c_str());
        else if (key == "Comment")
            link->Description = value;
    }
}

std::string GetShellLinkPath(const IShellLinkPtr& link) {
    if (!link || !link->Loaded || link->Type != "Application" || link->Exec.empty())
        throw EQZShellUtils("Unable to get path from ShellLink.");
    return link->Exec.front();
}

std::string GetShellLinkArgument(const IShellLinkPtr& link) {
    // Exec must hold at least the target, otherwise begin() + 1 would lie beyond the end. A link
    // without arguments gives an empty string.
    if (!link || !link->Loaded || link->Exec.empty())
        throw EQZShellUtils("Unable to get argument from ShellLink.");
    return JoinCommandLine(std::vector<std::string>(link->Exec.begin() + 1, link->Exec.end()));
}

void SaveShellLink(const std::string& linkFileName, const std::string& target, const std::string& arguments,
                   const std::string& iconFile, int32_t iconIndex, const std::string& description) {
    // The setters: target, arguments, icon, description, in this order.
    if (target.empty() || !IsStorableValue(target) || !IsStorableValue(arguments) ||
        !IsStorableValue(iconFile) || !IsStorableValue(description))
        RaiseCannotSetProperties();
    // The target is quoted as one argument, so a path with blanks stays whole. The arguments
    // arrive as one command line and are split first, so that each is quoted by the launcher's
    // rules instead of the command line's.
    std::string exec = QuoteDesktopExecArgument(target);
    for (const std::string& arg : SplitCommandLine(arguments))
        exec += " " + QuoteDesktopExecArgument(arg);

    std::string name = std::filesystem::path(linkFileName).stem().string();
    if (name.empty()) name = std::filesystem::path(target).filename().string();
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeDesktopEntryValue(name) + "\n";
    if (!description.empty()) text += "Comment=" + EscapeDesktopEntryValue(description) + "\n";
    // Escaping comes last, over the whole quoted line, because a reader undoes it first and splits
    // afterwards.
    text += "Exec=" + EscapeDesktopEntryValue(exec) + "\n";
    if (!iconFile.empty()) text += "Icon=" + EscapeDesktopEntryValue(iconFile) + "\n";
    text += "X-IconIndex=" + std::to_string(iconIndex) + "\nTerminal=false\n";

    // Every failure to save surfaces as EQZShellUtils with the link's name, whatever the writer
    // threw.
    const auto raiseCannotSave = [&] {
        throw EQZShellUtils(Format("Cannot save ShellLink (%s).", {linkFileName}));
    };
    try {
        WriteFileReplacing(linkFileName, std::vector<uint8_t>(text.begin(), text.end()));
    } catch (const std::exception&) {
        raiseCannotSave();
    }
    std::error_code ec;
    if (!std::filesystem::exists(linkFileName, ec)) raiseCannotSave();
    // Desktops start only launchers that are marked executable.
    ::chmod(linkFileName.c_str(), 0755);
}
