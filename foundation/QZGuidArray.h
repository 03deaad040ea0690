#pragma once
// The one GUID order of the system and the helpers for dynamic GUID arrays.
#include <cstdint>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZGuid.h"

// The errors of the system utilities (GUID arrays, IP and text helpers).
QZ_EXCEPTION_CLASS(EQZSysUtils, Exception)

using TGUIDArray = std::vector<TGUID>;

// -1, 0 or 1. Field by field, the first difference deciding: D1 as an unsigned 32-bit number, D2 and D3
// as unsigned 16-bit numbers, then bytes 8 to 11 and bytes 12 to 15, each group read big-endian and
// compared as a signed 32-bit number (so a group starting with 0x80..0xFF sorts before 0x00..0x7F).
int CompareGUID(const TGUID& a, const TGUID& b);

bool IsGUIDInGUIDArray(const TGUIDArray& array, const TGUID& guid);
// Every GUID of a is in b.
bool IsGUIDArrayInGUIDArray(const TGUIDArray& a, const TGUIDArray& b);
// Same length and every GUID of a is in b; order and repetitions are not compared further.
bool IsEqualGUIDArrays(const TGUIDArray& a, const TGUIDArray& b);
int32_t GetGUIDIndexInGUIDArray(const TGUIDArray& array, const TGUID& guid);
// Appends always; the new index.
int32_t AddGUIDToGUIDArray(TGUIDArray& array, const TGUID& guid);
// Appends only when absent; the index of the GUID either way.
int32_t AddGUIDToGUIDArrayDistinct(TGUIDArray& array, const TGUID& guid);
// Appends each GUID of b that a lacks, in b's order.
void AddGUIDArrayToGUIDArrayDistinct(TGUIDArray& a, const TGUIDArray& b);
// Raises Exception "RemoveGUIDFromGUIDArray: Index out of bound (%d)" outside the array.
void RemoveGUIDFromGUIDArray(TGUIDArray& array, int32_t index);
// Removes the first occurrence; its former index or -1.
int32_t RemoveGUIDFromGUIDArray(TGUIDArray& array, const TGUID& guid);
