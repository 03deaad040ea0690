#pragma once
// The buffer dialogs of a storage server's page: "Add buffer" / "Resize buffer" (a server folder and a size
// in GB, with the drive's free space asked from the server's "DiskManager") and "Add archive buffer" (a
// server folder). Both browse the server's folders with the common folder dialog. UI thread only.
#include <QDialog>

#include <functional>
#include <string>

#include "foundation/QZGuid.h"
#include "uikit/QZFrameServices.h"

class QLabel;
class QLineEdit;
class QPushButton;

enum TQZStorageBufferDialogMode { bdmAdd, bdmResize };

inline constexpr int32_t kStorageMinBufferSizeGB = 4;
inline constexpr int32_t kStorageMaxBufferSizeGB = 32767;

// What a dialog's "&Browse..." runs to choose a server folder; true for OK. Empty: the server folder dialog.
using TQZStorageFolderBrowseProc =
    std::function<bool(const IQZFrameSiteConnectionPtr& site, const TGUID& serverID, std::string& folder)>;

// "DriveIndex" of a server folder: the upper-cased first letter's code minus 64 (A = 1); 0 for none.
int32_t StorageDriveIndex(const std::string& folder);

class TStorageBufferFolderDialog : public QDialog {
    Q_OBJECT
  public:
    TStorageBufferFolderDialog(TQZStorageBufferDialogMode mode, IQZFrameSiteConnectionPtr site,
                               const TGUID& serverID, const std::string& folder, int32_t sizeGB,
                               QWidget* parent = nullptr);

    QLineEdit* FolderEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QLineEdit* SizeEdit = nullptr;
    QLabel* FreeSpaceLabel = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QWidget* Footer = nullptr;

    TQZStorageBufferDialogMode Mode() const { return m_mode; }
    int32_t MinimumSize() const { return m_minimum; }
    // Asks the free space of the folder's drive and shows it; -1 when unknown.
    int64_t ShowFreeSpace();
    // What "&Browse..." does once a folder is chosen.
    void FolderChosen(const std::string& folder);
    TQZStorageFolderBrowseProc BrowseProc;
    void BrowseClick();
    // Checks the input (error box and focus on a fault); true when the dialog may close with OK.
    bool CheckInput();
    std::string Folder() const;
    // The typed size, or fallback when it does not parse.
    int32_t SizeGB(int32_t fallback) const;

    void accept() override;

  private:
    TQZStorageBufferDialogMode m_mode;
    IQZFrameSiteConnectionPtr m_site;
    TGUID m_serverID;
    int32_t m_minimum = kStorageMinBufferSizeGB;
};

class TQZStorageArchiveBufferFolderDialog : public QDialog {
    Q_OBJECT
  public:
    TQZStorageArchiveBufferFolderDialog(IQZFrameSiteConnectionPtr site, const TGUID& serverID,
                                        const std::string& folder, QWidget* parent = nullptr);
    QLineEdit* FolderEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* OKButton = nullptr;
    QWidget* Footer = nullptr;
    TQZStorageFolderBrowseProc BrowseProc;
    void BrowseClick();
    void accept() override;

  private:
    IQZFrameSiteConnectionPtr m_site;
    TGUID m_serverID;
};

// Runs the buffer dialog; on OK folder and sizeGB hold the input.
bool QZStorageBufferFolderDialogExecute(TQZStorageBufferDialogMode mode,
                                        const IQZFrameSiteConnectionPtr& site, const TGUID& serverID,
                                        std::string& folder, int32_t& sizeGB, QWidget* parent = nullptr);
bool QZStorageArchiveBufferFolderDialogExecute(const IQZFrameSiteConnectionPtr& site, const TGUID& serverID,
                                               std::string& folder, QWidget* parent = nullptr);
