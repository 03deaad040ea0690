/*
 * Carries the open tab over as text: one function turns the current index into its caption, the
 * other scans the tabs from index 0 and opens the first exact match.
 */
#include "uikit/QZTabCaptions.h"

#include <QTabWidget>

std::string ActiveTabCaption(const QTabWidget& tabs) {
    const int index = tabs.currentIndex();
    return index < 0 ? std::string() : tabs.tabText(index).toStdString();
}

void SelectTabByCaption(QTabWidget& tabs, const std::string& caption) {
    if (caption.empty()) return;
    const QString wanted = QString::fromStdString(caption);
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i) == wanted) {
            tabs.setCurrentIndex(i);
            return;
        }
}
