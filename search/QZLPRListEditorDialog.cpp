/*
 * Shows a site's licence plates in a modal list where they can be edited, filtered, regrouped and
 * moved to or from a semicolon-separated text file. LoadList turns the records of "PlateRecogMgr"
 * into tree rows, the edits change those rows in place, and SaveList sends the whole list back on
 * OK or Apply. The group filter combo, filled by LoadList, doubles as the source of group entries
 * for the cell editor, the context menu and the import dialog, so LoadList has to run before
 * these. Export formats rows and then encodes the text; import decodes it, splits it into records
 * and fields, asks for the group and appends rows. An open cell editor holds text the row does not
 * have yet, so saving, closing, exporting and importing end it first.
 */
#include "search/QZLPRListEditorDialog.h"

#include <QAction>
#include <utility>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "comm/QZComponentCallTimeout.h"
#include "devices/QZClientCameraDialogs.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZClientPlateRecogManager.h"
#include "sitecomponents/QZEventInfoParsers.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// Stands for group index 0 in the entry lists and for an index out of range in the Group column,
// and is also the text of the error when no groups could be had.
constexpr const char* kNoGroup = "(No group)";
// The first entry of the group filter, with the value -1, which no row is matched against.
constexpr const char* kAllGroups = "(All groups)";
// Label and pattern alternate between the bars; AskFileName depends on that pairing.
constexpr const char* kExportFilter = "Excel files (*.csv)|*.csv|All files (*.*)|*.*";
constexpr const char* kImportFilter =
    "Excel files (*.csv)|*.csv|Text files (*.txt)|*.txt|All files (*.*)|*.*";

// Windows-1252 at 0x80..0x9F; 0 marks the five bytes it leaves undefined (they stand for themselves).
constexpr std::array<char16_t, 32> kCP1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The space and every control character below it count as blank. Without the cast, the bytes of a
// UTF-8 letter (0x80 and up) would be negative where char is signed and would be trimmed away.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The second loop stops at begin, so a text of blanks alone gives an empty string rather than
// running past the start.
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Goes through QString so that letters outside ASCII are folded too; a loop over the UTF-8 bytes
// could not do that.
std::string Lower(const std::string& text) {
    return StdText(QText(text).toLower());
}

// The system's colour identifiers and their values (0x00BBGGRR).
struct TColourIdent {
    const char* Name;
    int32_t Value;
};
// Some values occur under two names, such as clGray and clDkGray. That does no harm, as the table
// is only searched by name; ReadLPRColorField passes the value on to GetLPRByColor.
constexpr TColourIdent kColourIdents[] = {
    {"clBlack", 0x000000},      {"clMaroon", 0x000080},  {"clGreen", 0x008000},  {"clOlive", 0x008080},
    {"clNavy", 0x800000},       {"clPurple", 0x800080},  {"clTeal", 0x808000},   {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},     {"clRed", 0x0000FF},     {"clLime", 0x00FF00},   {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},       {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},   {"clLtGray", 0xC0C0C0},
    {"clDkGray", 0x808080},     {"clWhite", 0xFFFFFF},   {"clNone", 0x1FFFFFFF}, {"clDefault", 0x20000000},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF},  {"clMedGray", 0xA4A0A0}};

// Reads an optionally signed decimal number, or a hexadecimal one after "$" or "0x": "$FF", "0xff"
// and "255" all give 255. The whole text must be digits, so blanks have to be trimmed before. On
// false the caller's value is left as it was.
bool ParseNumber(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    std::string digits = text;
    int base = 10;
    bool negative = false;
    if (digits[0] == '-' || digits[0] == '+') {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    if (!digits.empty() && digits[0] == '$') {
        base = 16;
        digits.erase(0, 1);
    } else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    // Refuses a lone sign or prefix. Ten digits are enough for each 32-bit number and keep the
    // 64-bit sum far from overflowing (16 to the 10th is 2 to the 40th); leading zeros count
    // towards the ten.
    if (digits.empty() || digits.size() > 10) return false;
    int64_t result = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return false;
        result = result * base + digit;
    }
    if (negative) result = -result;
    // Hexadecimal numbers with the top bit set are taken as 32-bit patterns: "$FFFFFFFF" is
    // 4294967295, less 4294967296 gives -1. The same number written in decimal is refused by the
    // range check that follows.
    if (base == 16 && result <= 0xFFFFFFFFLL && result > INT32_MAX) result -= 0x100000000LL;
    if (result < INT32_MIN || result > INT32_MAX) return false;
    value = int32_t(result);
    return true;
}

// The characters at which the reader would end a field or a record, and the quote itself. A field
// without them is written bare.
bool NeedsQuotes(const std::string& field) {
    return field.find_first_of(";\"\r\n") != std::string::npos;
}

// Puts the field in quotes when it needs them and doubles each quote inside, so a;"b becomes
// "a;""b". SplitFields undoes this.
std::string Field(const std::string& field) {
    if (!NeedsQuotes(field)) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A record's fields: split at every ";", a field that begins with a quote read as a quoted field.
std::vector<std::string> SplitFields(const std::string& raw) {
    std::vector<std::string> fields;
    size_t i = 0;
    const size_t n = raw.size();
    // Each round adds one field before it looks for a separator, so there is at least one field,
    // and a ";" at the end yields a last empty one: "A;B;" gives "A", "B" and "".
    for (;;) {
        std::string field;
        if (i < n && raw[i] == '"') {
            ++i;
            while (i < n) {
                if (raw[i] == '"') {
                    // Two quotes in a row stand for one quote of the text; a single one closes the
                    // quoted part. A ";" met before that is plain text.
                    if (i + 1 < n && raw[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += raw[i++];
            }
        }
        // Takes a bare field whole, and after a quoted part whatever still stands before the next
        // ";": "a"b is read as ab.
        while (i < n && raw[i] != ';')
            field += raw[i++];
        fields.push_back(std::move(field));
        if (i < n && raw[i] == ';') {
            ++i;
            continue;
        }
        break;
    }
    return fields;
}

// Asks the manager to load the groups; if that throws, the error is logged and the result of
// GetLicensePlateGroups is used instead. The result may be null, which LoadList treats as an
// error.
IQZDataPtr PlateManagerGroups(const std::shared_ptr<TQZClientPlateRecogManager>& manager) {
    try {
        return manager->LoadLicensePlateGroups();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return manager->GetLicensePlateGroups();
}

// The file dialog: the standard one unless the dialog was given its own.
bool AskFileName(const TQZLPRFileDialogProc& proc, QWidget* owner, bool save, const std::string& title,
                 const std::string& filter, std::string& fileName) {
    // A procedure given by the caller replaces the system dialog completely, and its result counts
    // as the user's answer.
    if (proc) return proc(owner, save, title, filter, fileName);
    // "Text (*.a)|*.a|..." becomes Qt's "Text (*.a);;...".
    QStringList parts = QText(filter).split('|');
    QStringList names;
    // Labels stand at the even positions and bare patterns at the odd ones. The patterns can be
    // dropped because Qt reads them from the brackets in the label.
    for (qsizetype i = 0; i < parts.size(); i += 2)
        names << parts[i];
    const QString joined = names.join(";;");
    const QString chosen = save ? QFileDialog::getSaveFileName(owner, QText(title), QString(), joined)
                                : QFileDialog::getOpenFileName(owner, QText(title), QString(), joined);
    // An empty name means the user cancelled; fileName then keeps its old value.
    if (chosen.isEmpty()) return false;
    fileName = StdText(chosen);
    return true;
}

} // namespace

// ---- Groups ----

std::vector<TQZLPRGroupEntry> LPRGroupEntries(const IQZDataPtr& groups) {
    // "(No group)" with index 0 comes first even when groups is null, so a plate can be taken out
    // of its group wherever these entries are offered.
    std::vector<TQZLPRGroupEntry> entries{{kNoGroup, 0}};
    const IQZDataPtr items = groups ? QZAlarmRead::Tree(*groups, "Items") : nullptr;
    for (int32_t i = 0; items && i < items->GetCount(); ++i) {
        if (items->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr item = items->GetQZDataByIndex(i);
        const std::string name = QZAlarmRead::String(*item, "GroupName");
        // Groups without a name are not offered. With the default groups only 1 and 2 are left of
        // the 30.
        if (name.empty()) continue;
        const int32_t index = QZAlarmRead::Integer(*item, "GroupIndex", 0);
        // The index is put before the name, as in "1 - Whitelisted", so groups that share a name
        // can be told apart. The bare index goes along as the entry's value.
        entries.push_back({std::to_string(index) + " - " + name, index});
    }
    return entries;
}

// Appends to what the combo already holds, which lets LoadList put "(All groups)" in front. The
// item data carries the group index, and later code reads that rather than the position.
void BuildGroupCombo(QComboBox* combo, const IQZDataPtr& groups) {
    for (const TQZLPRGroupEntry& entry : LPRGroupEntries(groups))
        combo->addItem(QText(entry.Text), entry.Value);
}

// An index outside 1 to kQZPlateGroupCount is "(No group)"; one inside the range without a record
// or a name gives an empty string. The first record with the index wins. The list's Group column
// and the exported lines both take their text from here.
std::string LPRListGroupName(const IQZDataPtr& groups, int32_t groupIndex) {
    if (groupIndex < 1 || groupIndex > kQZPlateGroupCount) return kNoGroup;
    const IQZDataPtr items = groups ? QZAlarmRead::Tree(*groups, "Items") : nullptr;
    for (int32_t i = 0; items && i < items->GetCount(); ++i) {
        if (items->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr item = items->GetQZDataByIndex(i);
        if (QZAlarmRead::Integer(*item, "GroupIndex", 0) == groupIndex)
            return QZAlarmRead::String(*item, "GroupName");
    }
    return {};
}

// ---- The file format ----

TQZLPRFileCodePage GetLPRFileCodePage() {
    // Only the exact value "1252" selects Windows-1252; an unset variable or other text means
    // UTF-8. The pointer is tested first because getenv returns null for an unset variable.
    const char* setting = std::getenv("QZ_LPR_FILE_CODEPAGE");
    return setting && std::string(setting) == "1252" ? lfcWindows1252 : lfcUTF8;
}

// UTF-8 text passes unchanged and gets no byte order mark. For Windows-1252 each UTF-16 unit
// becomes one byte, or the call throws EQZLPRListEditor, so no character is lost unnoticed.
std::string EncodeLPRFileText(const std::string& utf8, TQZLPRFileCodePage codePage) {
    if (codePage == lfcUTF8) return utf8;
    std::string bytes;
    const QString text = QText(utf8);
    bytes.reserve(size_t(text.size()));
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes += char(u);
            continue;
        }
        // The position in the table gives the byte: the euro sign U+20AC stands at 0 and becomes
        // 0x80, U+0160 stands at 10 and becomes 0x8A.
        const auto found = std::find(kCP1252High.begin(), kCP1252High.end(), u);
        if (found != kCP1252High.end() && u != 0) {
            bytes += char(0x80 + (found - kCP1252High.begin()));
        } else if (u >= 0x80 && u <= 0x9F && kCP1252High[u - 0x80] == 0) {
            // A control character whose byte the code page leaves undefined keeps its value,
            // U+0081 becoming 0x81. DecodeLPRFileText maps it back the same way.
            bytes += char(u);
        } else {
            throw EQZLPRListEditor("Cannot save to file.\r\nThe character \"" + StdText(QString(ch)) +
                                   "\" has no place in the Windows-1252 code page of the file.");
        }
    }
    return bytes;
}

// The counterpart of EncodeLPRFileText. A UTF-8 byte order mark is cut off, since it would
// otherwise become part of the first plate; the other bytes are handed on without a check of the
// encoding.
std::string DecodeLPRFileText(const std::string& bytes, TQZLPRFileCodePage codePage) {
    if (codePage == lfcUTF8) {
        if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
        return bytes;
    }
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        // Only 0x80 to 0x9F differ from Unicode, so byte 0x80 becomes U+20AC while 0xE4 stays
        // U+00E4. Undefined bytes fall through to their own value.
        if (b >= 0x80 && b <= 0x9F && kCP1252High[b - 0x80] != 0)
            text += QChar(kCP1252High[b - 0x80]);
        else
            text += QChar(char16_t(b));
    }
    return StdText(text);
}

// The colour names written to the file. An unknown colour gives an empty field, which
// ReadLPRColorField reads back as lprUnknown without reporting an error.
std::string LPRColorIdentifier(TQZLPRColor color) {
    switch (color) {
    case lprBlack:
        return "clBlack";
    case lprWhite:
        return "clWhite";
    case lprRed:
        return "clRed";
    case lprGreen:
        return "clGreen";
    case lprBlue:
        return "clBlue";
    case lprYellow:
        return "clYellow";
    default:
        return {};
    }
}

// Takes a blank field, a colour identifier in either case, or a number: "clRed", " CLRED " and
// "255" all lead to the value 0x0000FF. ok says only whether the field could be read; a readable
// colour that is no plate colour gives lprUnknown with ok still true.
TQZLPRColor ReadLPRColorField(const std::string& field, bool& ok) {
    ok = true;
    const std::string text = Trim(field);
    if (text.empty()) return lprUnknown;
    const std::string lower = Lower(text);
    for (const TColourIdent& ident : kColourIdents)
        if (Lower(ident.Name) == lower) return GetLPRByColor(ident.Value);
    int32_t value = 0;
    if (ParseNumber(text, value)) return GetLPRByColor(value);
    ok = false;
    return lprUnknown;
}

// Writes plate, description, text colour, background colour and, for a plate in a group, the
// group's index and name: AB12;Van;clBlack;;2;Blacklisted. Without a group the line ends after the
// fourth ";", so its fifth field reads back as empty. The check state of the row is not part of
// the line.
std::string FormatLPRFileLine(const TQZLPRListVSTItem& row, const std::string& groupName) {
    std::string line = Field(row.LP) + ";" + Field(row.Description) + ";" +
                       LPRColorIdentifier(row.FontColor) + ";" + LPRColorIdentifier(row.BackColor) + ";";
    if (row.GroupIndex > 0) line += std::to_string(row.GroupIndex) + ";" + Field(groupName);
    return line;
}

std::vector<std::vector<std::string>> ParseLPRFileText(const std::string& text) {
    // Works in two passes: this loop only finds where each record ends and keeps the quotes as
    // they are, then SplitFields takes the record apart and removes them. Both must agree on where
    // a quoted field begins.
    std::vector<std::vector<std::string>> records;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // One record: up to a line break outside quotes; blanks at its start are dropped.
        std::string raw;
        bool fieldStart = true, inQuotes = false;
        while (i < n) {
            const char c = text[i];
            if (inQuotes) {
                // Inside quotes, line breaks and ";" belong to the field, so a description of
                // several lines stays in one record.
                raw += c;
                ++i;
                if (c == '"') {
                    if (i < n && text[i] == '"') {
                        // Both quotes of a doubled pair are kept, as SplitFields needs the pair to
                        // tell a quote in the text from a closing one.
                        raw += '"';
                        ++i;
                    } else {
                        inQuotes = false;
                    }
                }
                continue;
            }
            if (c == '\r' || c == '\n') {
                ++i;
                // A carriage return with a line feed after it is one line break; either of them
                // alone is a break as well.
                if (c == '\r' && i < n && text[i] == '\n') ++i;
                break;
            }
            ++i;
            // fieldStart stays true here, so a quote after leading blanks still opens a quoted
            // first field.
            if (raw.empty() && IsBlank(c)) continue;
            raw += c;
            if (c == ';') {
                fieldStart = true;
            } else {
                // Only a quote as the very first character of a field opens quoting, just as in
                // SplitFields. In A;5" pipe the quote is ordinary text and the record still ends
                // at the line break.
                if (fieldStart && c == '"') inQuotes = true;
                fieldStart = false;
            }
        }
        raw = Trim(raw);
        // Empty lines and lines of blanks give no record.
        if (!raw.empty()) records.push_back(SplitFields(raw));
    }
    return records;
}

// True as soon as one record has something in its fifth field, whether or not it is a number. The
// import dialog offers the groups of the file on the strength of this.
bool LPRFileHasGroupIDs(const std::vector<std::vector<std::string>>& records) {
    return std::any_of(records.begin(), records.end(), [](const std::vector<std::string>& fields) {
        return fields.size() >= 5 && !fields[4].empty();
    });
}

// Reads the fields in the order FormatLPRFileLine writes them; missing ones leave the row's
// defaults. The sixth field, the group's name, is ignored because the index alone decides.
TQZLPRListVSTItem LPRRowFromFields(const std::vector<std::string>& fields, int32_t groupIndex) {
    TQZLPRListVSTItem row;
    if (!fields.empty()) row.LP = fields[0];
    if (fields.size() > 1) row.Description = fields[1];
    for (size_t f : {size_t(2), size_t(3)}) {
        if (fields.size() <= f) break;
        bool ok = true;
        const TQZLPRColor color = ReadLPRColorField(fields[f], ok);
        // An unreadable colour does not cost the plate: it is logged and the row goes on with
        // lprUnknown.
        if (!ok) DebugPrint("Cannot read the colour \"" + fields[f] + "\" of the license plate " + row.LP);
        (f == 2 ? row.FontColor : row.BackColor) = color;
    }
    // Zero or more is the group chosen for the whole import, 0 being "(No group)", and overrides
    // the file. A negative value means that each record's own index counts.
    if (groupIndex >= 0) {
        row.GroupIndex = groupIndex;
    } else if (fields.size() > 4) {
        int32_t value = 0;
        // Text that is not a number puts the plate in no group.
        row.GroupIndex = ParseNumber(Trim(fields[4]), value) ? value : 0;
    }
    return row;
}

// ---- The import dialog ----

TQZLPRListEditorImportDialog::TQZLPRListEditorImportDialog(const std::vector<TQZLPRGroupEntry>& groupItems,
                                                           bool fileHasGroupIDs, QWidget* owner)
    : QDialog(owner) {
    setObjectName("LPRListEditorImportDialog");
    setWindowTitle("Import License Plates");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Select a method to determine the License Plate Group of imported items:", this));
    FileGroupsRadio = new QRadioButton("Each item in the file contains its Group ID", this);
    ChosenGroupRadio = new QRadioButton("Use the following group for each item:", this);
    GroupCombo = new QComboBox(this);
    GroupCombo->setObjectName("GroupCombo");
    // Skips the first entry, "(All groups)" in the list handed over by ImportActionExecute, as a
    // plate cannot join it. "(No group)" stays a valid choice.
    for (size_t i = 1; i < groupItems.size(); ++i)
        GroupCombo->addItem(QText(groupItems[i].Text), groupItems[i].Value);
    // Qt selects the first item added to an empty combo. Clearing that makes the user choose, and
    // done relies on it to notice that no choice was made.
    GroupCombo->setCurrentIndex(-1);
    layout->addWidget(FileGroupsRadio);
    layout->addWidget(ChosenGroupRadio);
    layout->addWidget(GroupCombo);
    FileGroupsRadio->setChecked(true);
    // Without group indexes in the file only the other method makes sense. The two buttons share a
    // parent and exclude each other, so checking one unchecks the other.
    if (!fileHasGroupIDs) {
        FileGroupsRadio->setEnabled(false);
        ChosenGroupRadio->setChecked(true);
    }
    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    auto* buttons = new QHBoxLayout(footer);
    buttons->addStretch();
    OKButton = new QPushButton("OK", footer);
    CancelButton = new QPushButton("Cancel", footer);
    OKButton->setDefault(true);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addWidget(footer);
    ApplyDialogBranding(footer);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// OK and Cancel both arrive here through accept and reject. Returning before the base call keeps
// the dialog open, so once it closes with the chosen-group method there is a current item to read.
void TQZLPRListEditorImportDialog::done(int result) {
    // Also when cancelled: the chosen-group method wants its group.
    if (ChosenGroupRadio->isChecked() && GroupCombo->currentIndex() < 0) {
        ShowError("Select a License Plate Group from the list.");
        return;
    }
    QDialog::done(result);
}

bool ExecuteLPRListEditorImportDialog(const std::vector<TQZLPRGroupEntry>& groupItems, bool fileHasGroupIDs,
                                      int32_t& groupIndex, const TQZLPRImportDialogRunProc& run) {
    // A procedure in run takes the place of the modal loop and must return a dialog code.
    // groupIndex is written only after acceptance.
    TQZLPRListEditorImportDialog dialog(groupItems, fileHasGroupIDs, QApplication::activeModalWidget());
    if ((run ? run(dialog) : dialog.exec()) != QDialog::Accepted) return false;
    // -1 tells LPRRowFromFields to use the index in each record; otherwise the combo's item data
    // holds the group for them all.
    groupIndex = dialog.FileGroupsRadio->isChecked() ? -1 : dialog.GroupCombo->currentData().toInt();
    return true;
}

// ---- The group cell editor ----

TGroupEditLink::TGroupEditLink(std::vector<TQZLPRGroupEntry> entries, int32_t group, TGroupEvent onChange,
                               QObject* owner)
    : TQZCellEditLink(owner), m_entries(std::move(entries)), m_group(group), m_onChange(std::move(onChange)) {
}

// Null when there is no editor, so the result has to be tested.
QComboBox* TGroupEditLink::Combo() const {
    return qobject_cast<QComboBox*>(Editor());
}

QWidget* TGroupEditLink::CreateEditor(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName("GroupEditCombo");
    for (const TQZLPRGroupEntry& entry : m_entries)
        combo->addItem(QText(entry.Text), entry.Value);
    // Selected before the signal is connected, so that opening the editor does not report a
    // change. findData gives -1 for a group that is not among the entries, and the combo then
    // starts blank.
    combo->setCurrentIndex(combo->findData(m_group));
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo](int entry) {
        // Ignores the selection being cleared and anything that arrives once the edit has
        // finished.
        if (entry < 0 || Finished()) return;
        // The choice goes to the owner as soon as it is made, not when the edit ends, and the row
        // is repainted afterwards to show it.
        if (m_onChange) m_onChange(Tree(), Node(), combo->itemData(entry).toInt());
        if (Tree()) Tree()->RepaintNode(Node());
    });
    return combo;
}

// ---- The dialog ----

TQZLPRListEditorDialog::TQZLPRListEditorDialog(const IQZSiteConnectionPtr& site, bool editable,
                                               QWidget* owner)
    : QDialog(owner), Site(site), Editable(editable) {
    setObjectName("LPRListEditorDialog");
    setWindowTitle(editable ? "Edit License Plate List" : "View License Plate List");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The tool bar spans the form; nothing on it can be dragged.
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    auto action = [this](const char* caption, const QKeySequence& key, auto handler) {
        auto* a = new QAction(caption, this);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            // The keys work wherever the focus is in the dialog's window, not just on the tool
            // bar.
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    AddAction = action("Add", QKeySequence(Qt::Key_Insert), [this] { AddActionExecute(); });
    DeleteAction = action("Delete", QKeySequence(Qt::Key_Delete), [this] { DeleteActionExecute(); });
    EditGroupsAction =
        action("Edit Groups", QKeySequence(Qt::CTRL | Qt::Key_G), [this] { EditGroupsActionExecute(); });
    ExportAllAction = action("Export All", QKeySequence(Qt::CTRL | Qt::Key_E), [this] { ExportRows(false); });
    ExportFilteredAction =
        action("Export Filtered", QKeySequence(Qt::CTRL | Qt::Key_F), [this] { ExportRows(true); });
    ImportAction = action("Import", QKeySequence(Qt::CTRL | Qt::Key_I), [this] { ImportActionExecute(); });
    ShowPlateColorsAction = new QAction("Show Plate Colors", this);
    ShowPlateColorsAction->setCheckable(true);
    ShowPlateColorsAction->setChecked(true);
    for (QAction* a : {AddAction, DeleteAction, EditGroupsAction})
        ToolBar->addAction(a);
    ToolBar->addSeparator();
    for (QAction* a : {ExportAllAction, ExportFilteredAction, ImportAction})
        ToolBar->addAction(a);
    ToolBar->addSeparator();
    ToolBar->addAction(ShowPlateColorsAction);
    layout->addWidget(ToolBar);
    // The filters in a row of their own below the actions.
    FilterBar = new QToolBar(this);
    FilterBar->setObjectName("FilterBar");
    FilterBar->setMovable(false);
    FilterBar->setFloatable(false);
    // Builds a label, an edit and a clear button that appears only while the edit has text. Each
    // change of the text filters the list again at once.
    auto filterEdit = [this](const char* caption, const char* name) {
        FilterBar->addWidget(new QLabel(caption, FilterBar));
        auto* edit = new QLineEdit(FilterBar);
        edit->setObjectName(name);
        edit->setFixedWidth(120);
        FilterBar->addWidget(edit);
        auto* clear = new QToolButton(FilterBar);
        clear->setText(QString::fromUtf8("\u00D7"));
        clear->setObjectName(QString(name) + "Clear");
        // A widget on a tool bar has to be shown and hidden through the action that addWidget
        // returns; calling setVisible on the button itself has no lasting effect.
        QAction* clearAction = FilterBar->addWidget(clear);
        clearAction->setVisible(false);
        connect(clear, &QToolButton::clicked, this, [edit] {
            edit->clear();
            edit->setFocus();
        });
        connect(edit, &QLineEdit::textChanged, this, [this, clearAction](const QString& text) {
            clearAction->setVisible(!text.isEmpty());
            ApplyListFilter();
        });
        return edit;
    };
    PlateFilterEdit = filterEdit("License Plate:", "PlateFilterEdit");
    DescriptionFilterEdit = filterEdit("Description:", "DescriptionFilterEdit");
    FilterBar->addWidget(new QLabel("Group:", FilterBar));
    GroupFilterComboBox = new QComboBox(FilterBar);
    GroupFilterComboBox->setObjectName("GroupFilterComboBox");
    GroupFilterComboBox->setMinimumWidth(150);
    FilterBar->addWidget(GroupFilterComboBox);
    // This also fires while the combo is being filled, so LoadList and the other places that
    // change it from code block its signals and call ApplyListFilter themselves.
    connect(GroupFilterComboBox, &QComboBox::currentIndexChanged, this, [this] { ApplyListFilter(); });
    layout->addWidget(FilterBar);

    LPVST = new TQZVirtualStringTree(this);
    LPVST->setObjectName("LPVST");
    // Columns are addressed by position, so the captions must stand in the order of the
    // kPlateColumn constants.
    for (const char* caption :
         {"Enabled", "License Plate", "Text Color", "Background Color", "Group", "Description"})
        LPVST->AddColumn({caption, 110, 10, kDefaultColumnOptions, 0x00FFFFFF});
    LPVST->Column(kPlateColumnEnabled).Width = 60;
    LPVST->UpdateColumn(kPlateColumnEnabled);
    LPVST->SetHeaderVisible(true);
    LPVST->HeaderOptions |= hoShowSortGlyphs;
    LPVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LPVST->setSelectionBehavior(QAbstractItemView::SelectRows);
    LPVST->setRootIsDecorated(false);
    // Nothing is cached: the text is taken from the row, and the group's name from Groups, on each
    // call. Changing the data and repainting is therefore enough to update a cell.
    LPVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TQZLPRListVSTItem* row = Row(node);
        if (!row) return;
        switch (column) {
        case kPlateColumnLP:
            text = row->LP;
            break;
        case kPlateColumnFontColor:
            text = LoadLPRColorName(row->FontColor);
            break;
        case kPlateColumnBackColor:
            text = LoadLPRColorName(row->BackColor);
            break;
        case kPlateColumnGroup:
            text = LPRListGroupName(Groups, row->GroupIndex);
            break;
        case kPlateColumnDescription:
            text = row->Description;
            break;
        default:
            text.clear();
        }
    };
    // All columns but Enabled sort by their displayed text, ignoring case. Groups are thus ordered
    // by name, not index: "Blacklisted" (2) comes before "Whitelisted" (1).
    LPVST->OnCompareNodes = [this](TQZVirtualStringTree* tree, PVirtualNode a, PVirtualNode b, int column,
                                   int& result) {
        if (column == kPlateColumnEnabled)
            result = CompareBoolean(a->CheckState == csCheckedNormal, b->CheckState == csCheckedNormal);
        else
            result = QText(tree->Text(a, column)).compare(QText(tree->Text(b, column)), Qt::CaseInsensitive);
    };
    LPVST->OnHeaderClick = &TQZVirtualTreeEvents::VSTHeaderClick;
    // Returns -1 for an unknown colour so that the cell stays ordinary; GetColorByLPR would fill
    // it grey. The second function dims the rows whose check box is off.
    SetLPRCellPainting(LPVST, {[this](PVirtualNode node, int column) {
                                   const TQZLPRListVSTItem* row = Row(node);
                                   if (!row) return -1;
                                   const TQZLPRColor color = column == kPlateColumnFontColor ? row->FontColor
                                                             : column == kPlateColumnBackColor
                                                                 ? row->BackColor
                                                                 : lprUnknown;
                                   return color == lprUnknown ? -1 : GetColorByLPR(color);
                               },
                               [](PVirtualNode node) { return node->CheckState != csCheckedNormal; }});
    LPVST->SetSortColumn(kPlateColumnLP);
    // Mouse clicks reach the viewport and keys reach the tree itself, so starting an edit by click
    // and by F2 needs the filter on both.
    LPVST->viewport()->installEventFilter(this);
    LPVST->installEventFilter(this);
    LPVST->setContextMenuPolicy(Qt::CustomContextMenu);
    MoveToGroupMenu = new QMenu("Move to Group", this);
    connect(LPVST, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // A right click selects the row under it.
        if (PVirtualNode node = LPVST->GetNodeAt(point); node && !LPVST->Selected(node)) {
            // Only a click outside the selection replaces it; a click on a selected row keeps all
            // the selected rows for the menu's commands.
            LPVST->clearSelection();
            LPVST->SetSelected(node, true);
            LPVST->SetFocusedNode(node);
        }
        // Built afresh for each opening from the entries the group filter holds at that moment.
        RebuildMoveToGroupMenu();
        QMenu menu(this);
        menu.addAction(AddAction);
        menu.addAction(DeleteAction);
        menu.addSeparator();
        // addMenu does not take ownership: the submenu belongs to the dialog and outlives this
        // local menu.
        menu.addMenu(MoveToGroupMenu);
        menu.exec(LPVST->viewport()->mapToGlobal(point));
    });
    connect(ShowPlateColorsAction, &QAction::toggled, this, [this](bool on) {
        for (int column : {kPlateColumnFontColor, kPlateColumnBackColor})
            LPVST->setColumnHidden(column, !on);
    });
    layout->addWidget(LPVST, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    auto* footerLayout = new QHBoxLayout(footer);
    FooterLabel = new QLabel("Insert: add item; Delete: remove item;\r\nF2: modify item", footer);
    footerLayout->addWidget(FooterLabel);
    footerLayout->addStretch();
    OKButton = new QPushButton("OK", footer);
    CancelButton = new QPushButton("Cancel", footer);
    ApplyButton = new QPushButton("Apply", footer);
    OKButton->setDefault(true);
    for (QPushButton* button : {OKButton, CancelButton, ApplyButton})
        footerLayout->addWidget(button);
    layout->addWidget(footer);
    ApplyDialogBranding(footer);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyButton, &QPushButton::clicked, this, [this] {
        // The text being typed reaches its row only when the edit ends; without this the save
        // would send the old value.
        if (CellEdit) CellEdit->EndEdit();
        SaveList();
    });
    // Exporting, filtering and the group editor stay available in a read-only list; the group
    // editor checks the operator's right for itself.
    if (!editable) {
        LPVST->SetReadOnly(true);
        OKButton->setEnabled(false);
        ApplyButton->setEnabled(false);
        for (QAction* a : {AddAction, DeleteAction, ImportAction})
            a->setEnabled(false);
    }
    ExportFilteredAction->setEnabled(false);
    resize(900, 560);
}

TQZLPRListVSTItem* TQZLPRListEditorDialog::Row(PVirtualNode node) {
    return GetVSTRecord<TQZLPRListVSTItem>(node);
}

// Appends at the end without sorting; the caller sorts if it wants to. Whether the plate is
// enabled is kept only in the node's check state, from which BuildList reads it back.
PVirtualNode TQZLPRListEditorDialog::AddRow(const TQZLPRListVSTItem& row, bool enabled) {
    return InsertVSTCheckNode(LPVST, enabled, nullptr, amAddChildLast, row);
}

// Reads the entries back from the group filter, so the first is "(All groups)" with -1. Each
// caller here has to leave that one out, as it is not a group a plate can be in.
std::vector<TQZLPRGroupEntry> TQZLPRListEditorDialog::GroupFilterEntries() const {
    std::vector<TQZLPRGroupEntry> entries;
    for (int i = 0; i < GroupFilterComboBox->count(); ++i)
        entries.push_back(
            {StdText(GroupFilterComboBox->itemText(i)), GroupFilterComboBox->itemData(i).toInt()});
    return entries;
}

void TQZLPRListEditorDialog::LoadList() {
    // Errors of the calls to the site are not caught here; Execute shows them, and the dialog
    // never appears.
    auto manager = GetSiteComponentAs<TQZClientPlateRecogManager>(Site, "PlateRecogMgr");
    // The plate list of the server.
    const IQZDataPtr list =
        manager->CallProcCompressed("GetLicensePlateList", nullptr, kQZComponentCallTimeout);
    // The groups; without one the list cannot be edited.
    Groups = PlateManagerGroups(manager);
    // Ends the loading before the combo or the tree has been touched.
    if (!Groups) throw EQZLPRListEditor(kNoGroup);
    // The group filter filled without a change notice.
    {
        // Without the blocker, the first item added would already run the filter over the old
        // rows.
        const QSignalBlocker block(GroupFilterComboBox);
        GroupFilterComboBox->clear();
        GroupFilterComboBox->addItem(kAllGroups, -1);
        BuildGroupCombo(GroupFilterComboBox, Groups);
        GroupFilterComboBox->setCurrentIndex(0);
    }
    // The plate rows.
    bool colours = false;
    LPVST->BeginUpdate();
    // EndUpdate must match BeginUpdate on every path, or the tree would stay frozen; the error
    // then goes on to the caller.
    try {
        LPVST->Clear();
        const IQZDataPtr items = list ? QZAlarmRead::Tree(*list, "Items") : nullptr;
        for (int32_t i = 0; items && i < items->GetCount(); ++i) {
            // Entries that are not records are passed over instead of failing the whole list.
            if (items->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr item = items->GetQZDataByIndex(i);
            TQZLPRListVSTItem row;
            row.LP = QZAlarmRead::String(*item, "LP");
            for (const char* name : {"FontColor", "BackColor"}) {
                const IQZDataPtr colour = QZAlarmRead::Tree(*item, name);
                // A plate without the colour's record, or whose record has no readable name,
                // counts as lprUnknown.
                const auto value = TQZLPRColor(
                    colour ? QZAlarmRead::Enum(*colour, "ColorName", TypeInfo_TQZLPRColor, lprUnknown)
                           : lprUnknown);
                (std::string(name) == "FontColor" ? row.FontColor : row.BackColor) = value;
            }
            row.GroupIndex = QZAlarmRead::Integer(*item, "GroupIndex", 0);
            row.Description = QZAlarmRead::String(*item, "Description");
            // Stays true once one plate with a text or background colour has been met.
            colours = colours || row.FontColor != lprUnknown || row.BackColor != lprUnknown;
            // A record without "Enabled" comes in unchecked.
            AddRow(row, QZAlarmRead::Boolean(*item, "Enabled", false));
        }
        // Rows were appended in the server's order; sorting once at the end, still inside the
        // update, spares a sort for each row.
        LPVST->Sort(nullptr, LPVST->SortColumn(), LPVST->SortDirection());
    } catch (...) {
        LPVST->EndUpdate();
        throw;
    }
    LPVST->EndUpdate();
    LPVST->resizeColumnToContents(kPlateColumnLP);
    LPVST->resizeColumnToContents(kPlateColumnGroup);
    // The colour columns shown when a plate has a colour.
    ShowPlateColorsAction->setChecked(colours);
    for (int column : {kPlateColumnFontColor, kPlateColumnBackColor})
        LPVST->setColumnHidden(column, !colours);
    // The group filter was reset above, but text in the two edits survives a reload and has to be
    // applied to the new rows.
    ApplyListFilter();
}

// Writes the same record layout that LoadList reads, in the tree's present order. Rows hidden by a
// filter are included; leaving them out would drop them from the list that is sent.
IQZDataPtr TQZLPRListEditorDialog::BuildList() {
    IQZDataPtr list = CreateQZData();
    IQZDataPtr items = list->SetNewQZData("Items");
    for (PVirtualNode node = LPVST->GetFirst(); node; node = LPVST->GetNext(node)) {
        const TQZLPRListVSTItem* row = Row(node);
        if (!row) continue;
        IQZDataPtr item;
        items->AddNewQZData(item);
        item->SetBoolean("Enabled", node->CheckState == csCheckedNormal);
        item->SetString("LP", row->LP);
        item->SetNewQZData("FontColor")->SetEnum("ColorName", TypeInfo_TQZLPRColor, row->FontColor);
        item->SetNewQZData("BackColor")->SetEnum("ColorName", TypeInfo_TQZLPRColor, row->BackColor);
        item->SetInteger("GroupIndex", row->GroupIndex);
        item->SetString("Description", row->Description);
    }
    return list;
}

// Sends the complete list in one call. An error is shown here and reported as false, which done
// uses to keep the dialog open so that the edits are not lost.
bool TQZLPRListEditorDialog::SaveList() {
    try {
        auto manager = GetSiteComponentAs<TQZClientPlateRecogManager>(Site, "PlateRecogMgr");
        manager->CallProc("SetLicensePlateList", BuildList(), kQZComponentCallTimeout);
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

void TQZLPRListEditorDialog::done(int result) {
    // Runs for Cancel too: the edit is closed before the dialog goes, and a value it puts in its
    // row is then simply not saved.
    if (CellEdit) CellEdit->EndEdit();
    if (result == QDialog::Accepted && Editable && !SaveList()) return; // the dialog stays open
    QDialog::done(result);
}

void TQZLPRListEditorDialog::ApplyListFilter() {
    const std::string plate = Lower(StdText(PlateFilterEdit->text()));
    const std::string description = Lower(StdText(DescriptionFilterEdit->text()));
    // -1 stands for all groups and also covers a combo with no current item. 0 is a real filter
    // that shows the plates without a group.
    const int32_t group =
        GroupFilterComboBox->currentIndex() < 0 ? -1 : GroupFilterComboBox->currentData().toInt();
    const bool filtered = !plate.empty() || !description.empty() || group != -1;
    ExportFilteredAction->setEnabled(filtered);
    for (PVirtualNode node = LPVST->GetFirst(); node; node = LPVST->GetNext(node)) {
        const TQZLPRListVSTItem* row = Row(node);
        if (!row) continue;
        // The texts match anywhere and without regard to case: "b1" finds "AB123". An empty text
        // is found at position 0 of any string, so a filter left empty lets each row through.
        const bool visible = !filtered || (Lower(row->LP).find(plate) != std::string::npos &&
                                           Lower(row->Description).find(description) != std::string::npos &&
                                           (group == -1 || group == row->GroupIndex));
        LPVST->SetNodeVisible(node, visible);
    }
}

void TQZLPRListEditorDialog::AddActionExecute() {
    if (!Editable) return;
    TQZLPRListVSTItem row;
    // The new plate takes the colours and group of the focused row, which saves work when similar
    // plates are entered one after another.
    if (const TQZLPRListVSTItem* focused = Row(LPVST->FocusedNode())) {
        row.FontColor = focused->FontColor;
        row.BackColor = focused->BackColor;
        row.GroupIndex = focused->GroupIndex;
    }
    // The filter is not run here, so an active one does not hide the still empty row while it is
    // being typed in.
    PVirtualNode node = AddRow(row, true);
    LPVST->clearSelection();
    LPVST->SetSelected(node, true);
    LPVST->SetFocusedNode(node);
    EditCell(node, kPlateColumnLP);
}

void TQZLPRListEditorDialog::DeleteActionExecute() {
    if (!Editable || LPVST->SelectedCount() == 0) return;
    if (!Confirm("Are you sure you want to delete the selected license plates?", mbNo, mbYesNo, mrYes))
        return;
    // The edited row may be among those deleted, so the editor has to go before its node does.
    if (CellEdit) CellEdit->CancelEdit();
    // The nodes are collected before the first is deleted, because GetNext cannot go on from a
    // node that is gone.
    TNodeArray selected;
    for (PVirtualNode node = LPVST->GetFirst(); node; node = LPVST->GetNext(node))
        if (LPVST->Selected(node)) selected.push_back(node);
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        LPVST->DeleteNode(*it);
}

void TQZLPRListEditorDialog::EditGroupsActionExecute() {
    if (CellEdit) CellEdit->EndEdit();
    IQZDataPtr groups;
    // Groups keeps its old value unless the group editor closed with OK and handed back what it
    // saved.
    if (!TQZLPRGroupEditorDialog::Execute(Site, &groups) || !groups) return;
    Groups = groups;
    // Rows store only the group's index and look the name up when drawn, so a repaint is enough to
    // show renamed groups.
    LPVST->InvalidateBranch(nullptr);
}

void TQZLPRListEditorDialog::RebuildMoveToGroupMenu() {
    if (CellEdit) CellEdit->CancelEdit();
    // Deletes the actions the menu owns, and their connections with them, so old entries cannot
    // fire.
    MoveToGroupMenu->clear();
    const std::vector<TQZLPRGroupEntry> entries = GroupFilterEntries();
    // Starts behind "(All groups)"; the first item offered is "(No group)", which takes the plates
    // out of their group.
    for (size_t i = 1; i < entries.size(); ++i) {
        QAction* item = MoveToGroupMenu->addAction(QText(entries[i].Text));
        item->setData(entries[i].Value);
        item->setEnabled(Editable);
        // Value and text are copied into the handler because entries is gone by the time the item
        // is clicked.
        connect(item, &QAction::triggered, this,
                [this, value = entries[i].Value, text = entries[i].Text] { MoveToGroup(value, text); });
    }
}

void TQZLPRListEditorDialog::MoveToGroup(int32_t group, const std::string& entryText) {
    if (!Editable) return;
    const int count = LPVST->SelectedCount();
    if (count == 0) {
        ShowError("No item selected.");
        return;
    }
    if (!ConfirmFmt("Are you sure to move the selected items (%d) to the group\r\n%s.", {count, entryText},
                    mbNo, mbYesNo, mrYes))
        return;
    for (PVirtualNode node = LPVST->GetFirst(); node; node = LPVST->GetNext(node))
        if (TQZLPRListVSTItem* row = Row(node); row && LPVST->Selected(node)) row->GroupIndex = group;
    const int32_t shown = GroupFilterComboBox->currentData().toInt();
    // With the filter on another group, the moved plates would vanish from view at once: filtering
    // 1 and moving to 2 switches back to "(All groups)". A filter on the target group, or none,
    // stays as it is.
    if (shown != -1 && shown != group) {
        const QSignalBlocker block(GroupFilterComboBox);
        GroupFilterComboBox->setCurrentIndex(0);
    }
    LPVST->InvalidateBranch(nullptr);
    // Needed even when the filter was left alone, since the moved rows may now match it; the
    // blocked combo did not cause this run itself.
    ApplyListFilter();
}

std::vector<std::string> TQZLPRListEditorDialog::ExportLines(bool filtered) {
    std::vector<std::string> lines;
    for (PVirtualNode node = LPVST->GetFirst(); node; node = LPVST->GetNext(node)) {
        const TQZLPRListVSTItem* row = Row(node);
        // A filtered export relies on the visibility that ApplyListFilter last set and does not
        // test the filters again.
        if (!row || (filtered && !node->Visible)) continue;
        lines.push_back(FormatLPRFileLine(*row, LPRListGroupName(Groups, row->GroupIndex)));
    }
    return lines;
}

void TQZLPRListEditorDialog::ExportRows(bool filtered) {
    // Done before the lines are built, so a value still in the editor is exported too.
    if (CellEdit) CellEdit->EndEdit();
    const std::vector<std::string> lines = ExportLines(filtered);
    if (lines.empty()) {
        ShowInfo("No license plate items in the list.");
        return;
    }
    std::string fileName;
    if (!AskFileName(FileDialog, this, true, "Select a file to export License Plates to", kExportFilter,
                     fileName))
        return;
    try {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        // Encoding comes before the file is opened, because opening empties it. A character the
        // code page lacks therefore leaves an existing file untouched.
        const std::string bytes = EncodeLPRFileText(text, FileCodePage);
        // Binary mode keeps the "\r\n" written above from being changed again on platforms that
        // translate line ends.
        std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
        if (file) file.write(bytes.data(), std::streamsize(bytes.size()));
        // Flushing first brings out errors, such as a full disk, that buffering would hide until
        // after the message of success. The test below then covers opening, writing and flushing
        // together.
        if (file) file.flush();
        if (!file) {
            ShowError("Cannot save to file.");
            return;
        }
    } catch (const EQZLPRListEditor& e) {
        ShowError(e.what());
        return;
    }
    ShowInfoFmt("%d license plates successfully exported to file\r\n%s.", {int32_t(lines.size()), fileName});
}

void TQZLPRListEditorDialog::ImportActionExecute() {
    if (!Editable) return;
    if (CellEdit) CellEdit->EndEdit();
    // The file to import.
    std::string fileName;
    if (!AskFileName(FileDialog, this, false, "Select a file to import License Plates from", kImportFilter,
                     fileName))
        return;
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        ShowError("File not found.");
        return;
    }
    std::ostringstream content;
    // An empty file sets the failure flag of content, not of file, so it passes the check below
    // and ends in the message that the file has no items.
    content << file.rdbuf();
    if (file.bad()) {
        ShowError("File not found.");
        return;
    }
    const std::string text = DecodeLPRFileText(content.str(), FileCodePage);
    if (text.empty()) {
        ShowInfo("No license plate items in the file.");
        return;
    }
    // The text split into records.
    const std::vector<std::vector<std::string>> records = ParseLPRFileText(text);
    // The group the imported plates join.
    int32_t groupIndex = -1;
    // Up to here the list has not been changed, so cancelling has nothing to undo.
    if (!ExecuteLPRListEditorImportDialog(GroupFilterEntries(), LPRFileHasGroupIDs(records), groupIndex,
                                          ImportRun))
        return;
    // The plates added.
    int32_t count = 0;
    LPVST->BeginUpdate();
    for (const std::vector<std::string>& fields : records) {
        if (fields.empty()) continue;
        // A record that fails is logged and left out; the others are still imported, and count
        // holds only the rows added. They come in enabled, as the file has no field for that.
        try {
            AddRow(LPRRowFromFields(fields, groupIndex), true);
            ++count;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    LPVST->EndUpdate();
    // The group filter filled again without a change notice.
    {
        const QSignalBlocker block(GroupFilterComboBox);
        // Back to "(All groups)", so that the group filter cannot hide the imported plates. The
        // two text filters stay in force and are applied to the new rows next.
        GroupFilterComboBox->setCurrentIndex(0);
    }
    ApplyListFilter();
    // What was imported.
    if (count == 0)
        ShowInfo("No license plate imported.");
    else
        ShowInfoFmt("%d license plates successfully imported from file\r\n%s.", {count, fileName});
}

void TQZLPRListEditorDialog::ResortAndShow(PVirtualNode node) {
    // Sorting can move the row, so scrolling to it has to come afterwards. An unsorted list keeps
    // its order.
    if (LPVST->SortColumn() != NoColumn) LPVST->Sort(nullptr, LPVST->SortColumn(), LPVST->SortDirection());
    LPVST->ScrollIntoView(node);
    LPVST->SetFocusedNode(node);
}

// Called from within the editor's report of its text, while the edit is still finishing. Sorting,
// focusing or opening another editor there would interfere with it, so the work is queued; Qt
// drops the call if the dialog is destroyed first.
void TQZLPRListEditorDialog::AfterTextEdit(PVirtualNode node, int column, bool openDescription) {
    // After the edit has finished: sorted again, the row in view and focused.
    QMetaObject::invokeMethod(
        this,
        [this, node, column, openDescription] {
            // The row may have been deleted between the queuing and this call.
            if (!TreeHoldsNode(LPVST, node)) return;
            ResortAndShow(node);
            // Leads from the plate straight to the description when a new row is filled in, and
            // only after the sort, so that the editor opens at the row's final place.
            if (openDescription && column == kPlateColumnLP) EditCell(node, kPlateColumnDescription);
        },
        Qt::QueuedConnection);
}

bool TQZLPRListEditorDialog::EditCell(PVirtualNode node, int column) {
    TQZLPRListVSTItem* row = Row(node);
    // The Enabled column lies outside this range: it is changed through its check box, not an
    // editor.
    if (!Editable || !row || column < kPlateColumnLP || column > kPlateColumnDescription) return false;
    // Only one editor is open at a time, and the earlier one gives its value to its row before the
    // next opens.
    if (CellEdit) CellEdit->EndEdit();
    TQZCellEditLink* link = nullptr;
    switch (column) {
    case kPlateColumnLP:
    case kPlateColumnDescription: {
        // Taken before the edit begins, as it tells a freshly added row from one being corrected.
        // Only the former goes on to the description.
        const bool wasEmpty = row->LP.empty() && row->Description.empty();
        link = new TQZTextEditLink(
            column == kPlateColumnLP ? row->LP : row->Description,
            [this, wasEmpty](TQZVirtualStringTree* tree, PVirtualNode edited, int editedColumn,
                             const std::string& text) {
                // The row is looked up again from its node when the text arrives; holding the
                // pointer from the start of the edit would tie the handler to a record that may be
                // gone.
                TQZLPRListVSTItem* target = Row(edited);
                if (!target) return;
                (editedColumn == kPlateColumnLP ? target->LP : target->Description) = text;
                tree->RepaintNode(edited);
                AfterTextEdit(edited, editedColumn,
                              wasEmpty && editedColumn == kPlateColumnLP && !text.empty());
            },
            this);
        break;
    }
    case kPlateColumnFontColor:
    case kPlateColumnBackColor:
        // Given a plate colour rather than a screen colour, the link reports a plate colour, which
        // can be stored in the row without conversion.
        link = new TQZLPRColorPropertyEditLink(
            column == kPlateColumnFontColor ? row->FontColor : row->BackColor,
            [this, column](TQZVirtualStringTree*, PVirtualNode edited, TQZLPRColor color) {
                if (TQZLPRListVSTItem* target = Row(edited))
                    (column == kPlateColumnFontColor ? target->FontColor : target->BackColor) = color;
            },
            this);
        break;
    default: {
        std::vector<TQZLPRGroupEntry> entries = GroupFilterEntries();
        // Drops "(All groups)", which must never be stored as a plate's group.
        if (!entries.empty()) entries.erase(entries.begin());
        link = new TGroupEditLink(
            std::move(entries), row->GroupIndex,
            [this](TQZVirtualStringTree*, PVirtualNode edited, int32_t group) {
                if (TQZLPRListVSTItem* target = Row(edited)) target->GroupIndex = group;
            },
            this);
    }
    }
    // Remembered so that a later edit, a save or the closing of the dialog can end this one.
    CellEdit = link;
    return OpenCellEditLink(link, LPVST, node, column);
}

bool TQZLPRListEditorDialog::eventFilter(QObject* watched, QEvent* event) {
    // F2 starts with the plate, whichever column was clicked last. m_focusedAtPress carries the
    // row focused at the mouse press over to the release, so a first click on a row only focuses
    // it.
    if (HandleCellEditEvent(this, LPVST, watched, event, m_focusedAtPress, kPlateColumnLP,
                            [this](PVirtualNode node, int column) { return EditCell(node, column); }))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TQZLPRListEditorDialog::Execute(const IQZSiteConnectionPtr& site) {
    try {
        // The right is read before the dialog is built, as the constructor sets the title, buttons
        // and actions by it.
        const bool editable = LPRListsEditable(site);
        TQZLPRListEditorDialog dialog(site, editable, QApplication::activeWindow());
        dialog.LoadList();
        const int result = dialog.exec();
        // Reports how the dialog was closed: plates saved with Apply and followed by Cancel still
        // give false.
        return editable && result == QDialog::Accepted;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

TQZUndoProc RegisterLPREditorDialogs() {
    TQZUndoList undo;
    // Both present entries are recorded before either is replaced; in the other order the undo
    // would bring back the new handlers. The caller receives the undo procedure and decides when
    // to run it.
    undo.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, cdPlateList);
    undo.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, cdPlateGroups);
    SetCameraDialogEntry(
        cdPlateList, [](TQZCameraDialogArgs& args) { return TQZLPRListEditorDialog::Execute(args.Host); });
    SetCameraDialogEntry(
        cdPlateGroups, [](TQZCameraDialogArgs& args) { return TQZLPRGroupEditorDialog::Execute(args.Host); });
    return undo.Release();
}

#include "moc_QZLPRListEditorDialog.cpp"
