#pragma once
// The selection dialog of the debug frame drawing: a check list of layer or OSD names, "Select All",
// "Deselect All" and "Ok". Only "Ok" writes the choice back; closing the window any other way changes
// nothing.
#include <QDialog>
#include <string>

#include "foundation/QZList.h"

class QListWidget;
class QPushButton;

class TQZCustomRenderLayersForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZCustomRenderLayersForm(QWidget* parent = nullptr);

    // The names of the list in its order, checked where the value is 1.
    void LoadList(const TQZStringIntegerList& list);
    // The list cleared and refilled in the check list's order: 1 checked, 0 unchecked.
    void SaveList(TQZStringIntegerList& list) const;

    QListWidget* LayersCheckListBox;
    QPushButton* SelectAllButtom;
    QPushButton* DeselectAllButton;
    QPushButton* OkButton;

  private:
    void CheckAll(bool checked);
};

// Shows the dialog modally titled caption over list; true and the list rewritten on "Ok", else false and the
// list unchanged.
bool ExecuteCustomRenderLayersFrm(const std::string& caption, TQZStringIntegerList& list);
