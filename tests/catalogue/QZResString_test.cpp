// Texts go through gettext at the moment they are loaded: a translation installed after the library was
// loaded applies to the next registration and the next text loaded by name.
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "CatalogueLibrary.h"

namespace QZResString_test {
namespace {

// A GNU message catalogue (.mo) holding the given translations; entries sorted by original text as the
// format requires, no hash table.
std::string MoFile(std::map<std::string, std::string> entries) {
    entries[""] = "Content-Type: text/plain; charset=UTF-8\n";
    const uint32_t count = entries.size(), originals = 28, translations = originals + 8 * count;
    std::string head, strings;
    auto put = [&head](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            head += char(v >> (8 * i));
    };
    for (uint32_t v : {0x950412DEu, 0u, count, originals, translations, 0u, translations + 8 * count})
        put(v);
    const uint32_t stringsAt = translations + 8 * count;
    std::string origTable, transTable;
    auto add = [&](std::string& table, const std::string& text) {
        for (uint32_t v : {uint32_t(text.size()), uint32_t(stringsAt + strings.size())})
            for (int i = 0; i < 4; ++i)
                table += char(v >> (8 * i));
        strings += text + '\0';
    };
    for (const auto& [original, translation] : entries)
        add(origTable, original);
    for (const auto& [original, translation] : entries)
        add(transTable, translation);
    return head + origTable + transTable + strings;
}

class TranslationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        lib = new CatalogueLibrary();
        std::string pattern = ::testing::TempDir() + "qzres-XXXXXX";
        dir = mkdtemp(pattern.data());
        std::filesystem::create_directories(dir + "/xx/LC_MESSAGES");
        std::ofstream(dir + "/xx/LC_MESSAGES/QZResources.mo", std::ios::binary) << MoFile({
            {"Full access", "Vollzugriff"},
            {"Permission for all rights", "Berechtigung für alle Rechte"},
            {"Group %d", "Gruppe %d"},
            {"Event %d", "Ereignis %s"}, // a faulty translation: its placeholder does not take the number
            {"Any right", "Beliebiges Recht"},
            {"No color", "Keine Farbe"},
            {"Cannot delete role, it belongs to the following users:\r\n%s",
             "Rolle nicht löschbar, sie gehört diesen Benutzern:\r\n%s"},
        });
    }
    static void TearDownTestSuite() {
        delete lib;
        std::filesystem::remove_all(dir);
    }
    void SetUp() override {
        Recorder::Reset();
        lib->SetMessageRegister(Recorder::OnMessage, Recorder::OnRight, Recorder::OnEventLog);
    }
    // Back to the untranslated texts, so the next test starts in the default language whatever ran before.
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        unsetenv("LANGUAGE");
    }

    // Switches the process to the test language, the way the client's translation layer does.
    static bool UseTestLanguage() {
        if (!std::setlocale(LC_ALL, "C.UTF-8")) return false;
        setenv("LANGUAGE", "xx", 1);
        bindtextdomain("QZResources", dir.c_str());
        return true;
    }

    static CatalogueLibrary* lib;
    static std::string dir;
};
CatalogueLibrary* TranslationTest::lib = nullptr;
std::string TranslationTest::dir;

TEST_F(TranslationTest, LanguageChosenAfterLoadingApplies) {
    lib->RegisterAllMessages();
    EXPECT_EQ(Recorder::Get().MessageMap().at(0x102807), "Group 7");
    if (!UseTestLanguage()) GTEST_SKIP() << "no C.UTF-8 locale";

    Recorder::Reset();
    lib->RegisterAllMessages();
    lib->RegisterAllRights();
    const auto messages = Recorder::Get().MessageMap();
    EXPECT_EQ(messages.size(), 463u);
    EXPECT_EQ(messages.at(0x102807), "Gruppe 7");
    EXPECT_EQ(messages.at(0x60014), "Rolle nicht löschbar, sie gehört diesen Benutzern:\r\n%s");
    EXPECT_EQ(messages.at(0x64), "Starting server %s") << "untranslated texts keep their default";
    EXPECT_EQ(Recorder::Get().rights.front(),
              (std::array<std::string, 3>{"AllAccess", "Vollzugriff", "Berechtigung für alle Rechte"}))
        << "paths are never translated";
    EXPECT_EQ(lib->Text("_rsAnyRight"), "Beliebiges Recht");
    EXPECT_STREQ(lib->GetLPRColorName(lprUnknown), "Keine Farbe");
    EXPECT_STREQ(lib->GetLPRColorName(static_cast<TQZLPRColor>(9)), "Keine Farbe");
    EXPECT_STREQ(lib->GetLPRColorName(lprRed), "Red");
}

TEST_F(TranslationTest, FaultyTranslatedFormatFallsBackToTheDefault) {
    if (!UseTestLanguage()) GTEST_SKIP() << "no C.UTF-8 locale";
    lib->RegisterAllMessages();
    const auto messages = Recorder::Get().MessageMap();
    EXPECT_EQ(messages.at(0x102150), "Event 0");
    EXPECT_EQ(messages.at(0x10216F), "Event 31");
}

} // namespace

} // namespace QZResString_test
