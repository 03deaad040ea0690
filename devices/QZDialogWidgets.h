#pragma once
// Small makers for the widgets of the settings dialogs that are laid out in code: each widget gets the object
// name of its form field, so tests and the dialogs' own code find it by that name.
#include <QString>

class QCheckBox;
class QLabel;
class QSlider;
class QVBoxLayout;
class QWidget;

QLabel* NewLabel(QWidget* parent, const QString& caption, const char* name = nullptr);
QCheckBox* NewCheck(QWidget* parent, const char* caption, const char* name);
// A horizontal track bar over the range; with a tick interval, its ticks below.
QSlider* NewBar(QWidget* parent, const char* name, int minimum, int maximum, int tick = 0);
// A caption above a track bar between its range labels, added to a page.
void AddBarRows(QVBoxLayout* page, QLabel* caption, QSlider* bar, QLabel* minLabel, QLabel* maxLabel);
