// A licence-plate list file as the operator imports it: split into records (quoted fields, line breaks
// inside quotes), the group column looked for, every record made into a row with its colours read.
#include <string>

#include "search/QZLPRListEditorDialog.h"
#include "tests/fuzz/FuzzTargets.h"

void FuzzPlateCSV(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::vector<std::string>> records = ParseLPRFileText(text);
    const bool groups = LPRFileHasGroupIDs(records);
    for (const auto& fields : records) {
        try {
            const TQZLPRListVSTItem row = LPRRowFromFields(fields, groups ? -1 : 0);
            FormatLPRFileLine(row, "group");
        } catch (const std::exception&) {
        }
    }
}
