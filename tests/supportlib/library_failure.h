#pragma once
// Catches the one LibraryError an export raised and hands back its text, freeing it as a caller must.
#include <string>

#include "supportlib/base_exports.h"

namespace kcr {

// The text of the LibraryError that body raised; "<none>" when it raised none, "<null>" when it had no text.
template <typename Body>
std::string LibraryFailure(Body body) {
  try {
    body();
  } catch (const LibraryError& error) {
    std::string text = error.message ? error.message : "<null>";
    D_Free(error.message);
    return text;
  }
  return "<none>";
}

}  // namespace kcr
