/*
 * Keeps the texts that the catalogue library registers and answers lookups by message code or
 * right path. InitMessages creates the tables, hands the library the DoRegister callbacks and runs
 * its registration functions, which call back into this code to fill the tables. Readers take a
 * copy of the table references through Tables() and treat a missing table as an empty registry,
 * whereas the registration callbacks throw. FinalizeMessages detaches the tables and empties them.
 * The catalogue's other exports are reached by name through the same library handle.
 */
#include "foundation/QZMessagesHandler.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "foundation/QZDebugLog.h"
#include "foundation/QZList.h"

namespace {

// A right is spread over two tables under the same path, one for its name and one for its
// description; DoRegisterRight keeps them in step.
struct TMessageTables {
    std::shared_ptr<IQZIntegerStringList> Messages;
    std::shared_ptr<IQZStringStringList> RightNames;
    std::shared_ptr<IQZStringStringList> RightDescriptions;
};

// The table references change only at start-up and at the end; readers copy them under this lock and
// then work on the copy, so a table in use is never freed under a reader. Both are never destroyed: an
// exit() from anywhere runs the statics' destructors while reader threads may still look a text up.
std::mutex& TablesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

TMessageTables& SharedTables() {
    static auto* tables = new TMessageTables;
    return *tables;
}

TMessageTables Tables() {
    std::lock_guard guard(TablesLock());
    return SharedTables();
}

// The catalogue stays loaded for the whole run: its exported texts are loaded by name at any time.
void* CatalogueHandle() {
    // The load is tried once, at first use, and its result is kept even when it is null, so a
    // library that turns up later is not noticed.
    static void* handle = [] {
        std::error_code ec;
        // The link names the running program, which makes the search independent of the working
        // directory.
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        void* h = nullptr;
        if (!ec) h = dlopen((program.parent_path() / "libQZResources.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) h = dlopen("libQZResources.so", RTLD_NOW | RTLD_LOCAL);
        return h;
    }();
    return handle;
}

// F must match the export's real signature; dlsym gives a bare address and nothing here can check
// the cast.
template <class F> F CatalogueExport(const char* name) {
    void* handle = CatalogueHandle();
    if (!handle)
        throw EQZMessages(Format("Cannot load the catalogue library libQZResources.so: %s", {dlerror()}));
    auto* proc = reinterpret_cast<F>(dlsym(handle, name));
    if (!proc) throw EQZMessages(Format("The catalogue library does not export %s.", {name}));
    return proc;
}

// The cast keeps the bit pattern of a negative code for the hex output. Code 0x00010002 gives
// "[Unknown message (00010002)]".
std::string UnknownMessage(int32_t code) {
    return Format("[Unknown message (%.8x)]", {uint32_t(code)});
}

} // namespace

void InitMessages() {
    {
        std::lock_guard guard(TablesLock());
        TMessageTables& shared = SharedTables();
        // Existing tables are kept with their content, so a code that is registered again meets
        // the duplicate check in DoRegisterMessage.
        if (!shared.Messages) shared.Messages = std::make_shared<TQZIntegerStringList>();
        if (!shared.RightNames) shared.RightNames = std::make_shared<TQZStringStringList>();
        if (!shared.RightDescriptions) shared.RightDescriptions = std::make_shared<TQZStringStringList>();
    }
    // The tables lock must be free by now, because the callbacks take it again through Tables().
    // All four exports are looked up before the first is called, so a missing one throws while the
    // registry is still unfilled.
    auto setMessageRegister = CatalogueExport<TQZSetMessageRegisterProc>("SetMessageRegister");
    auto registerAllMessages = CatalogueExport<TQZRegisterAllProc>("RegisterAllMessages");
    auto registerAllRights = CatalogueExport<TQZRegisterAllProc>("RegisterAllRights");
    auto registerAllEventLogMessages = CatalogueExport<TQZRegisterAllProc>("RegisterAllEventLogMessages");
    setMessageRegister(&DoRegisterMessage, &DoRegisterRight, &DoRegisterEventLog);
    registerAllMessages();
    registerAllRights();
    registerAllEventLogMessages();
}

void DoneMessages() {}

void FinalizeMessages() {
    TMessageTables tables;
    {
        std::lock_guard guard(TablesLock());
        // The swap leaves null references behind, so new readers find no registry. Clearing
        // happens outside the lock and also empties a table that a reader still holds a reference
        // to.
        std::swap(tables, SharedTables());
    }
    // Emptied while whole: a key/value list destroyed with entries runs its leaving notification from a
    // base destructor, after its own part is gone.
    if (tables.Messages) tables.Messages->Clear();
    if (tables.RightNames) tables.RightNames->Clear();
    if (tables.RightDescriptions) tables.RightDescriptions->Clear();
}

void DoRegisterMessage(int32_t code, const char* text) {
    // A null text is stored as an empty one, because building a std::string from a null pointer is
    // undefined.
    const std::string value = text ? text : "";
    auto messages = Tables().Messages;
    if (!messages) throw EQZMessages("Messages not initialized.");
    // Held over check and insertion, so that two threads registering the same code cannot both
    // pass the check.
    TQZListLocker locker(*messages);
    if (messages->IndexOfKey(code) >= 0)
        throw EQZMessages(Format("Message code already exists (%d: %s).", {code, value}));
    messages->Add(code, value);
}

void DoRegisterRight(const char* path, const char* name, const char* description) {
    const std::string key = path ? path : "", nameText = name ? name : "",
                      descriptionText = description ? description : "";
    const TMessageTables tables = Tables();
    if (!tables.RightNames) throw EQZMessages("RightNames not initialized.");
    if (!tables.RightDescriptions) throw EQZMessages("RightDescriptions not initialized.");
    // Both tables are checked before either is changed, so a refused right leaves no name without
    // its description.
    if (tables.RightNames->IndexOfKey(key) >= 0)
        throw EQZMessages("RightName already registered: " + nameText);
    if (tables.RightDescriptions->IndexOfKey(key) >= 0)
        throw EQZMessages("RightDescription already registered: " + descriptionText);
    tables.RightNames->Add(key, nameText);
    tables.RightDescriptions->Add(key, descriptionText);
}

// Event-log texts share the code space of the messages: a code used for both is refused as a
// duplicate.
void DoRegisterEventLog(int32_t code, const char* text, TQZEventLogMessageType) {
    DoRegisterMessage(code, text);
}

bool GetMessage(int32_t code, std::string& text) {
    text.clear();
    try {
        auto messages = Tables().Messages;
        if (!messages) return false;
        // The index is valid only while the table stays unchanged, so the lock spans the lookup
        // and the read.
        TQZListLocker locker(*messages);
        const int32_t index = messages->IndexOfKey(code);
        if (index < 0) return false;
        text = messages->GetValue(index);
        return true;
    } catch (const std::exception& e) {
        // A failure is logged and reported as "not registered", which lets GetMessage(code) still
        // answer with the unknown-message text.
        DebugPrintExceptionFmt("Error in GetMessage(%d): ", {code}, e);
        return false;
    }
}

std::string GetMessage(int32_t code) {
    std::string text;
    // The result decides, not the text: a code registered with an empty text yields that empty
    // text.
    return GetMessage(code, text) ? text : UnknownMessage(code);
}

std::string GetFormattedMessage(int32_t code, std::span<const TQZFormatArg> args) {
    const std::string text = GetMessage(code);
    try {
        return Format(text, args.data(), args.size());
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt("Error in GetFormattedMessage[%d](%s): ", {code, text}, e);
        return text;
    }
}

std::string GetFormattedMessage(int32_t code, TQZFormatArgs args) {
    // The explicit span selects the overload above; passing args on as it is would call this same
    // function without end.
    return GetFormattedMessage(code, std::span<const TQZFormatArg>(args.begin(), args.size()));
}

bool IsMessageCodeValid(int32_t code) {
    auto messages = Tables().Messages;
    return messages && messages->IndexOfKey(code) >= 0;
}

bool SetMessage(int32_t code, const std::string& text) {
    try {
        auto messages = Tables().Messages;
        if (!messages) return false;
        // Lookup and replacement under one hold of the table's lock, so that the index still names the code.
        TQZListLocker locker(*messages);
        const int32_t index = messages->IndexOfKey(code);
        if (index < 0) return false;
        messages->SetValue(index, text);
        return true;
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt("Error in SetMessage(%d): ", {code}, e);
        return false;
    }
}

bool GetRightNameAndDescription(const std::string& path, std::string& name, std::string& description) {
    name.clear();
    description.clear();
    const TMessageTables tables = Tables();
    if (!tables.RightNames) return false;
    name = tables.RightNames->GetValueByKey(path);
    if (tables.RightDescriptions) description = tables.RightDescriptions->GetValueByKey(path);
    // A right registered with an empty name counts as not found, although its description may have
    // been filled in.
    return !name.empty();
}

int32_t GetMessageCount() {
    auto messages = Tables().Messages;
    return messages ? messages->GetCount() : 0;
}

int32_t GetRightCount() {
    auto names = Tables().RightNames;
    // Counting the names is enough, since each registered right adds one entry to both tables.
    return names ? names->GetCount() : 0;
}

std::string LoadCatalogueText(const char* exportName) {
    void* handle = CatalogueHandle();
    if (!handle) return {};
    auto load = reinterpret_cast<const char* (*)()>(dlsym(handle, exportName));
    const char* text = load ? load() : nullptr;
    // The text is copied into the returned string, so callers do not depend on the library's
    // buffer.
    return text ? text : "";
}

std::string LoadCatalogueText(const char* exportName, const char* fallback) {
    std::string text = LoadCatalogueText(exportName);
    return text.empty() ? std::string(fallback ? fallback : "") : text;
}

void* FindCatalogueExport(const char* exportName) {
    // The handle is not closed here, so the address may be kept; the caller casts it to the
    // export's real type.
    void* handle = CatalogueHandle();
    return handle ? dlsym(handle, exportName) : nullptr;
}
