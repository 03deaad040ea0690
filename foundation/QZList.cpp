/*
 * Computes the larger capacity a full list takes before adding an entry, and throws the EListError
 * behind the lists' range checks.
 */
#include "foundation/QZList.h"

#include "foundation/QZFormat.h"

int32_t ListGrowCapacity(int32_t capacity) {
    if (capacity <= 8) return capacity + 4;
    if (capacity <= 64) return capacity + 16;
    // The quarter is rounded down: 76 grows to 95, then 95 to 118.
    return capacity + capacity / 4;
}

void RaiseListIndexError(int32_t index) {
    throw EListError(Format("List index out of bounds (%d)", {index}));
}

void RaiseListCountError(int32_t count) {
    throw EListError(Format("List count out of bounds (%d)", {count}));
}

void RaiseListCapacityError(int32_t capacity) {
    throw EListError(Format("List capacity out of bounds (%d)", {capacity}));
}
