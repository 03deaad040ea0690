/*
 * Checks starting programs, opening documents, finding the Desktop folder and writing launcher
 * files. Command lines are split into argument vectors and joined back by quoting rules alone, so
 * shell characters stay plain text on the way to the process. ExecuteApp chooses between running a
 * file and handing it to xdg-open, and a replaceable spawner lets a test see that choice without
 * starting anything. SaveShellLink and GetShellLink are tested as a pair: what one writes, the
 * other must read back.
 */
#include "foundation/QZShellUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/QZTestWait.h"

namespace QZShellUtils_test {
namespace fs = std::filesystem;

namespace {

// Returns the text of the EQZShellUtils that body raises. The marker text for no exception matches
// no expected message, so a missing error shows up in the comparison.
template <class F> std::string ShellError(F&& body) {
    try {
        body();
    } catch (const EQZShellUtils& e) {
        return e.Message();
    }
    return "<nothing raised>";
}

// A file that cannot be opened gives an empty text, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class QZShellUtils : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep the folders of parallel runs apart; anything left under
        // the same name is removed before use.
        m_dir = fs::temp_directory_path() / ("qzshell_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST(QZShellUtilsCommandLine, SplitsWithoutExpandingAnything) {
    // Blanks separate arguments unless quoted, and a quoted nothing is still one empty argument.
    // Backslashes count only before a quote: there each pair becomes one backslash, and an odd one
    // left over makes the quote literal. So a\\"b c" gives a\b c, with the quote opening a quoted
    // part, while a\\\"b gives a\"b. A doubled quote inside quotes stands for one quote.
    const struct {
        const char* line;
        std::vector<std::string> args;
    } rows[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"  ", {}},
        {R"("x y" z)", {"x y", "z"}},
        {R"("")", {""}},
        {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
        {R"(\"a\")", {R"("a")"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("say ""hi""")", {R"(say "hi")"}},
        {"$(rm -rf ~) ;|& `id` '*'", {"$(rm", "-rf", "~)", ";|&", "`id`", "'*'"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SplitCommandLine(row.line), row.args) << row.line;
}

TEST(QZShellUtilsCommandLine, JoinedArgumentsSplitBackUnchanged) {
    // Each entry needs care when quoted: an empty one would vanish, and the backslash at the end
    // of another must not swallow a closing quote.
    const std::vector<std::string> args{
        "plain", "", "two words", R"(quote"inside)", R"(trail\)", R"(back\\"slash)", "tab\there", "$HOME;ls"};
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
}

TEST_F(QZShellUtils, ExecuteAppStartsProgramsFromArgumentVectorsAndOpensTheRestWithXdgOpen) {
    const fs::path document = m_dir / "report; rm -rf ~.pdf";
    std::ofstream(document) << "x";
    std::vector<std::string> argv;
    std::string directory;
    int spawnResult = 0;
    // Stands in for the real process start while it is in scope. It records the vector and folder
    // and returns spawnResult, held by reference so that later steps can make the start fail.
    const TQZScopedProcessSpawner spawner([&](const std::vector<std::string>& a, const std::string& d) {
        argv = a;
        directory = d;
        return spawnResult;
    });

    // A program file is started directly. Its parameter text is split, but $HOME;ls reaches it as
    // one unexpanded argument.
    EXPECT_EQ(ExecuteApp("/bin/true", "open", R"(--name "Camera 1" $HOME;ls)", m_dir.string(), SW_SHOWNORMAL),
              kExecuteSucceeded);
    EXPECT_EQ(argv, (std::vector<std::string>{"/bin/true", "--name", "Camera 1", "$HOME;ls"}));
    EXPECT_EQ(directory, m_dir.string());

    // An empty verb works like "open", and parameters are dropped because a document cannot take
    // them. The file name stays one argument despite its blanks and semicolon.
    EXPECT_EQ(ExecuteApp(document.string(), "", "ignored", "", SW_SHOWNORMAL), kExecuteSucceeded);
    EXPECT_EQ(argv, (std::vector<std::string>{"xdg-open", document.string()}));

    EXPECT_EQ(ExecuteApp("https://example.org/a b?c=$(d)", "open", "", "", SW_SHOWNORMAL), kExecuteSucceeded);
    EXPECT_EQ(argv, (std::vector<std::string>{"xdg-open", "https://example.org/a b?c=$(d)"}));

    EXPECT_EQ(ExecuteApp(m_dir.string(), "explore", "", "", SW_SHOWNORMAL), kExecuteSucceeded);
    EXPECT_EQ(argv, (std::vector<std::string>{"xdg-open", m_dir.string()}));

    // Cleared so that the check after the loop can tell that no refused call reached the spawner.
    argv.clear();
    const struct {
        std::string file, verb, directory;
        int32_t result;
    } refused[] = {
        {(m_dir / "missing.pdf").string(), "open", "", SE_ERR_FNF},
        {"", "open", "", SE_ERR_FNF},
        {"/bin/true", "print", "", SE_ERR_NOASSOC},
        {"/bin/true", "open", (m_dir / "no such folder").string(), SE_ERR_PNF},
    };
    for (const auto& row : refused)
        EXPECT_EQ(ExecuteApp(row.file, row.verb, "", row.directory, SW_SHOWNORMAL), row.result) << row.file;
    EXPECT_TRUE(argv.empty()); // nothing was started

    spawnResult = ENOENT; // no xdg-open on this desktop
    // The document exists, so ENOENT here can only concern the opener; it is reported as a missing
    // association, not as a missing file.
    EXPECT_EQ(ExecuteApp(document.string(), "open", "", "", SW_SHOWNORMAL), SE_ERR_NOASSOC);
    spawnResult = EACCES;
    EXPECT_EQ(ExecuteApp("/bin/true", "open", "", "", SW_SHOWNORMAL), SE_ERR_ACCESSDENIED);
}

TEST_F(QZShellUtils, DetachedProcessRunsInItsFolderWithItsArguments) {
    // From here on real processes are started. A missing program and a missing working folder are
    // both reported to the caller as ENOENT, although the process itself is detached.
    EXPECT_EQ(SpawnDetachedProcess({"/nonexistent/program"}, ""), ENOENT);
    EXPECT_EQ(SpawnDetachedProcess({"true"}, (m_dir / "missing").string()), ENOENT);
    // The names given to touch are relative, so finding both files in m_dir proves the working
    // folder and the splitting at once.
    EXPECT_EQ(ExecuteApp("touch", "open", R"("a b" ;c)", m_dir.string(), SW_HIDE), kExecuteSucceeded);
    // The program runs detached: wait for its files (the outcome does not depend on the timing).
    qztest::WaitUntil([&] { return fs::exists(m_dir / "a b") && fs::exists(m_dir / ";c"); });
    EXPECT_TRUE(fs::exists(m_dir / "a b"));
    EXPECT_TRUE(fs::exists(m_dir / ";c"));
}

TEST_F(QZShellUtils, DesktopFolderFromUserDirsOrHome) {
    ::setenv("HOME", m_dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    // HOME is the test's own folder, which has no Desktop yet, and there is no configuration file
    // either.
    EXPECT_EQ(ShellError([] { GetDesktopDirectory(); }), "Unable to determine Desktop location.");
    fs::create_directories(m_dir / "Desktop");
    EXPECT_EQ(GetDesktopDirectory(), (m_dir / "Desktop").string());

    fs::create_directories(m_dir / "config");
    std::ofstream(m_dir / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    // The configured folder does not exist yet. The call fails rather than falling back to the
    // Desktop folder, which does exist by now.
    EXPECT_EQ(ShellError([] { GetDesktopDirectory(); }), "Unable to determine Desktop location.");
    fs::create_directories(m_dir / "Schreibtisch");
    EXPECT_EQ(GetDesktopDirectory(), (m_dir / "Schreibtisch").string());
    EXPECT_EQ(ShellError([] { RaiseNoDesktop(); }), "Unable to determine Desktop location.");
}

TEST_F(QZShellUtils, SavedLinkIsALauncherFile) {
    const fs::path link = m_dir / "Remote monitor.desktop";
    SaveShellLink(link.string(), "/opt/qz/QZClient", R"(/monitor "Wall 1")", "/opt/qz/qz.png", 2,
                  "Remote monitor");
    // The description serves as both Name and Comment, and the icon's index gets a key of its own
    // next to the icon path.
    EXPECT_EQ(ReadText(link), "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Version=1.0\n"
                              "Name=Remote monitor\n"
                              "Comment=Remote monitor\n"
                              "Exec=/opt/qz/QZClient /monitor \"Wall 1\"\n"
                              "Icon=/opt/qz/qz.png\n"
                              "X-IconIndex=2\n"
                              "Terminal=false\n");
    EXPECT_TRUE((fs::status(link).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(QZShellUtils, LinkTextsCannotAddLinesAndComeBackUnchanged) {
    // Line breaks, percent signs, quotes, backslashes and texts that look like keys or group
    // headers must all survive as plain values.
    const struct {
        std::string target, arguments, description;
    } rows[] = {
        {"/opt/qz/QZClient", "", "plain"},
        {"/opt/my programs/QZ Client", R"(/site "Main site" 100%)", "a\nExec=/bin/evil"},
        {"/opt/qz/QZClient", R"("a\"b" $HOME `id` "x\\y" %f)", "tab\tand\rreturn"},
        {"/opt/qz/QZClient", "\"line\nExec=/bin/evil\"", " leading space\\n"},
        {"/opt/qz/=odd", "[Desktop Entry]", "[Desktop Action evil]"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const fs::path file = m_dir / ("link" + std::to_string(n++) + ".desktop");
        SaveShellLink(file.string(), row.target, row.arguments, "", 0, row.description);

        // One line per key, and only the keys that were written.
        std::istringstream lines(ReadText(file));
        // Cuts each line at its first equals sign; the header has none and is kept whole. A line
        // break written out raw would show up here as an extra entry.
        std::string line;
        std::vector<std::string> keys;
        while (std::getline(lines, line))
            keys.push_back(line.substr(0, line.find('=')));
        // There is no Icon key because the icon path is empty, while X-IconIndex is written even
        // for 0.
        EXPECT_EQ(keys, (std::vector<std::string>{"[Desktop Entry]", "Type", "Version", "Name", "Comment",
                                                  "Exec", "X-IconIndex", "Terminal"}))
            << row.arguments;

        IShellLinkPtr link;
        GetShellLink(file.string(), link);
        EXPECT_EQ(GetShellLinkPath(link), row.target);
        // Arguments are stored as a split list, so their quoting may come back in another form.
        // The expected text goes through the same split and join.
        EXPECT_EQ(GetShellLinkArgument(link), JoinCommandLine(SplitCommandLine(row.arguments)));
        EXPECT_EQ(link->Description, row.description);
    }
}

TEST_F(QZShellUtils, LinkErrors) {
    const std::string missingFolder = (m_dir / "no folder" / "x.desktop").string();
    EXPECT_EQ(ShellError([&] { SaveShellLink(missingFolder, "/bin/true", "", "", 0, ""); }),
              "Cannot save ShellLink (" + missingFolder + ").");
    const std::string file = (m_dir / "x.desktop").string();
    // A control character in the arguments is refused, as is an empty target below.
    EXPECT_EQ(ShellError([&] { SaveShellLink(file, "/bin/true", "a\x01z", "", 0, ""); }),
              "Unable to set ShellLink properties.");
    EXPECT_EQ(ShellError([&] { SaveShellLink(file, "", "", "", 0, ""); }),
              "Unable to set ShellLink properties.");
    // The refused saves must not leave a file behind.
    EXPECT_FALSE(fs::exists(file));

    // A missing file loads as an empty link: the queries fail.
    IShellLinkPtr link;
    // Loading does not raise; the missing path and arguments are noticed only when they are asked
    // for.
    GetShellLink((m_dir / "missing.desktop").string(), link);
    EXPECT_EQ(ShellError([&] { GetShellLinkPath(link); }), "Unable to get path from ShellLink.");
    EXPECT_EQ(ShellError([&] { GetShellLinkArgument(link); }), "Unable to get argument from ShellLink.");

    // A web link has no file-system target.
    std::ofstream(m_dir / "web.desktop")
        << "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org/\n";
    GetShellLink((m_dir / "web.desktop").string(), link);
    EXPECT_EQ(ShellError([&] { GetShellLinkPath(link); }), "Unable to get path from ShellLink.");
}

} // namespace

} // namespace QZShellUtils_test
