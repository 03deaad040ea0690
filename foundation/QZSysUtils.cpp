// Process-wide values and the small helpers of the system utilities.
#include "foundation/QZSysUtils.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZSysLocale.h"

#if defined(__x86_64__) || defined(__i386__)
#include <utility>
#include <x86intrin.h>
#endif

namespace {

// The mutex is not recursive: code that holds it must not call the getters below, which lock it
// again.
struct ProcessValues {
    std::mutex lock;
    std::string companyName = kDefaultCompanyName;
    std::string productName = std::string(kDefaultCompanyName) + " Video System";
    TQZAppKind appKind = akClient;
    std::string programDir;
    std::string userAppDataDir;
    bool versionRegistered = false;
    std::string registeredDescription, registeredVersion;
    std::string fileDescription, fileVersion;
    std::function<void(TQZCursor)> cursorSink;
};

// The static local is built on the first call, so the values are ready even for code that runs
// during static initialisation.
ProcessValues& Values() {
    static ProcessValues values;
    return values;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

void SetCompanyName(const std::string& name) {
    // Both names change under one lock. The per-user folder is not recomputed here: SysUtilsInit
    // builds it from the company name, so the name has to be set before that call.
    ProcessValues& v = Values();
    std::lock_guard<std::mutex> guard(v.lock);
    v.companyName = name;
    v.productName = name + " Video System";
}

std::string GetXDGBaseFolder(const char* variable, const char* underHome) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset. Without HOME the result starts at the
    // root, for example "/.local/share".
    if (value && *value) return value;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/" + underHome;
}

std::string GetCompanyName() {
    std::lock_guard<std::mutex> guard(Values().lock);
    return Values().companyName;
}

std::string GetProductName() {
    std::lock_guard<std::mutex> guard(Values().lock);
    return Values().productName;
}

TQZAppKind GetAppKind() {
    return Values().appKind;
}

std::string GetProgramDir() {
    ProcessValues& v = Values();
    std::lock_guard<std::mutex> guard(v.lock);
    // Resolved on the first call and kept, so a later change of the working directory does not
    // move it. If the link cannot be read, the current directory at that moment is used.
    if (v.programDir.empty()) {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        v.programDir = (ec ? std::filesystem::current_path(ec) : exe.parent_path()).string();
        // Callers append names directly, so the slash must be there: "/opt/app/client" yields
        // "/opt/app/", and an empty path becomes "/".
        if (v.programDir.empty() || v.programDir.back() != '/') v.programDir += '/';
    }
    return v.programDir;
}

std::string ProgramOrUserFolder(const std::string& name, const std::string& programDir,
                                const std::string& userDir) {
    // Adds a slash only where one is missing: "/opt/app" and "Logs" give "/opt/app/Logs/". An
    // empty folder gives "/Logs/".
    auto join = [&](std::string folder) {
        if (folder.empty() || folder.back() != '/') folder += '/';
        folder += name;
        if (folder.back() != '/') folder += '/';
        return folder;
    };
    // The test is on the program folder itself, not on the named folder below it, which need not
    // exist and is not created here.
    if (!programDir.empty() && ::access(programDir.c_str(), W_OK) == 0) return join(programDir);
    return join(userDir);
}

std::string ProgramOrUserFolder(const std::string& name) {
    // GetUserAppDataDir is empty until SysUtilsInit has run, so call this afterwards when the
    // per-user folder may be chosen.
    return ProgramOrUserFolder(name, GetProgramDir(), GetUserAppDataDir());
}

std::string GetUserAppDataDir() {
    std::lock_guard<std::mutex> guard(Values().lock);
    return Values().userAppDataDir;
}

// Only stores the texts. GetFileDescription and GetFileVersion return them after the next
// SysUtilsInit, which copies them over.
void SetVersionInformation(const std::string& fileDescription, const std::string& fileVersion) {
    ProcessValues& v = Values();
    std::lock_guard<std::mutex> guard(v.lock);
    v.versionRegistered = true;
    v.registeredDescription = fileDescription;
    v.registeredVersion = fileVersion;
}

void ClearVersionInformation() {
    ProcessValues& v = Values();
    std::lock_guard<std::mutex> guard(v.lock);
    // The texts already copied by SysUtilsInit stay in force until it runs again.
    v.versionRegistered = false;
    v.registeredDescription.clear();
    v.registeredVersion.clear();
}

std::string GetFileDescription() {
    std::lock_guard<std::mutex> guard(Values().lock);
    return Values().fileDescription;
}

std::string GetFileVersion() {
    std::lock_guard<std::mutex> guard(Values().lock);
    return Values().fileVersion;
}

void SysUtilsInit(TQZAppKind appKind) {
    ProcessValues& v = Values();
    std::string userDir;
    {
        std::lock_guard<std::mutex> guard(v.lock);
        v.appKind = appKind;
        v.userAppDataDir = GetXDGBaseFolder("XDG_DATA_HOME", ".local/share") + "/" + v.companyName;
        // The copy lets the debug log receive the folder after the lock is released, so no foreign
        // code runs while the mutex is held.
        userDir = v.userAppDataDir;
        if (v.versionRegistered) {
            v.fileDescription = v.registeredDescription;
            v.fileVersion = v.registeredVersion;
        } else {
            // The fallback names the product, never the company's branding: dumps and servers rely on it.
            v.fileDescription =
                appKind == akServer ? "Quorvane Video System Server" : "Quorvane Video System Client";
            v.fileVersion.clear();
        }
    }
    SetDebugLogUserAppDataDir(userDir);
    GetLangID();
}

int32_t GetLangID() {
    // Texts come from the catalogue in the user's language, so the user's default language id answers.
    return GetSysLocale().DefaultLCID;
}

// ---------------------------------------------------------------------------------------------------

bool IsIntegerInIntegerArray(const std::vector<int32_t>& array, int32_t value) {
    for (int32_t item : array)
        if (item == value) return true;
    return false;
}

int64_t SumInt64(const std::vector<int64_t>& array) {
    int64_t sum = 0;
    for (int64_t item : array)
        sum += item;
    return sum;
}

void ResetIntArray(std::vector<int32_t>& array, int32_t high, int32_t value) {
    // The bound `high` is inclusive: 2 fills three elements, a negative value fills none, and 9 on
    // a four-element array stops after index 3.
    for (int32_t i = 0; i <= high && i < int32_t(array.size()); ++i)
        array[i] = value;
}

void ResetIntArrayToZero(std::vector<int32_t>& array, int32_t high) {
    ResetIntArray(array, high, 0);
}

bool SameValueINF(double a, double b, double epsilon) {
    // Infinities need their own branch: subtracting equal ones gives NaN, and NaN <= epsilon is
    // false, so they would compare as different. A NaN argument equals nothing for the same
    // reason.
    if (std::isinf(a) || std::isinf(b))
        return std::isinf(a) && std::isinf(b) && std::signbit(a) == std::signbit(b);
    return std::fabs(a - b) <= epsilon;
}

int64_t GetPerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying so that the product is computed in 64 bits; 2 s and 5 ns give
    // 2000000005.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t GetPerformanceFrequency() {
    // Must match the nanosecond unit of GetPerformanceCounter, since callers divide counter
    // differences by it to get seconds.
    return 1000000000;
}

uint64_t GetRDTSC() {
#if defined(__x86_64__) || defined(__i386__)
    // These are processor ticks, not nanoseconds, so GetPerformanceFrequency does not convert them
    // to seconds on this branch.
    return __rdtsc();
#else
    return uint64_t(GetPerformanceCounter());
#endif
}

// ---------------------------------------------------------------------------------------------------

std::vector<std::string> GetSetAsStringDynArray(const TQZEnumTypeInfo& info, uint64_t set) {
    std::vector<std::string> names;
    // The limit of 64 keeps the shift defined for larger enumerations. A set of 5 (bits 0 and 2)
    // returns the identifiers with ordinals 0 and 2.
    for (int ordinal = 0; ordinal < info.Count() && ordinal < 64; ++ordinal)
        if (set & (uint64_t(1) << ordinal)) names.emplace_back(info.Identifiers[ordinal]);
    return names;
}

// ---------------------------------------------------------------------------------------------------

bool ContainsInvalidFileNameChars(std::string_view text) {
    return text.find_first_of(kInvalidFileNameChars) != std::string_view::npos;
}

void ReplaceInvalidFileNameChars(std::string& text, std::string_view replacement) {
    // Building a new string means inserted text is not scanned again. With "_" the name "a:b"
    // becomes "a_b"; an empty replacement drops the character.
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (kInvalidFileNameChars.find(c) != std::string_view::npos)
            result += replacement;
        else
            result += c;
    }
    text = std::move(result);
}

std::string ExtractPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    // The slash itself is left out: "/a/b.txt" gives "/a", while "/a" gives an empty text, just as
    // a path without a slash does.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

void GetFirstPartOfID(std::string& id, std::string& first) {
    const size_t slash = id.find('/');
    if (slash == std::string::npos) {
        first = id;
        id.clear();
    } else {
        // The first part is copied before `id` is shortened. Repeated calls walk a path: "a/b/c"
        // gives "a" and leaves "b/c", and after the last part `id` is empty.
        first = id.substr(0, slash);
        id.erase(0, slash + 1);
    }
}

uint32_t IPToCardinal(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return INADDR_NONE;
    return address.s_addr;
}

std::string IPToString(uint32_t address) {
    // Reading the bytes in memory order reverses IPToCardinal whatever the processor's byte order.
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

bool IsValidIP(std::string_view text) {
    // Control characters count as blanks too. The cast keeps bytes above 0x7F, negative where char
    // is signed, from being trimmed.
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const size_t start = pos;
        int value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            // Checking after each digit stops "256" at once and keeps a long run of digits from
            // overflowing `value`. Leading zeros are accepted.
            if (value > 255) return false;
            ++pos;
        }
        // No digit was read, so an empty part as in "1..2.3" is refused.
        if (pos == start) return false;
    }
    // Whatever follows a fourth "." is not looked at; anything else after the fourth number is.
    return pos == text.size() || text[pos] == '.';
}

std::string GetURL(const std::string& host, const std::string& user, const std::string& password) {
    if (host.empty()) throw EQZSysUtils("Invalid IP address.");
    if (user.empty() && password.empty()) return host;
    // The colon is written even when one of the two is empty: a user alone gives "user:@host".
    return user + ":" + password + "@" + host;
}

std::string GetURLForLog(const std::string& host, const std::string& user, const std::string& password) {
    if (host.empty()) throw EQZSysUtils("Invalid IP address.");
    if (user.empty() && password.empty()) return host;
    // The mask also appears when the password is empty, so the log does not tell whether one was
    // given. The other branches must stay in step with GetURL.
    return user + ":***@" + host;
}

// ---------------------------------------------------------------------------------------------------

bool IsMainThread() {
    // Asked around every component call: two system calls each time were a measurable part of one.
    thread_local const bool isMain = ::gettid() == ::getpid();
    // Worked out once per thread: on Linux the main thread's id equals the process id.
    return isMain;
}

TQZScopedCursorSink::TQZScopedCursorSink(TQZCursorSink sink) {
    std::lock_guard<std::mutex> guard(Values().lock);
    // The old sink is kept for the destructor to put back, so nested objects must be destroyed in
    // reverse order of creation.
    m_previous = std::exchange(Values().cursorSink, std::move(sink));
}

TQZScopedCursorSink::~TQZScopedCursorSink() {
    std::lock_guard<std::mutex> guard(Values().lock);
    Values().cursorSink = std::move(m_previous);
}

void SetCursorTo(TQZCursor cursor) {
    if (!IsMainThread()) return;
    std::function<void(TQZCursor)> sink;
    {
        std::lock_guard<std::mutex> guard(Values().lock);
        // The sink is called through a copy, after the lock is released: it may then use the
        // locking getters without a deadlock, and it stays alive if another thread replaces it
        // meanwhile.
        sink = Values().cursorSink;
    }
    if (sink) sink(cursor);
}
