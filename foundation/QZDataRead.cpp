#include "foundation/QZDataRead.h"

IQZDataPtr FindQZData(IQZData& data, std::string_view name) {
    const int32_t index = data.IndexOfName(name);
    if (index < 0 || data.GetDataTypeByIndex(index) != dtQZData) return nullptr;
    try {
        return data.GetQZDataByIndex(index);
    } catch (const EQZDataException&) {
        return nullptr; // a tree item set to nil
    }
}

IQZDataPtr FindQZData(const IQZDataPtr& data, std::string_view name) {
    return data ? FindQZData(*data, name) : nullptr;
}

IQZDataPtr FindQZDataOrEmpty(IQZData& data, std::string_view name) {
    IQZDataPtr tree = FindQZData(data, name);
    return tree ? tree : CreateQZData();
}

IQZDataPtr FindQZDataOrEmpty(const IQZDataPtr& data, std::string_view name) {
    IQZDataPtr tree = FindQZData(data, name);
    return tree ? tree : CreateQZData();
}
