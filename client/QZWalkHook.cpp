// The walk hook: see QZWalkHook.h.
#include "client/QZWalkHook.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTabBar>
#include <QToolButton>
#include <QTreeView>

#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

#include "uikit/QZServerWaitLoop.h"

namespace {

// One found thing: its widget and its rectangle on the screen.
struct TWalkMatch {
    TWalkMatch() = default;
    TWalkMatch(QWidget* widget, QRect rect, bool current = false, QPersistentModelIndex index = {})
        : Widget(widget), Rect(rect), Current(current), Index(std::move(index)) {}
    // Not owned. A match is found and used within one Answer call and is never kept for the next
    // command.
    QWidget* Widget = nullptr;
    QRect Rect;
    bool Current = false;        // a tab: the current one; an item view's entry: its row checked
    QPersistentModelIndex Index; // an item view's entry
};

// Removes every ampersand, so the caption "&File" is matched by "File". The text searched for is
// not stripped and must come without them.
QString Plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

// Keeps one message to one line: a line break inside a text becomes a space, and only the last
// byte is a newline. The loop carries on after a partial write; a failed write drops the rest
// silently.
void WriteLine(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.replace('\n', ' ');
    bytes.append('\n');
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) return;
        done += n;
    }
}

QRect GlobalRect(const QWidget* widget, const QRect& local) {
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

// The windows in the order a user meets them: popups, the modal window, then the others.
QList<QWidget*> Windows() {
    QList<QWidget*> windows;
    if (QWidget* popup = QApplication::activePopupWidget()) windows.append(popup);
    if (QWidget* modal = QApplication::activeModalWidget()) windows.append(modal);
    // The popup and the modal window are top-level widgets too, so they are skipped here. A
    // command's match number counts in this order, which makes a match in a popup come before one
    // in the main window.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !windows.contains(window)) windows.append(window);
    return windows;
}

// isVisible stays true for a child scrolled or clipped out of its parent; the empty visible region
// rules it out.
bool Shown(const QWidget* widget) {
    return widget->isVisible() && !widget->visibleRegion().isEmpty();
}

// The entries of an item view whose text matches, only those a user can reach (a tree's under expanded
// entries), brought into view.
void ItemMatches(QAbstractItemView* view, const QString& text, QList<TWalkMatch>& matches) {
    QAbstractItemModel* model = view->model();
    if (!model) return;
    auto* tree = qobject_cast<QTreeView*>(view);
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        const int rows = model->rowCount(parent);
        // Only the first eight columns are searched, which bounds the work on wide models. The
        // "row" command still lists every column.
        const int columns = std::min(model->columnCount(parent), 8);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const QModelIndex index = model->index(row, column, parent);
                if (Plain(index.data(Qt::DisplayRole).toString()) != text) continue;
                // The scroll must come before visualRect, whose result depends on the scroll
                // position. A search can therefore move the view, even for a command that only
                // reads.
                view->scrollTo(index);
                const QRect rect = view->visualRect(index);
                // A row with a check box reports it checked through any of its cells.
                const QVariant state = index.siblingAtColumn(0).data(Qt::CheckStateRole);
                // A row without a check box gives an invalid state and counts as unchecked, as
                // does a partially checked one.
                const bool checked = state.isValid() && state.toInt() == Qt::Checked;
                if (!rect.isEmpty())
                    matches.append({view, GlobalRect(view->viewport(), rect), checked, index});
            }
            // Children hang under the entry in column 0, whichever column matched. Lists and
            // tables are not descended into.
            const QModelIndex first = model->index(row, 0, parent);
            if (tree ? tree->isExpanded(first) : false) walk(first);
        }
    };
    // Starts at the view's own root, so a view showing one branch of its model is searched in that
    // branch only.
    walk(view->rootIndex());
}

void TextMatches(QWidget* widget, const QString& text, QList<TWalkMatch>& matches) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        const auto* tool = qobject_cast<QToolButton*>(widget);
        // A tool button may show only an icon, so its default action's text and tool tip count as
        // well. However many of these fit, the button is one match.
        const QAction* action = tool ? tool->defaultAction() : nullptr;
        if (Plain(button->text()) == text || button->toolTip() == text ||
            (action && (Plain(action->text()) == text || action->toolTip() == text)))
            matches.append({widget, GlobalRect(widget, widget->rect())});
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (Plain(label->text()) == text) matches.append({widget, GlobalRect(widget, widget->rect())});
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        // Each fitting tab is a match of its own: all share the tab bar as widget but have their
        // own rectangle, so a click lands on the right tab.
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->isTabVisible(i) && Plain(tabs->tabText(i)) == text)
                matches.append({widget, GlobalRect(widget, tabs->tabRect(i)), tabs->currentIndex() == i});
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
        for (QAction* action : menu->actions())
            if (action->isVisible() && Plain(action->text()) == text)
                matches.append({widget, GlobalRect(widget, menu->actionGeometry(action))});
    } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
        for (QAction* action : bar->actions())
            if (action->isVisible() && Plain(action->text()) == text)
                matches.append({widget, GlobalRect(widget, bar->actionGeometry(action))});
    } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        ItemMatches(view, text, matches);
    }
}

// Collects matches window by window, in the order of Windows(). A kind other than "name" and
// "class" searches by text, but window titles are compared only for exactly "text".
QList<TWalkMatch> Find(const QString& kind, const QString& what) {
    QList<TWalkMatch> matches;
    for (QWidget* window : Windows()) {
        if (kind == QLatin1String("text") && window->windowTitle() == what)
            matches.append({window, window->frameGeometry()});
        // findChildren leaves out the widget it is called on, so the window is put in first.
        QList<QWidget*> widgets{window};
        widgets += window->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            if (!Shown(widget)) continue;
            if (kind == QLatin1String("name")) {
                // A window is reported with its frame, title bar included. For a child,
                // frameGeometry would be relative to its parent, so its rectangle is mapped to the
                // screen instead.
                if (widget->objectName() == what && widget != window)
                    matches.append({widget, GlobalRect(widget, widget->rect())});
                else if (widget->objectName() == what)
                    matches.append({widget, widget->frameGeometry()});
                else if (auto* tool = qobject_cast<QToolButton*>(widget);
                         tool && tool->defaultAction() && tool->defaultAction()->objectName() == what)
                    matches.append({widget, GlobalRect(widget, widget->rect())});
            } else if (kind == QLatin1String("class")) {
                // Subclasses match too: "QAbstractButton" also finds push buttons and check boxes.
                if (widget->inherits(what.toUtf8().constData()))
                    matches.append({widget, GlobalRect(widget, widget->rect())});
            } else {
                TextMatches(widget, what, matches);
            }
        }
    }
    return matches;
}

// Gives the text as the widget holds it, ampersands included, unlike the texts compared in a
// search. Other kinds of widget fall back to their window title.
QString WidgetText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    return widget->windowTitle();
}

// Gathers the captions of the labels, buttons and tabs shown under root, root included. Line edits
// and combo boxes are left out; "read" gives their contents.
QString Texts(QWidget* root) {
    QStringList texts;
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (!Shown(widget)) continue;
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            // Takes every tab, also those hidden in the bar, whereas a text search skips hidden
            // ones.
            for (int i = 0; i < tabs->count(); ++i)
                texts.append(tabs->tabText(i));
        } else if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)) {
            const QString text = WidgetText(widget);
            if (!text.isEmpty()) texts.append(text);
        }
    }
    return texts.join(QLatin1Char('|'));
}

// Turns one command into one answer that begins with "ok" or "err". The first field is the
// command; those that look for a widget add kind, text and an optional match number. For example,
// the fields find, text, Close, 1 ask for the second match of "Close"; with a single match, n = 1
// is not below the size 1 and the answer is "err none".
QString Answer(const QStringList& fields) {
    const QString command = fields.value(0);
    if (command == QLatin1String("screen")) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return QStringLiteral("ok %1 %2").arg(screen.width()).arg(screen.height());
    }
    if (command == QLatin1String("modal")) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return QStringLiteral("ok none");
        return QStringLiteral("ok %1\t%2\t%3")
            .arg(QString::fromUtf8(modal->metaObject()->className()), modal->objectName(),
                 modal->windowTitle());
    }
    // A wait for a server holds the operator's input back (a click then is dropped) without a modal window.
    if (command == QLatin1String("waiting")) return QStringLiteral("ok %1").arg(TQZServerWaitLoop::Depth());
    if (command == QLatin1String("focus")) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return QStringLiteral("ok none");
        QString answer = QStringLiteral("ok %1\t%2")
                             .arg(QString::fromUtf8(focus->metaObject()->className()), focus->objectName());
        // An item view with a current entry adds that entry's text and screen rectangle; otherwise
        // the answer ends after the class and object name.
        if (auto* view = qobject_cast<QAbstractItemView*>(focus); view && view->currentIndex().isValid()) {
            const QRect rect = GlobalRect(view->viewport(), view->visualRect(view->currentIndex()));
            answer += QStringLiteral("\t%1\t%2 %3 %4 %5")
                          .arg(Plain(view->currentIndex().data(Qt::DisplayRole).toString()))
                          .arg(rect.x())
                          .arg(rect.y())
                          .arg(rect.width())
                          .arg(rect.height());
        }
        return answer;
    }
    if (command != QLatin1String("find") && command != QLatin1String("read") &&
        command != QLatin1String("texts") && command != QLatin1String("row") &&
        command != QLatin1String("status"))
        return QStringLiteral("err unknown command");
    if (fields.size() < 3) return QStringLiteral("err missing fields");
    const QList<TWalkMatch> matches = Find(fields[1], fields[2]);
    // Counts from 0. A missing or non-numeric field also gives 0, the first match.
    const int n = fields.value(3, QStringLiteral("0")).toInt();
    if (n < 0 || n >= matches.size()) return QStringLiteral("err none");
    const TWalkMatch& match = matches[n];
    if (command == QLatin1String("read")) return QStringLiteral("ok ") + WidgetText(match.Widget);
    if (command == QLatin1String("texts")) return QStringLiteral("ok ") + Texts(match.Widget);
    // A view's own drawing figures, where it keeps them ("viewStatus"): why a view shows nothing new.
    if (command == QLatin1String("status"))
        return QStringLiteral("ok ") + match.Widget->property("viewStatus").toString();
    // Only matches found by text in an item view carry an index; a view found by name or class has
    // none and is refused.
    if (command == QLatin1String("row")) {
        if (!match.Index.isValid()) return QStringLiteral("err not an entry");
        QStringList cells;
        const QModelIndex index = match.Index;
        for (int column = 0; column < index.model()->columnCount(index.parent()); ++column)
            cells.append(Plain(index.siblingAtColumn(column).data(Qt::DisplayRole).toString()));
        return QStringLiteral("ok ") + cells.join(QLatin1Char('\t'));
    }
    const auto* button = qobject_cast<QAbstractButton*>(match.Widget);
    // Gives x, y, width, height, enabled and checked. An enabled, unchecked button at 10,20 of
    // size 80 by 24 answers "ok 10 20 80 24 1 0". The last figure is also 1 for the current tab
    // and for an entry whose row is checked.
    return QStringLiteral("ok %1 %2 %3 %4 %5 %6")
        .arg(match.Rect.x())
        .arg(match.Rect.y())
        .arg(match.Rect.width())
        .arg(match.Rect.height())
        .arg(match.Widget->isEnabled() ? 1 : 0)
        .arg((button && button->isChecked()) || match.Current ? 1 : 0);
}

// Announces message boxes and windows as they appear.
class TQZWalkHook : public QObject {
  public:
    // The notifier fires from the event loop of the thread that makes the hook, so commands are
    // answered there, where the widgets may be touched.
    TQZWalkHook() : m_input(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&m_input, &QSocketNotifier::activated, this, [this] { ReadCommands(); });
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // Show comes each time a window is shown, so one hidden and shown again is announced
        // again. Every path returns false: the hook only watches and the event goes on to its
        // receiver.
        if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        if (!widget->isWindow()) return false;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            QString text = box->text();
            if (!box->informativeText().isEmpty()) text += QLatin1Char(' ') + box->informativeText();
            // Tabs separate the fields, so those inside the box's text become spaces. Menus get no
            // announcement at all.
            WriteLine(QStringLiteral("@walk-event box\t%1\t%2")
                          .arg(box->windowTitle(), text.replace(QLatin1Char('\t'), QLatin1Char(' '))));
        } else if (!qobject_cast<QMenu*>(widget)) {
            WriteLine(QStringLiteral("@walk-event window\t%1\t%2\t%3")
                          .arg(QString::fromUtf8(widget->metaObject()->className()), widget->objectName(),
                               widget->windowTitle()));
        }
        return false;
    }

  private:
    void ReadCommands() {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            // At the end of input the descriptor stays readable, so the notifier would fire
            // without pause if left enabled.
            m_input.setEnabled(false); // the test went away
            return;
        }
        // One read may bring part of a command or several. The bytes are stored before the check
        // below, so that a nested call leaves its input for the outer loop.
        m_pending.append(buffer, n);
        // A command whose answer waits for a server runs the event loop, which may read the next one: that
        // is answered after it, by the loop below, so that answers keep the order of the commands.
        if (m_answering) return;
        m_answering = true;
        // Resets the flag on every way out, also by an exception; if it stayed set, no later
        // command would be answered.
        const auto done = qScopeGuard([this] { m_answering = false; });
        // The buffer is searched afresh after each answer, because it may have grown meanwhile. A
        // tail without a newline waits for the next read.
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            // Decoded only once the line is complete, so a character whose bytes were split
            // between two reads comes out whole.
            const QString line = QString::fromUtf8(m_pending.left(end));
            // The command leaves the buffer before it is answered, so input appended during the
            // answer cannot make it run twice.
            m_pending.remove(0, end + 1);
            WriteLine(QStringLiteral("@walk ") + Answer(line.split(QLatin1Char('\t'))));
        }
    }

    QSocketNotifier m_input;
    QByteArray m_pending;
    bool m_answering = false;
};

} // namespace

// Must run after the QApplication is made, as the hook installs itself on qApp. Any non-empty
// value turns it on, even "0".
void InstallWalkHookIfAsked() {
    const char* asked = std::getenv("QZ_WALK_HOOK");
    if (!asked || !*asked) return;
    new TQZWalkHook; // lives as long as the program
}
