#pragma once
// The one conversion between the system's texts and Qt's. The system keeps every text in a std::string as
// UTF-8 (the wire, the stored trees, the message catalogue); Qt holds UTF-16. Both directions go through
// UTF-8, so a text read into a widget and written back is the same bytes.

#include <QString>
#include <string>

inline QString QText(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::string StdText(const QString& text) {
    return text.toStdString();
}
