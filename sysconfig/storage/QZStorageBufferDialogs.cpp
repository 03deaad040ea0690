/*
 * Holds the two dialogs that choose a storage buffer: one for the folder and size of a normal
 * buffer, when adding or resizing, and one for just the folder of an archive buffer. Both build
 * their folder row and footer with the same helpers and check the input in accept, so OK closes
 * them only with input that passes. The buffer dialog also asks the server for the free space of
 * the chosen drive and uses the answer to propose a size. The Execute functions run a dialog
 * modally and write to the caller's variables only after OK.
 */
#include "sysconfig/storage/QZStorageBufferDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>
#include <charconv>
#include <utility>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZFormat.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFolderSelectDialog.h"

namespace {

// 1024 * 1024 * 1024 bytes, so the sizes labelled GB in the dialog are binary gigabytes.
constexpr int64_t kGB = 1073741824;
constexpr int64_t kProposeAbove = 8589934592; // 8 GiB

// BrowseProc, when set, takes the place of the standard folder dialog. The folder goes in as the
// starting point and comes back as the choice; callers use it only when the result is true.
bool Browse(const TQZStorageFolderBrowseProc& proc, const IQZFrameSiteConnectionPtr& site,
            const TGUID& serverID, std::string& folder) {
    if (proc) return proc(site, serverID, folder);
    return QZFolderSelectDialogExecute(site, serverID, folder, false, false);
}

// A folder line with its "&Browse..." button.
QWidget* FolderRow(QWidget* owner, QLineEdit*& edit, QPushButton*& browse) {
    // The edit and the button are handed back through the reference parameters, so each dialog
    // keeps them in its own members. The row owns both as their Qt parent.
    auto* row = new QWidget(owner);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit(row);
    edit->setObjectName(QStringLiteral("FolderEdit"));
    browse = new QPushButton(QStringLiteral("&Browse..."), row);
    browse->setObjectName(QStringLiteral("BrowseButton"));
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return row;
}

// The buttons are connected to the virtual QDialog::accept and reject, so OK runs the dialog's own
// accept with its checks, and Cancel skips them.
QWidget* AddFooter(QDialog* dialog, QVBoxLayout* layout, QPushButton*& ok) {
    auto* footer = new QWidget(dialog);
    footer->setObjectName(QStringLiteral("Footer"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, footer);
    ok = buttons->button(QDialogButtonBox::Ok);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->addStretch(1);
    footerLayout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(footer);
    ApplyDialogBranding(footer);
    return footer;
}

// Reads a whole decimal number and nothing else. " +12 " gives 12; "12GB", "1.5", blank text and
// numbers beyond 32 bits fail. The value is to be used only when the result is true, since "12GB"
// stores 12 before failing.
bool ParseInt(const std::string& text, int32_t& value) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    if (a == b) return false;
    const char* first = text.data() + a;
    // std::from_chars accepts a minus sign but not a plus, so the plus is stepped over here.
    if (*first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, text.data() + b, value);
    // from_chars stops without error at the first character that is not a digit, so reaching the
    // end of the trimmed text is what rules out trailing characters.
    return ec == std::errc() && end == text.data() + b;
}

} // namespace

// Numbers drives by letter from A = 1, whatever the case: "c:\data" gives 67 - 64 = 3. An empty
// folder gives 0. Only the first character counts, so the rest of the path plays no part.
int32_t StorageDriveIndex(const std::string& folder) {
    if (folder.empty()) return 0;
    return int32_t(std::toupper(static_cast<unsigned char>(folder[0]))) - 64;
}

// ---------------------------------------------------------------------------------------------------------
// Buffer dialog

TStorageBufferFolderDialog::TStorageBufferFolderDialog(TQZStorageBufferDialogMode mode,
                                                       IQZFrameSiteConnectionPtr site, const TGUID& serverID,
                                                       const std::string& folder, int32_t sizeGB,
                                                       QWidget* parent)
    : QDialog(parent), m_mode(mode), m_site(std::move(site)), m_serverID(serverID) {
    setObjectName(QStringLiteral("StorageBufferFolderDialog"));
    // An out-of-range size is shown as 0 instead of being rejected. In that case 0 is also below
    // what CheckInput lets through, so the user has to enter a size.
    if (sizeGB < 0 || sizeGB > kStorageMaxBufferSizeGB) sizeGB = 0;
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout();
    fields->addRow(QStringLiteral("&Folder:"), FolderRow(this, FolderEdit, BrowseButton));
    SizeEdit = new QLineEdit(this);
    SizeEdit->setObjectName(QStringLiteral("SizeEdit"));
    fields->addRow(QStringLiteral("&Size (GB):"), SizeEdit);
    FreeSpaceLabel = new QLabel(QStringLiteral("Unknown"), this);
    FreeSpaceLabel->setObjectName(QStringLiteral("FreeSpaceLabel"));
    fields->addRow(QStringLiteral("Free space:"), FreeSpaceLabel);
    layout->addLayout(fields);
    Footer = AddFooter(this, layout, OKButton);
    connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseClick(); });

    if (mode == bdmAdd) {
        setWindowTitle(QStringLiteral("Add buffer"));
        m_minimum = kStorageMinBufferSizeGB;
    } else {
        // Resizing keeps the buffer where it is: the folder is shown but cannot be edited or
        // browsed, which leaves the size as the only input.
        setWindowTitle(QStringLiteral("Resize buffer"));
        m_minimum = sizeGB;
        FolderEdit->setEnabled(false);
        BrowseButton->setEnabled(false);
    }
    SizeEdit->setText(QString::number(sizeGB));
    FolderEdit->setText(QString::fromStdString(folder));
    // Has to follow the folder text, because the drive is taken from the edit field. In resize
    // mode this is the only time the free space is asked for.
    ShowFreeSpace();
    if (mode == bdmAdd)
        FolderEdit->setFocus();
    else
        SizeEdit->setFocus();
}

std::string TStorageBufferFolderDialog::Folder() const {
    return FolderEdit->text().toStdString();
}

// The fallback stands in for text that is not a number; no range is checked here.
int32_t TStorageBufferFolderDialog::SizeGB(int32_t fallback) const {
    int32_t value = 0;
    return ParseInt(SizeEdit->text().toStdString(), value) ? value : fallback;
}

// Asks the server, since the folder is on its drives and not on this machine, and waits for the
// answer. Returns the free bytes, or -1 when there is no folder, no connection, no usable answer
// or an error. The label then reads "Unknown", and the dialog stays usable.
int64_t TStorageBufferFolderDialog::ShowFreeSpace() {
    const std::string folder = Folder();
    int64_t free = -1;
    if (!folder.empty() && m_site) {
        try {
            IQZDataPtr request = CreateQZData();
            request->SetInteger("DriveIndex", StorageDriveIndex(folder));
            const IQZDataPtr answer = m_site->CallServerComponentProc(
                m_serverID, "DiskManager", "GetFreeSpaceOnDrive", request, kQZComponentCallTimeout);
            // The existence check keeps an answer without the field apart from a drive that really
            // has 0 bytes free.
            if (answer && answer->Exists("FreeSpace")) free = answer->GetInt64("FreeSpace", -1);
        } catch (const std::exception&) {
            free = -1;
        }
    }
    // The division is done in double to keep the decimal: 1610612736 bytes show as 1.5 GB.
    FreeSpaceLabel->setText(free < 0
                                ? QStringLiteral("Unknown")
                                : QString::fromStdString(Format("%.1f GB", {double(free) / double(kGB)})));
    return free;
}

// Runs after a browse, not while typing. The label is updated in both cases, but a size is
// proposed only when adding.
void TStorageBufferFolderDialog::FolderChosen(const std::string& folder) {
    FolderEdit->setText(QString::fromStdString(folder));
    const int64_t free = ShowFreeSpace();
    // Proposes the free space in whole gigabytes less 4, so the buffer does not take the entire
    // drive: 100.7 GB free proposes 96. Starting above 8 GB keeps the proposal at 4 or more, and
    // an unknown size of -1 never gets this far. It overwrites whatever size was entered.
    if (m_mode == bdmAdd && free > kProposeAbove) SizeEdit->setText(QString::number(free / kGB - 4));
}

void TStorageBufferFolderDialog::BrowseClick() {
    std::string folder = Folder();
    if (Browse(BrowseProc, m_site, m_serverID, folder)) FolderChosen(folder);
}

// Stops at the first problem, reports it and puts the focus on the field to correct. The size is
// parsed again here, without SizeGB, because a fallback would hide text that is not a number.
bool TStorageBufferFolderDialog::CheckInput() {
    if (Folder().empty()) {
        ShowError("Invalid folder path.");
        FolderEdit->setFocus();
        return false;
    }
    int32_t size = 0;
    if (!ParseInt(SizeEdit->text().toStdString(), size)) {
        ShowError("Invalid buffer size.");
        SizeEdit->setFocus();
        return false;
    }
    if (size < kStorageMinBufferSizeGB) {
        ShowErrorFmt("The specified buffer size is too small.\r\nThe minimum required size is %d GB.",
                     {kStorageMinBufferSizeGB});
        SizeEdit->setFocus();
        return false;
    }
    return true;
}

// Leaving out the base call keeps the dialog open with the entered values.
void TStorageBufferFolderDialog::accept() {
    if (CheckInput()) QDialog::accept();
}

bool QZStorageBufferFolderDialogExecute(TQZStorageBufferDialogMode mode,
                                        const IQZFrameSiteConnectionPtr& site, const TGUID& serverID,
                                        std::string& folder, int32_t& sizeGB, QWidget* parent) {
    TStorageBufferFolderDialog dialog(mode, site, serverID, folder, sizeGB, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    // sizeGB is both the fallback and the target, so the caller's value would survive unreadable
    // text. After OK, CheckInput has already parsed the same text.
    sizeGB = dialog.SizeGB(sizeGB);
    folder = dialog.Folder();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Archive dialog

TQZStorageArchiveBufferFolderDialog::TQZStorageArchiveBufferFolderDialog(IQZFrameSiteConnectionPtr site,
                                                                         const TGUID& serverID,
                                                                         const std::string& folder,
                                                                         QWidget* parent)
    : QDialog(parent), m_site(std::move(site)), m_serverID(serverID) {
    setObjectName(QStringLiteral("StorageArchiveBufferFolderDialog"));
    setWindowTitle(QStringLiteral("Add archive buffer"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select folder that contains the archive files."), this));
    layout->addWidget(FolderRow(this, FolderEdit, BrowseButton));
    Footer = AddFooter(this, layout, OKButton);
    FolderEdit->setText(QString::fromStdString(folder));
    connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseClick(); });
    FolderEdit->setFocus();
}

void TQZStorageArchiveBufferFolderDialog::BrowseClick() {
    std::string folder = FolderEdit->text().toStdString();
    // The choice only goes into the field; no size or free space is involved here.
    if (Browse(BrowseProc, m_site, m_serverID, folder)) FolderEdit->setText(QString::fromStdString(folder));
}

void TQZStorageArchiveBufferFolderDialog::accept() {
    // Only an empty field is refused. Whether the folder exists or holds archive files is not
    // checked at this point.
    if (FolderEdit->text().isEmpty()) {
        ShowError("Invalid folder path.");
        FolderEdit->setFocus();
        return;
    }
    QDialog::accept();
}

bool QZStorageArchiveBufferFolderDialogExecute(const IQZFrameSiteConnectionPtr& site, const TGUID& serverID,
                                               std::string& folder, QWidget* parent) {
    TQZStorageArchiveBufferFolderDialog dialog(site, serverID, folder, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Reached after OK only, so the caller's folder is untouched on Cancel and is never empty
    // after a true result.
    folder = dialog.FolderEdit->text().toStdString();
    return true;
}

#include "moc_QZStorageBufferDialogs.cpp"
