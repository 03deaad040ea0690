#pragma once
// The way back from an install. A procedure that installs process-wide values (a node kind's reader, a page's
// hooks, the dialogs a lower layer opens) returns a TQZUndoProc that puts back every value it replaced, so
// that whoever installed takes the install back: the program's module registry runs it when it stops, a test
// that installs for itself runs it at its end, and a caller that installs for the whole process drops it.
#include <cstddef>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

// Puts back what one install replaced; empty: nothing to put back.
using TQZUndoProc = std::function<void()>;

// The values an install replaces, each recorded as it is replaced; Undo puts them back newest first.
class TQZUndoList {
  public:
    TQZUndoList() = default;
    TQZUndoList(const TQZUndoList&) = delete;
    TQZUndoList& operator=(const TQZUndoList&) = delete;
    TQZUndoList(TQZUndoList&&) = default;
    TQZUndoList& operator=(TQZUndoList&&) = default;

    // Calls set(value); set returns the value it replaced, which goes back through set.
    template <class TSet, class T> void Set(TSet set, T&& value) {
        auto before = set(std::forward<T>(value));
        Add([set, before = std::move(before)]() mutable { set(std::move(before)); });
    }
    // The same for a setter of one entry by key (a node kind, a dialog): set(key, value).
    template <class TSet, class TKey, class T> void SetAt(TSet set, const TKey& key, T&& value) {
        auto before = set(key, std::forward<T>(value));
        Add([set, key, before = std::move(before)]() mutable { set(key, std::move(before)); });
    }
    // A value behind a getter and a setter: its value now goes back through the setter.
    template <class TGet, class TSet> void Keep(TGet get, TSet set) {
        Add([set, before = get()]() mutable { set(std::move(before)); });
    }
    // The same for one entry by key: get(key), set(key, value).
    template <class TGet, class TSet, class TKey> void KeepAt(TGet get, TSet set, const TKey& key) {
        Add([set, key, before = get(key)]() mutable { set(key, std::move(before)); });
    }
    // A variable's value now comes back.
    template <class T> void Keep(T& slot) {
        Add([&slot, before = slot]() mutable { slot = std::move(before); });
    }
    // Another install's way back, run in its place in the list.
    void Add(TQZUndoProc undo) {
        if (undo) m_undo.push_back(std::move(undo));
    }

    // Puts every recorded value back, newest first, and forgets them.
    void Undo() {
        while (!m_undo.empty()) {
            TQZUndoProc undo = std::move(m_undo.back());
            m_undo.pop_back();
            undo();
        }
    }
    // The same, but a way back that raises is handed to failed and the older ones still run.
    template <class TFailed> void UndoEach(TFailed failed) {
        while (!m_undo.empty()) {
            TQZUndoProc undo = std::move(m_undo.back());
            m_undo.pop_back();
            try {
                undo();
            } catch (const std::exception& e) {
                failed(e);
            }
        }
    }
    size_t Count() const { return m_undo.size(); }

    // The list as one procedure, the install's return value (empty when nothing was recorded); it puts the
    // values back once, and this list is left empty.
    TQZUndoProc Release() {
        if (m_undo.empty()) return {};
        return [undo = std::exchange(m_undo, {})]() mutable {
            TQZUndoList list;
            list.m_undo = std::move(undo);
            undo.clear();
            list.Undo();
        };
    }

  private:
    std::vector<TQZUndoProc> m_undo;
};
