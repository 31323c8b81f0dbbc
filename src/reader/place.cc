#include "reader/place.h"

namespace add_entry {

void appendVariant(const Place& place, std::string* text) {
  const size_t start = text->size();
  auto add = [text, start](const char* word) {
    if (text->size() > start) text->push_back(' ');
    text->append(word);
  };
  if (place.female) add("female");
  if (place.shiny) add("shiny");
  if (!place.form.empty()) {
    add("form ");
    text->append(place.form);
  }
  if (place.lgpe) add("LGPE");
}

}  // namespace add_entry
