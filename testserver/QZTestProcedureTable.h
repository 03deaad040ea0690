#pragma once
// A test component's procedures, each name beside its answer. The component files the names it finds here
// with its servers and answers a call by looking the name up, so the procedures it registers and the ones it
// answers cannot drift apart, and each answer reads on its own instead of as one branch of a long chain.
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/QZData.h"

template <class... Args> class TQZTestProcedureTable {
  public:
    using TAnswer = std::function<IQZDataPtr(Args...)>;

    TQZTestProcedureTable() = default;
    TQZTestProcedureTable(std::initializer_list<std::pair<std::string, TAnswer>> rows) {
        for (const auto& [name, answer] : rows)
            Add(name, answer);
    }

    // Adds a procedure; a name the table already holds is a fault of the component's table.
    void Add(std::string name, TAnswer answer) {
        if (Find(name)) throw std::logic_error("Procedure " + name + " listed twice.");
        m_rows.emplace_back(std::move(name), std::move(answer));
    }

    // The answer of that procedure, or nullptr for one the table does not hold.
    const TAnswer* Find(std::string_view name) const {
        for (const auto& [rowName, answer] : m_rows)
            if (rowName == name) return &answer;
        return nullptr;
    }

    // The names, in the order they were added.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        names.reserve(m_rows.size());
        for (const auto& row : m_rows)
            names.push_back(row.first);
        return names;
    }

  private:
    std::vector<std::pair<std::string, TAnswer>> m_rows;
};
