#pragma once
// "Configure PTZ": the presets of one PTZ camera, renamed, deleted and reordered, and (for cameras that
// address presets by number) preset positions that exist in the camera registered under a name. The changes
// are collected here and sent in one batch through the camera's PTZ controller on "Apply" and "Ok"; the
// dialog never moves the camera.
#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sitecomponents/QZBaseClientCamera.h"

class TQZConfigurePTZForm : public QDialog {
  public:
    TQZConfigurePTZForm(TQZBaseClientCamera& camera, bool readOnly, std::function<void()> onChanged,
                        QWidget* parent = nullptr);

    // The buttons' actions.
    void AddPresetPosition();
    void RenamePreset();
    void DeletePreset();
    void MovePreset(int delta);
    // Sends the collected changes (Apply and Ok).
    void SendChanges();
    void Apply();
    void Ok();

    // A press on the list at the point (viewport coordinates): the row buttons follow whether it hit a row.
    void ListPressed(QPoint point);
    bool HasPresetPosition() const { return m_presetPosition; }
    // The names shown, top to bottom.
    std::vector<std::string> ShownNames() const;

    QTreeWidget* PresetsListView = nullptr;
    QPushButton* AddPositionButton = nullptr;
    QPushButton* RenameButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* MoveUpButton = nullptr;
    QPushButton* MoveDownButton = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void LoadList();
    void AddRow(const std::string& name, int32_t position);
    void SetRowButtons(bool on);
    bool NameShown(const std::string& name) const;
    int SelectedRow() const;

    IQZClientPTZControllerPtr m_controller;
    bool m_readOnly;
    bool m_presetPosition;
    std::function<void()> m_onChanged;
    // Per row: the loaded name (empty for a preset added here) and the position.
    std::vector<std::pair<std::string, int32_t>> m_rows;
    std::vector<std::string> m_deleted;
    std::map<std::string, std::string> m_renamed; // loaded name -> latest name
    std::vector<std::pair<std::string, int32_t>> m_added;
};

// The whole text as a decimal integer (an optional sign); false for anything else.
bool ParseDecimalInteger(const std::string& text, int32_t& value);

// Runs the dialog modally; true when it closed with "Ok". onChanged runs after every batch sent.
bool ConfigurePTZExecute(TQZBaseClientCamera& camera, bool readOnly, std::function<void()> onChanged);
