/*
 * Spells out a place's variant flags as words in a caller's buffer, or at a string's end.
 */
#include "reader/place.h"

#include <string.h>

#include <algorithm>

namespace add_entry {

char* writeVariant(const Place& place, char* out) {
  char* const start = out;
  auto add = [&out, start](const char* word, size_t size) {
    if (out > start) *out++ = ' ';
    memcpy(out, word, size);
    out += size;
  };
  if (place.female) add("female", 6);
  if (place.shiny) add("shiny", 5);
  if (!place.form.empty()) {
    // Brings its own space, since the form is copied without add().
    add("form ", 5);
    out = std::copy(place.form.begin(), place.form.end(), out);
  }
  if (place.lgpe) add("LGPE", 4);
  return out;
}

void appendVariant(const Place& place, std::string* text) {
  const size_t start = text->size();
  // Room for all four words, 23 bytes plus the form, and one spare; the unused tail is cut below.
  text->resize(start + variantSize(place));
  char* const end = writeVariant(place, &(*text)[start]);
  text->resize(static_cast<size_t>(end - text->data()));
}

}  // namespace add_entry
