#pragma once
// "Configure Guard Tour": every guard tour of one PTZ camera. Tours are made, renamed and deleted in the tour
// list; the selected tour's steps (a preset and the seconds the camera waits there) are edited in a grid that
// always ends with one empty row offering "Click here to add preset". The tours are read from the server when
// the dialog opens; "Ok" writes them into the camera's tour object (the entry point then sends them).
//
// The grid is a tree view whose editors are delegates: a list-only drop-down of the camera's presets and a
// line edit for the seconds.
#include <QDialog>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <string>
#include <utility>
#include <vector>

#include "sitecomponents/QZBaseClientCamera.h"

class TQZConfigurePTZGuardTourForm;

// The grid of steps: rows dragged within it never land below the trailing row.
class TQZGuardTourGrid : public QTreeWidget {
  public:
    explicit TQZGuardTourGrid(TQZConfigurePTZGuardTourForm* form, QWidget* parent);
    // The form is going: the grid's events (the focus leaving as the dialog hides) no longer reach it.
    void DetachForm() { m_form = nullptr; }

  protected:
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    TQZConfigurePTZGuardTourForm* m_form;
};

class TQZConfigurePTZGuardTourForm : public QDialog {
  public:
    struct TTour {
        std::string Name;
        bool RandomOrder = false;
        std::vector<std::pair<std::string, int32_t>> Steps; // preset name, seconds
    };
    static constexpr int kColumnIndex = 0, kColumnName = 1, kColumnInterval = 2;
    static constexpr int32_t kDefaultInterval = 10;

    TQZConfigurePTZGuardTourForm(TQZBaseClientCamera* camera, bool readOnly, QWidget* parent = nullptr);
    ~TQZConfigurePTZGuardTourForm() override;

    // Tours.
    void NewTour();
    void RenameTour();
    void DeleteTour();
    // Makes the tour of the list row current (a press on a tour other than the current one).
    void SelectTour(int row);
    // Grid actions.
    void AddAll();
    void InsertStep();
    void DeleteStep();
    void MoveStep(int delta);
    void ClearSteps();
    void Ok();

    // Editing: opens the editor of a cell (as a click on it does) and ends the edit in progress.
    void ClickCell(int row, int column);
    void EndEdit();
    // The preset chosen in a name editor of the row (as the drop-down does).
    void ChooseName(int row, const std::string& name);
    // Moves the step of row source by a drop on row target (-1: empty space).
    void DropRow(int source, int target);
    // Enter/Down (+1) or Up (-1) in an editor: the next or previous row gets focus and selection.
    void StepRow(int delta);

    // What the grid shows, trailing row included: (name, seconds) per row.
    std::vector<std::pair<std::string, int32_t>> GridRows() const;
    const std::vector<TTour>& Tours() const { return m_tours; }
    int CurrentTour() const { return m_current; }
    // The grid's row text of a column (the trailing row's "Click here to add preset" and "-").
    std::string CellText(int row, int column) const;
    bool IsTrailing(int row) const;

    QTreeWidget* ToursVST = nullptr;
    TQZGuardTourGrid* PresetsVST = nullptr;
    QPushButton* NewTourButton = nullptr;
    QPushButton* RenameTourButton = nullptr;
    QPushButton* DeleteTourButton = nullptr;
    QPushButton* AddAllButton = nullptr;
    QPushButton* InsertButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* MoveUpButton = nullptr;
    QPushButton* MoveDownButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Used by the grid and its editors.
    std::vector<std::string> PresetNames() const;
    bool TakeRowInserted() { return std::exchange(m_rowInserted, false); }
    void EditorClosed() { m_lastClicked = {-1, -1}; }
    void UpdateActions();
    bool DropJustEnded(QPoint point) { return std::exchange(m_lastDrop, QPoint(-1, -1)) == point; }
    void SetLastDrop(QPoint point) { m_lastDrop = point; }
    void SetRowValues(int row, const std::string& name, int32_t seconds);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

  private:
    void StoreGrid();
    void ShowTour(int index);
    void AddTrailingRow();
    void AppendRow(const std::string& name, int32_t seconds);
    void InsertRow(int row, const std::string& name, int32_t seconds);
    void Renumber();
    int SelectedStep() const;
    int TourIndexOfName(const std::string& name) const;
    void OpenEditor(int row, int column);
    bool Editing() const;

    TQZBaseClientCamera* m_camera;
    IQZClientPTZControllerPtr m_controller;
    bool m_readOnly;
    std::vector<TTour> m_tours;
    int m_current = -1;
    std::pair<int, int> m_lastClicked{-1, -1};
    QPoint m_lastDrop{-1, -1};
    bool m_rowInserted = false;
};

// Runs the dialog modally; on "Ok" with a camera the camera sends its tours to the server. True exactly when
// the dialog closed with "Ok".
bool ExecuteConfigurePTZGuardTour(TQZBaseClientCamera* camera, bool readOnly);

// Files the presets and guard tours dialogs in the cameras' dialog table.
void RegisterPTZDialogs();
