// The plate list editor. Offline: the export line (with and without group, fields quoted only when they
// hold ";", a quote or a line break, "=" fields as they are), the import's records (trimmed lines, empty
// lines, ";", quoted fields, CR or LF alone, a quoted line break), colour fields, group IDs from the file
// or chosen, a round trip of awkward rows, and the Windows-1252 files. Against the test site: the list as
// loaded (sorted, enabled states, colours shown), the filters, export then import of the whole list gives
// the same rows and OK sends them all, the import dialog's rules, the export's messages, a click on the
// focused row's cell editing it (text, group), Move to Group and
// Delete, and the operator's read-only list.
#include "search/QZLPRListEditorDialog.h"

#include <optional>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "tests/search/PlateSiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZLPRListEditorDialog_test {
namespace {

// The font colour, back colour and group come before the description in a row's initialiser, while
// in a file line the description is second. The enabled state is not compared: it is the tree
// node's CheckState, not one of these fields.
bool SameRow(const TQZLPRListVSTItem& a, const TQZLPRListVSTItem& b) {
    return a.LP == b.LP && a.Description == b.Description && a.FontColor == b.FontColor &&
           a.BackColor == b.BackColor && a.GroupIndex == b.GroupIndex;
}

// Builds a whole file as text from rows. Group names follow the test site: index 2 is Blacklisted,
// any other positive index Whitelisted, and 0 has no name. The last line ends with CR LF too, so
// the parser must not make an extra record of it.
std::string Lines(const std::vector<TQZLPRListVSTItem>& rows) {
    std::string text;
    for (const TQZLPRListVSTItem& row : rows)
        text += FormatLPRFileLine(row, row.GroupIndex == 2  ? "Blacklisted"
                                       : row.GroupIndex > 0 ? "Whitelisted"
                                                            : "") +
                "\r\n";
    return text;
}

// A row in group 0 leaves the fifth field empty and writes no sixth: "ABC123;Van;;;" has five
// fields, the row in group 2 has six. A quote inside a field is doubled and the field is then
// quoted, so say "hi" becomes "say ""hi""".
TEST(LPRFileTest, ExportLines) {
    const struct {
        TQZLPRListVSTItem row;
        std::string group;
        std::string line;
    } rows[] = {
        {{"ABC123", lprWhite, lprBlue, 2, "Van"}, "Blacklisted", "ABC123;Van;clWhite;clBlue;2;Blacklisted"},
        {{"ABC123", lprUnknown, lprUnknown, 0, "Van"}, "", "ABC123;Van;;;"},
        {{"A;B", lprUnknown, lprRed, 0, "say \"hi\""}, "", "\"A;B\";\"say \"\"hi\"\"\";;clRed;"},
        {{"L1", lprUnknown, lprUnknown, 3, "two\r\nlines"}, "x;y", "L1;\"two\r\nlines\";;;3;\"x;y\""},
        {{"=1+2", lprUnknown, lprUnknown, 0, "=HYPERLINK(\"x\")"}, "", "=1+2;\"=HYPERLINK(\"\"x\"\")\";;;"},
        {{"=SUM(A1)", lprYellow, lprBlack, 0, "@cmd"}, "", "=SUM(A1);@cmd;clYellow;clBlack;"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatLPRFileLine(row.row, row.group), row.line);
}

// Only a line with nothing but blanks is skipped. A separator is enough to make a record: ";"
// gives two empty fields and "A;B;;;" gives five. A quote opens a quoted field only at the field's
// start, and inside one a separator or line break is plain text.
TEST(LPRFileTest, ImportRecords) {
    using Records = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        std::string text;
        Records records;
    } rows[] = {
        {"plate between blanks", "  XYZ9 \t\r\n", {{"XYZ9"}}},
        {"empty lines skipped", "\r\n\r\nA\r\n   \r\nB", {{"A"}, {"B"}}},
        {"a lone separator", ";", {{"", ""}}},
        {"final separator counts", "A;B;;;", {{"A", "B", "", "", ""}}},
        {"CR and LF alone", "A\rB\nC", {{"A"}, {"B"}, {"C"}}},
        {"quoted fields", "\"A;B\";\"say \"\"hi\"\"\";x", {{"A;B", "say \"hi\"", "x"}}},
        {"quoted line break",
         "L1;\"two\r\nlines\";;;3;\"x;y\"\r\nL2",
         {{"L1", "two\r\nlines", "", "", "3", "x;y"}, {"L2"}}},
        {"a quote inside a field", "ab\"c;d", {{"ab\"c", "d"}}},
        {"an unclosed quote runs to the end", "\"open;x\r\nnext", {{"open;x\r\nnext"}}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseLPRFileText(row.text), row.records) << row.name;
}

// Numbers hold red in the lowest byte, so $0000FF and decimal 255 are both red and $FF0000 is
// blue. A colour name that is known but has no plate colour, such as clGray, is still ok and reads
// as lprUnknown. A word that is no colour, or eleven hex digits, which do not fit 32 bits, is not
// ok.
TEST(LPRFileTest, ColourFieldsAndGroups) {
    const struct {
        const char* field;
        TQZLPRColor color;
        bool ok;
    } colours[] = {{"$0000FF", lprRed, true},
                   {"clGray", lprUnknown, true},
                   {"CLRED", lprRed, true},
                   {"255", lprRed, true},
                   {"$FF0000", lprBlue, true},
                   {"0x00FFFF", lprYellow, true},
                   {"", lprUnknown, true},
                   {"clWhite", lprWhite, true},
                   {"purple-ish", lprUnknown, false},
                   {"$12345678901", lprUnknown, false}};
    for (const auto& row : colours) {
        // Starts as false, so the rows that expect true also show that the call sets it.
        bool ok = false;
        EXPECT_EQ(ReadLPRColorField(row.field, ok), row.color) << row.field;
        EXPECT_EQ(ok, row.ok) << row.field;
    }
    // The second argument -1 takes the group from the fifth field; 0 or more would put the row in
    // that group whatever the file says.
    const TQZLPRListVSTItem fromFile =
        LPRRowFromFields({"ABC123", "Van", "clWhite", "clBlue", "2", "Blacklisted"}, -1);
    EXPECT_TRUE(SameRow(fromFile, {"ABC123", lprWhite, lprBlue, 2, "Van"}));
    // With four fields there is no group field, which means group 0 and is no error.
    EXPECT_EQ(LPRRowFromFields({"ABC123", "Van", "", ""}, -1).GroupIndex, 0);
    EXPECT_EQ(LPRRowFromFields({"A", "", "", "", "two"}, -1).GroupIndex, 0) << "not a number";
    EXPECT_EQ(LPRRowFromFields({"A", "", "", "", "2"}, 5).GroupIndex, 5) << "the chosen group wins";
    // A record may be as short as one field: the missing ones read as unknown colours, no group
    // and an empty description.
    EXPECT_TRUE(SameRow(LPRRowFromFields({"XYZ9"}, -1), {"XYZ9", lprUnknown, lprUnknown, 0, ""}));

    // What counts is a filled fifth field, not the number of fields. "A;B;;;;Name" has six, but
    // its fifth is empty and a name alone is no ID. One record with an ID is enough for the whole
    // file.
    EXPECT_FALSE(LPRFileHasGroupIDs(ParseLPRFileText("A;B;clRed;clBlue\r\nC;D;;;")));
    EXPECT_FALSE(LPRFileHasGroupIDs(ParseLPRFileText("A;B;;;;Name")));
    EXPECT_TRUE(LPRFileHasGroupIDs(ParseLPRFileText("A;B;;;\r\nC;D;;;2;Blacklisted")));
}

// Each row is written and read back with its group from the file. The row with nothing in it
// becomes ";;;;", which has separators and so is not skipped as an empty line. The plate "quoted"
// with its quotes is written with three quotes on either side.
TEST(LPRFileTest, AwkwardRowsSurviveTheRoundTrip) {
    const std::vector<TQZLPRListVSTItem> rows{{"ABC123", lprWhite, lprBlue, 2, "Van"},
                                              {"KX 4411", lprUnknown, lprUnknown, 1, "Delivery; weekdays"},
                                              {"VAN666", lprWhite, lprRed, 2, "Banned \"van\""},
                                              {"", lprUnknown, lprUnknown, 0, ""},
                                              {"=1+2", lprUnknown, lprYellow, 0, "=cmd|' /C calc'!A0"},
                                              {"Łódź 12", lprBlack, lprYellow, 0, "two\nlines"},
                                              {"\"quoted\"", lprGreen, lprBlack, 1, "x"}};
    const std::vector<std::vector<std::string>> records = ParseLPRFileText(Lines(rows));
    // The loop below indexes records by row, so a lost or an extra record has to stop the test
    // here.
    ASSERT_EQ(records.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(SameRow(LPRRowFromFields(records[i], -1), rows[i])) << i << " " << rows[i].LP;
}

// Characters shrink from two or three UTF-8 bytes to one: ü from C3 BC to FC, the euro sign from
// E2 82 AC to 80, the curly quotes to 93 and 94. Decoding has to bring back the same UTF-8 text.
TEST(LPRFileTest, Windows1252FilesAndTheirGaps) {
    const std::string text = "M\xC3\xBC"
                             "ller \xE2\x82\xAC;Caf\xC3\xA9 \xE2\x80\x9Cx\xE2\x80\x9D;;;\r\n";
    const std::string bytes = EncodeLPRFileText(text, lfcWindows1252);
    EXPECT_EQ(bytes, "M\xFCller \x80;Caf\xE9 \x93x\x94;;;\r\n");
    EXPECT_EQ(DecodeLPRFileText(bytes, lfcWindows1252), text);
    // The literal is split before the "d" because a hex escape takes every hex digit that follows,
    // and "d" is one.
    EXPECT_THROW(EncodeLPRFileText("\xC5\x81\xC3\xB3"
                                   "d\xC5\xBA 12;;;;",
                                   lfcWindows1252),
                 EQZLPRListEditor)
        << "Ł has no place in Windows-1252: the export fails instead of changing the plate";
    // UTF-8 is the form the text already has, so the same plate that fails above passes through
    // unchanged.
    EXPECT_EQ(EncodeLPRFileText("\xC5\x81", lfcUTF8), "\xC5\x81");
    EXPECT_EQ(DecodeLPRFileText("\xEF\xBB\xBFXYZ9", lfcUTF8), "XYZ9") << "a byte order mark is dropped";
}

// ---------------------------------------------------------------------------------------------------------
// Against the test site

class ListEditorTest : public PlateSiteTest {
  protected:
    // How the import dialog of the dialogs Open makes runs (empty: exec).
    TQZLPRImportDialogRunProc m_importRun;
    // The process ID in the folder's name keeps test programs running at the same time out of each
    // other's files.
    void SetUp() override {
        PlateSiteTest::SetUp();
        dir = std::filesystem::path(::testing::TempDir()) / ("lpr-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    // The error_code overload reports a failed removal through ec instead of throwing, so the base
    // class still gets its turn to take the site down.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        PlateSiteTest::TearDown();
    }
    // The file dialogs of the dialogs Open makes answer with this file (empty: Cancel).
    void UseFile(const std::filesystem::path& file) { m_file = file; }
    // Read when the file dialog is asked for, not when the editor is made, so UseFile works before
    // or after Open and can change between two calls.
    std::filesystem::path m_file;
    // The import dialog takes the file's groups (-1) or chooses the entry with that value.
    void ImportWith(int32_t group) {
        // Stands in for the modal run: it sets the controls, accepts and returns the result, so no
        // event loop waits for a user. The lambda copies the group but reaches the fixture through
        // "this".
        m_importRun = [this, group](TQZLPRListEditorImportDialog& dialog) {
            // Noted before a choice is made, so a test can check afterwards what the dialog
            // offered for this file.
            importFileGroupsEnabled = dialog.FileGroupsRadio->isEnabled();
            if (group >= 0) {
                dialog.ChosenGroupRadio->setChecked(true);
                // Chosen by the entry's value, since positions need not equal group indexes.
                dialog.GroupCombo->setCurrentIndex(dialog.GroupCombo->findData(group));
            } else {
                dialog.FileGroupsRadio->setChecked(true);
            }
            // accept can refuse and leave the dialog open, so the result is read from the dialog
            // and not assumed.
            dialog.accept();
            return dialog.result();
        };
    }
    // Copies the rows in tree order. The walk also visits rows that a filter hides, and the copies
    // stay valid after the list is cleared, which the round trip test relies on.
    static std::vector<TQZLPRListVSTItem> Rows(TQZLPRListEditorDialog& dialog) {
        std::vector<TQZLPRListVSTItem> rows;
        for (PVirtualNode node = dialog.LPVST->GetFirst(); node; node = dialog.LPVST->GetNext(node))
            rows.push_back(*dialog.Row(node));
        return rows;
    }
    // Makes an editor whose two modal dialogs are answered by the fixture, then loads the list
    // from the site. Connect has to come first. The hooks hold "this", so the editor must not
    // outlive the test.
    std::unique_ptr<TQZLPRListEditorDialog> Open() {
        auto dialog = std::make_unique<TQZLPRListEditorDialog>(connection, true);
        dialog->FileDialog = [this](QWidget*, bool, const std::string&, const std::string&,
                                    std::string& name) {
            // Returning false is the answer for Cancel, and the name is left as it was.
            if (m_file.empty()) return false;
            name = m_file.string();
            return true;
        };
        dialog->ImportRun = [this](TQZLPRListEditorImportDialog& import) {
            // Looked up at each import, so a test can change m_importRun between two imports of
            // the same editor.
            return m_importRun ? m_importRun(import) : import.exec();
        };
        dialog->LoadList();
        return dialog;
    }
    // Binary, so that the CR LF pairs the tests look for are compared as they were stored.
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const std::filesystem::path& file, const std::string& text) {
        // The stream is a temporary: it closes at the end of this statement, so the file is
        // complete before an import opens it.
        std::ofstream(file, std::ios::binary) << text;
    }

    std::filesystem::path dir;
    // Set by the function ImportWith installs; false until such an import has run.
    bool importFileGroupsEnabled = false;
};

TEST_F(ListEditorTest, TheLoadedListSortedWithItsStatesColoursAndFilters) {
    Connect();
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), "Edit License Plate List");
    TQZVirtualStringTree* list = dialog->LPVST;
    // An assert, because the checks below index the children directly.
    ASSERT_EQ(list->RootNode()->ChildCount(), int(TestPlateList().size()));
    std::vector<std::string> plates;
    for (PVirtualNode node = list->GetFirst(); node; node = list->GetNext(node))
        plates.push_back(dialog->Row(node)->LP);
    // Łódź comes last because Ł has a higher character code than all ASCII letters; no language's
    // alphabet is applied.
    EXPECT_EQ(plates,
              (std::vector<std::string>{"ABC123", "KX 4411", "VAN666", "VIS001", "ZZ9 PLR", "Łódź 12"}))
        << "by plate, ignoring case, in character order";
    PVirtualNode zz9 = list->RootNode()->Children[4].get();
    EXPECT_EQ(zz9->CheckState, csUncheckedNormal) << "the disabled plate";
    EXPECT_EQ(list->RootNode()->Children[0]->CheckState, csCheckedNormal);
    EXPECT_TRUE(dialog->ShowPlateColorsAction->isChecked());
    EXPECT_FALSE(list->isColumnHidden(kPlateColumnBackColor));
    // The cell shows the group's name alone, while the filter combo below puts the index before
    // it.
    EXPECT_EQ(list->Text(list->RootNode()->Children[0].get(), kPlateColumnGroup), "Whitelisted");
    EXPECT_EQ(list->Text(list->RootNode()->Children[3].get(), kPlateColumnGroup), "(No group)");
    EXPECT_EQ(list->Text(list->RootNode()->Children[1].get(), kPlateColumnFontColor), "No color");
    EXPECT_EQ(list->Text(list->RootNode()->Children[2].get(), kPlateColumnBackColor), "Red");
    // Two fixed entries, (All groups) and (No group), come before the site's two named groups. The
    // tests below rely on these positions.
    ASSERT_EQ(dialog->GroupFilterComboBox->count(), 4);
    EXPECT_EQ(dialog->GroupFilterComboBox->itemText(0), "(All groups)");
    EXPECT_EQ(dialog->GroupFilterComboBox->itemText(3), "2 - Blacklisted");
    EXPECT_FALSE(dialog->ExportFilteredAction->isEnabled());

    // A filter hides rows and keeps their nodes in the tree, so what is visible is found by
    // walking all of them and leaving out the hidden ones.
    auto visible = [&] {
        std::vector<std::string> shown;
        for (PVirtualNode node = list->GetFirst(); node; node = list->GetNext(node))
            if (!list->isRowHidden(node->Index, QModelIndex())) shown.push_back(dialog->Row(node)->LP);
        return shown;
    };
    // Part of the plate is enough and case does not matter: "a" finds ABC123 and VAN666, the only
    // two plates with that letter.
    dialog->PlateFilterEdit->setText("a");
    EXPECT_EQ(visible(), (std::vector<std::string>{"ABC123", "VAN666"}));
    EXPECT_TRUE(dialog->ExportFilteredAction->isEnabled());
    dialog->PlateFilterEdit->clear();
    dialog->DescriptionFilterEdit->setText("WEEK");
    EXPECT_EQ(visible(), (std::vector<std::string>{"KX 4411"}));
    dialog->DescriptionFilterEdit->clear();
    dialog->GroupFilterComboBox->setCurrentIndex(1); // (No group)
    EXPECT_EQ(visible(), (std::vector<std::string>{"VIS001", "Łódź 12"}));
    dialog->GroupFilterComboBox->setCurrentIndex(0);
    EXPECT_EQ(visible().size(), 6u);
    // Filtered export is offered only while a filter is set, so it goes off again once the last
    // one is back to its neutral value.
    EXPECT_FALSE(dialog->ExportFilteredAction->isEnabled());
    dialog->resize(900, 400);
    dialog->show();
    // Lets the layout and painting happen before the picture is taken.
    QCoreApplication::processEvents();
    SaveWidgetPng(dialog.get(), "lpr-list-editor");
}

TEST_F(ListEditorTest, ExportedAndImportedAgainGivesTheSameRowsAndOKSendsThemAll) {
    Connect();
    auto dialog = Open();
    const std::vector<TQZLPRListVSTItem> before = Rows(*dialog);
    const std::filesystem::path file = dir / "plates.csv";
    UseFile(file);
    // False exports the whole list; true would export only the rows the filters let through.
    dialog->ExportRows(false);
    // Exactly one box: the export asked nothing and reported no error before its success message.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "6 license plates successfully exported to file\r\n" + file.string() + ".");
    const std::string text = Read(file);
    // Found as pieces of the text, each with its line end, so a trailing extra field would fail.
    // The three lines cover colours with a group, neither of them, and a quoted description.
    EXPECT_NE(text.find("ABC123;Director;clBlack;clWhite;1;Whitelisted\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VIS001;Visitor;;;\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("KX 4411;\"Delivery; weekdays\";;;1;Whitelisted\r\n"), std::string::npos) << text;

    // The file read back by the import, groups from the file.
    dialog->LPVST->Clear();
    // The list was cleared first, so the rows compared below can only have come from the file.
    ImportWith(-1);
    dialog->ImportActionExecute();
    EXPECT_TRUE(importFileGroupsEnabled);
    EXPECT_EQ(boxes.Boxes.back().Text,
              "6 license plates successfully imported from file\r\n" + file.string() + ".");
    const std::vector<TQZLPRListVSTItem> after = Rows(*dialog);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(SameRow(after[i], before[i])) << before[i].LP;
    // ZZ9 PLR was disabled before the export. The file has no field for that state, so it comes
    // back enabled: this is the one thing the round trip does not keep.
    for (PVirtualNode node = dialog->LPVST->GetFirst(); node; node = dialog->LPVST->GetNext(node))
        EXPECT_EQ(node->CheckState, csCheckedNormal) << "imported plates are enabled";

    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const std::vector<IQZDataPtr> calls = Calls("SetLicensePlateList");
    // The list goes out whole in a single call, not one call for each plate.
    ASSERT_EQ(calls.size(), 1u);
    const IQZDataPtr items = calls[0]->GetQZData("Items");
    ASSERT_EQ(items->GetCount(), 6);
    // Items follow the list's sorted order, where VAN666 is third.
    const IQZDataPtr van = items->GetQZDataByIndex(2);
    EXPECT_EQ(van->GetString("LP", ""), "VAN666");
    EXPECT_EQ(van->GetString("Description", ""), "Banned \"van\"");
    // A colour is sent as a nested object with its lpr name, not as the cl name the file uses.
    EXPECT_EQ(van->GetQZData("BackColor")->GetString("ColorName", ""), "lprRed");
    // The default differs from the expected value, here and for Enabled, so a missing field cannot
    // pass.
    EXPECT_EQ(van->GetInteger("GroupIndex", -1), 2);
    EXPECT_TRUE(van->GetBoolean("Enabled", false));
}

TEST_F(ListEditorTest, ImportDialogRulesAndCounts) {
    Connect();
    auto dialog = Open();
    dialog->LPVST->Clear();
    const std::filesystem::path file = dir / "short.txt";
    // Three records of one, two and four fields: the empty line is skipped and ";" counts. In the
    // last, $0000FF is the font colour and reads as red, and clGray is the back colour and reads
    // as unknown.
    Write(file, "  XYZ9  \r\n\r\n;\nABC123;Van;$0000FF;clGray\r\n");
    UseFile(file);

    // At most 4 fields: the file's groups cannot be taken; the other method wants a group, also on Cancel.
    int attempts = 0;
    // Runs in place of the dialog's modal loop and tries to leave it twice without a group before
    // choosing one. It captures by reference, so it must be replaced before the test's locals are
    // gone.
    m_importRun = [&](TQZLPRListEditorImportDialog& import) {
        EXPECT_FALSE(import.FileGroupsRadio->isEnabled());
        EXPECT_TRUE(import.ChosenGroupRadio->isChecked());
        EXPECT_EQ(import.GroupCombo->count(), 3) << "(No group) and the named groups";
        EXPECT_EQ(import.GroupCombo->itemText(0), "(No group)");
        import.reject();
        import.accept();
        // One box for the reject and one for the accept: with the chosen group method checked and
        // no entry selected, both are refused.
        attempts = int(boxes.Boxes.size());
        // Rejected is also the result a new dialog starts with, so this shows only that the accept
        // did not go through.
        EXPECT_EQ(import.result(), QDialog::Rejected) << "still open";
        import.GroupCombo->setCurrentIndex(2);
        import.accept();
        return import.result();
    };
    dialog->ImportActionExecute();
    // Stops here if a box is missing, since the next lines read the first two by index.
    ASSERT_EQ(attempts, 2);
    EXPECT_EQ(boxes.Boxes[0].Text, "Select a License Plate Group from the list.");
    EXPECT_EQ(boxes.Boxes[1].Text, "Select a License Plate Group from the list.");
    EXPECT_EQ(boxes.Boxes.back().Text,
              "3 license plates successfully imported from file\r\n" + file.string() + ".");
    const std::vector<TQZLPRListVSTItem> rows = Rows(*dialog);
    ASSERT_EQ(rows.size(), 3u);
    // The third entry of the combo was group 2, and it is given to each imported row, including
    // the one with an empty plate.
    EXPECT_TRUE(SameRow(rows[0], {"XYZ9", lprUnknown, lprUnknown, 2, ""}));
    EXPECT_TRUE(SameRow(rows[1], {"", lprUnknown, lprUnknown, 2, ""})) << "';' is a plate with empty text";
    EXPECT_TRUE(SameRow(rows[2], {"ABC123", lprRed, lprUnknown, 2, "Van"}));

    // Cancelled: nothing; a file of blank lines imports nothing; an empty file has no items; no file.
    m_importRun = [](TQZLPRListEditorImportDialog& import) {
        import.FileGroupsRadio->setChecked(true);
        import.reject();
        return import.result();
    };
    // Emptied first, so that no box afterwards proves the cancelled import was silent. The three
    // rows already listed stay.
    boxes.Boxes.clear();
    dialog->ImportActionExecute();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(dialog->LPVST->RootNode()->ChildCount(), 3);
    ImportWith(0);
    // A file with only blank lines and one without any bytes are told apart by their messages,
    // this one and the next.
    Write(file, "\r\n  \r\n");
    dialog->ImportActionExecute();
    EXPECT_EQ(boxes.Boxes.back().Text, "No license plate imported.");
    Write(file, "");
    dialog->ImportActionExecute();
    EXPECT_EQ(boxes.Boxes.back().Text, "No license plate items in the file.");
    UseFile(dir / "missing.csv");
    dialog->ImportActionExecute();
    EXPECT_EQ(boxes.Boxes.back().Text, "File not found.");
}

TEST_F(ListEditorTest, ExportMessagesFilteredRowsAndFailures) {
    Connect();
    auto dialog = Open();
    const std::filesystem::path file = dir / "filtered.csv";
    UseFile(file);
    dialog->GroupFilterComboBox->setCurrentIndex(3); // 2 - Blacklisted
    // Only VAN666 is in the group, so the file must hold that single line and nothing else.
    dialog->ExportRows(true);
    EXPECT_EQ(Read(file), "VAN666;\"Banned \"\"van\"\"\";clWhite;clRed;2;Blacklisted\r\n");
    // Windows-1252: the Polish plate cannot be written, and the file is left alone.
    dialog->FileCodePage = lfcWindows1252;
    // The group filter is still set, yet the Polish plate, which has no group, makes the export
    // fail: a full export takes hidden rows too.
    dialog->ExportRows(false);
    EXPECT_EQ(boxes.Boxes.back().Type, mtError);
    // Compares the beginning only; in this case the message may go on with the reason.
    EXPECT_EQ(boxes.Boxes.back().Text.rfind("Cannot save to file.", 0), 0u) << boxes.Boxes.back().Text;
    // The text has to be encoded before the file is opened for writing, or the earlier export
    // would already be emptied.
    EXPECT_EQ(Read(file), "VAN666;\"Banned \"\"van\"\"\";clWhite;clRed;2;Blacklisted\r\n");
    dialog->FileCodePage = lfcUTF8;
    UseFile(dir); // a folder cannot be written as a file
    dialog->ExportRows(false);
    EXPECT_EQ(boxes.Boxes.back().Text, "Cannot save to file.");
    dialog->LPVST->Clear();
    dialog->ExportRows(false);
    EXPECT_EQ(boxes.Boxes.back().Text, "No license plate items in the list.");
}

TEST_F(ListEditorTest, MoveToGroupAndDelete) {
    Connect();
    auto dialog = Open();
    TQZVirtualStringTree* list = dialog->LPVST;
    dialog->GroupFilterComboBox->setCurrentIndex(2); // 1 - Whitelisted
    // With nothing selected the call ends in a message, before any question is asked.
    dialog->MoveToGroup(2, "2 - Blacklisted");
    EXPECT_EQ(boxes.Boxes.back().Text, "No item selected.");
    list->SetSelected(list->RootNode()->Children[0].get(), true); // ABC123
    // VIS001 has no group and so is not one of the filtered plates, but it counts among the 2
    // items of the question.
    list->SetSelected(list->RootNode()->Children[3].get(), true); // VIS001
    // The answer has to be in place before the action is triggered, because the question is asked
    // inside that call.
    boxes.Answers = {mrYes};
    // The menu is filled from the groups by this call: (No group), then the two named ones, so the
    // last action is group 2.
    dialog->RebuildMoveToGroupMenu();
    ASSERT_EQ(dialog->MoveToGroupMenu->actions().size(), 3);
    EXPECT_EQ(dialog->MoveToGroupMenu->actions()[2]->text(), "2 - Blacklisted");
    dialog->MoveToGroupMenu->actions()[2]->trigger();
    EXPECT_EQ(boxes.Boxes.back().Text,
              "Are you sure to move the selected items (2) to the group\r\n2 - Blacklisted.");
    EXPECT_EQ(dialog->Row(list->RootNode()->Children[0].get())->GroupIndex, 2);
    EXPECT_EQ(dialog->Row(list->RootNode()->Children[3].get())->GroupIndex, 2);
    EXPECT_EQ(dialog->GroupFilterComboBox->currentIndex(), 0) << "back to (All groups)";

    boxes.Answers = {mrNo};
    // The two plates are still selected after the move. Answering No leaves all 6; Yes below
    // leaves 4.
    dialog->DeleteActionExecute();
    EXPECT_EQ(boxes.Boxes.back().Text, "Are you sure you want to delete the selected license plates?");
    EXPECT_EQ(list->RootNode()->ChildCount(), 6);
    boxes.Answers = {mrYes};
    dialog->DeleteActionExecute();
    EXPECT_EQ(list->RootNode()->ChildCount(), 4);

    // Add takes the focused row's colours and group and opens its plate editor.
    list->SetFocusedNode(list->RootNode()->Children[1].get()); // VAN666 after the deletion
    dialog->show();
    dialog->AddActionExecute();
    ASSERT_EQ(list->RootNode()->ChildCount(), 5);
    // The new row stands last, behind Łódź 12, until its plate has been entered; only then is the
    // list sorted.
    const TQZLPRListVSTItem* added = dialog->Row(list->RootNode()->Children[4].get());
    EXPECT_TRUE(SameRow(*added, {"", lprWhite, lprRed, 2, ""}));
    // Gives null both when no editor is open and when it is of another kind, which the next line
    // catches.
    auto* edit = qobject_cast<TQZTextEditLink*>(dialog->CellEdit.data());
    ASSERT_TRUE(edit && edit->Edit());
    edit->Edit()->setText("AAA1");
    edit->EndEdit();
    QCoreApplication::processEvents();
    // AAA1 sorts before KX 4411, so the row moves from the last place to the first.
    EXPECT_EQ(dialog->Row(list->RootNode()->Children[0].get())->LP, "AAA1") << "sorted again";
    EXPECT_TRUE(qobject_cast<TQZTextEditLink*>(dialog->CellEdit.data())) << "the description is edited next";
    // The check before does not stop the test, so a missing editor has to be allowed for here; -1
    // is no column.
    EXPECT_EQ(dialog->CellEdit ? dialog->CellEdit->Column() : -1, kPlateColumnDescription);
}

TEST_F(ListEditorTest, AClickOnTheFocusedRowOpensTheCellEditor) {
    Connect();
    auto dialog = Open();
    dialog->show();
    TQZVirtualStringTree* list = dialog->LPVST;
    PVirtualNode first = list->RootNode()->Children[0].get(), second = list->RootNode()->Children[1].get();
    list->SetFocusedNode(first);
    // Clicks the middle of a cell on the viewport, the widget that receives a view's mouse events,
    // and runs the event loop so that an editor opened later than the click is there on return.
    auto click = [&](PVirtualNode node, int column) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->IndexOf(node, column)).center());
        QCoreApplication::processEvents();
    };
    // This click only moves the focus to the second row. The same click again finds the row
    // focused and opens the editor.
    click(second, kPlateColumnDescription);
    EXPECT_FALSE(dialog->CellEdit) << "the row was not focused before the click";
    click(second, kPlateColumnDescription);
    ASSERT_TRUE(dialog->CellEdit);
    EXPECT_EQ(dialog->CellEdit->Column(), kPlateColumnDescription);
    auto* edit = qobject_cast<TQZTextEditLink*>(dialog->CellEdit.data());
    ASSERT_TRUE(edit && edit->Edit());
    EXPECT_EQ(edit->Edit()->text().toStdString(), "Delivery; weekdays");
    QTest::keyClick(edit->Edit(), Qt::Key_Escape);
    // After Escape the editor may be gone or may still exist as finished; both count as closed.
    EXPECT_FALSE(dialog->CellEdit && !dialog->CellEdit->Finished()) << "Escape cancels";
    EXPECT_EQ(dialog->Row(second)->Description, "Delivery; weekdays");
    QCoreApplication::processEvents();

    click(second, kPlateColumnGroup);
    auto* group = qobject_cast<TGroupEditLink*>(dialog->CellEdit.data());
    ASSERT_TRUE(group && group->Combo());
    EXPECT_EQ(group->Combo()->currentText().toStdString(), "1 - Whitelisted");
    // The index is stored when the combo changes, before Return ends the edit, so the row is
    // checked between the two.
    group->Combo()->setCurrentIndex(group->Combo()->findData(2));
    EXPECT_EQ(dialog->Row(second)->GroupIndex, 2) << "stored at once";
    QTest::keyClick(group->Combo(), Qt::Key_Return);
    EXPECT_EQ(list->Text(second, kPlateColumnGroup), "Blacklisted");
}

TEST_F(ListEditorTest, WithoutTheRightTheListIsReadOnlyAndExecuteStaysFalse) {
    Connect(true);
    bool ran = false;
    // Execute does not return until its dialog closes, so the checks are set up beforehand and run
    // once the dialog is shown. The accept at their end is what lets Execute return.
    WhenShown<TQZLPRListEditorDialog>([&](TQZLPRListEditorDialog* shown) {
        TQZLPRListEditorDialog& dialog = *shown;
        ran = true;
        EXPECT_EQ(dialog.windowTitle(), "View License Plate List");
        EXPECT_FALSE(dialog.OKButton->isEnabled());
        EXPECT_FALSE(dialog.ApplyButton->isEnabled());
        EXPECT_TRUE(dialog.LPVST->ReadOnly());
        EXPECT_FALSE(dialog.AddAction->isEnabled());
        EXPECT_FALSE(dialog.EditCell(dialog.LPVST->GetFirst(), kPlateColumnLP));
        dialog.accept();
    });
    // False although the dialog was accepted: without the right to edit, nothing can have been
    // changed.
    EXPECT_FALSE(TQZLPRListEditorDialog::Execute(connection));
    // Without this, a dialog that never appeared would skip all the checks above and go unnoticed.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(Calls("SetLicensePlateList").empty());
}

} // namespace

} // namespace QZLPRListEditorDialog_test
