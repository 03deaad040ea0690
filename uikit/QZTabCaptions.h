#pragma once
// Settings pages of different kinds have different tabs; what carries over from one page to the next is
// the caption of the tab the operator had open, never its index.
#include <string>

class QTabWidget;

// The caption of the open tab; empty when none is open.
std::string ActiveTabCaption(const QTabWidget& tabs);
// Opens the first tab of that caption; an empty caption, or one no tab has, leaves the open tab.
void SelectTabByCaption(QTabWidget& tabs, const std::string& caption);
