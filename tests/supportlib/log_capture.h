#pragma once
// Sends the support library's log to a string for the life of a test.
#include <sstream>
#include <string>

#include "supportlib/base_exports.h"

namespace kcr {

class LogCapture {
  public:
    LogCapture() : m_previous(GetLogger()->SetOutput(&m_out)), m_level(GetLogger()->GetLevel()) {}
    ~LogCapture() {
        GetLogger()->SetOutput(m_previous);
        GetLogger()->SetLevel(m_level);
    }
    std::string Text() const { return m_out.str(); }

  private:
    std::ostringstream m_out;
    std::ostream* m_previous;
    int m_level;
};

} // namespace kcr
