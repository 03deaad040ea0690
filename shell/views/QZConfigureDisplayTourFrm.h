#pragma once
// The dialog "Configure sequence of views": the operator edits the tours of views. It works on a copy of
// the tour manager's tours and hands the copy back on "Ok".
//
// The presets list always ends with a placeholder row (no view, 10 seconds) drawn in bold; choosing a
// view in it makes it a preset and adds a new placeholder. Cells of the view and seconds columns are
// edited in place: a drop-down list of the saved views, or a text box holding the seconds.
#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/views/QZDisplayViewTourMgr.h"
#include "sitecomponents/QZClientViewMgr.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TQZConfigureDisplayTourForm : public QDialog {
  public:
    TQZConfigureDisplayTourForm(TQZDisplayViewTourMgr& manager, std::shared_ptr<TQZClientViewMgr> views,
                                bool readOnly, QWidget* parent = nullptr);
    ~TQZConfigureDisplayTourForm() override;

    // The rows shown, the placeholder last.
    const std::vector<std::pair<TGUID, int32_t>>& Rows() const { return m_rows; }
    int32_t SelectedRow() const;
    void SelectRow(int32_t row);
    int32_t CurrentSequence() const { return m_current; }
    // In-place editing of a cell (column 1 view, 2 seconds); the open editor is one of these two.
    void EditCell(int32_t row, int32_t column);
    bool IsEditing() const { return m_editRow >= 0; }
    // Stores what the editor holds. Returns true when an editor was open.
    bool EndEdit();
    QComboBox* ViewEditor() const { return m_viewEditor; }
    QLineEdit* SecondsEditor() const { return m_secondsEditor; }
    // A row dragged onto another (to: the target row; past the end or the placeholder: above the
    // placeholder).
    void DropRow(int32_t from, int32_t to);

    // The dialog's own tours.
    TQZDisplayTour Tours;

    QLabel* HeaderImage = nullptr;
    QListWidget* ToursVST = nullptr;
    QTreeWidget* PresetsVST = nullptr;
    QAction* NewSequenceAction = nullptr;
    QAction* DeleteSequenceAction = nullptr;
    QAction* RenameSequenceAction = nullptr;
    QAction* AddAllAction = nullptr;
    QAction* InsertAction = nullptr;
    QAction* DeleteAction = nullptr;
    QAction* MoveUpAction = nullptr;
    QAction* MoveDownAction = nullptr;
    QAction* ClearAction = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void NewSequence();
    void DeleteSequence();
    void RenameSequence();
    void AddAll();
    void InsertRow();
    void DeleteRow();
    void MoveUp();
    void MoveDown();
    void ClearRows();
    void OkClick();

    void FillSequences(int32_t select);
    void SequenceChanged(int32_t row);
    void ShowPresets(int32_t sequence);
    void StorePresets();
    void RefreshRows(int32_t select);
    void UpdateActions();
    void CellClicked(QTreeWidgetItem* item, int column);
    // Saved views: local, then global.
    std::vector<TQZDisplayViewListPtr> AllViews() const;
    std::string ViewName(const TGUID& viewID) const;
    bool NameTaken(const std::string& name, int32_t except) const;
    int32_t PlaceholderRow() const { return int32_t(m_rows.size()) - 1; }
    void OpenViewEditor(int32_t row, bool preselectFirst);

    TQZDisplayViewTourMgr& m_manager;
    std::shared_ptr<TQZClientViewMgr> m_views;
    bool m_readOnly;
    int32_t m_current = -1;
    std::vector<std::pair<TGUID, int32_t>> m_rows;
    int32_t m_editRow = -1;
    int32_t m_editColumn = -1;
    QComboBox* m_viewEditor = nullptr;
    QLineEdit* m_secondsEditor = nullptr;
    bool m_filling = false;
};

// Shows the dialog; true when it was closed with "Ok" (the tours are then in force).
bool ExecuteConfigureDisplayTour(TQZDisplayViewTourMgr& manager, std::shared_ptr<TQZClientViewMgr> views,
                                 bool readOnly);
