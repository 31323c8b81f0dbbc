#ifndef ADD_ENTRY_READER_JSON_TEXT_H_
#define ADD_ENTRY_READER_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace add_entry {

// How the bytes of a text from 0x80 on are written.
enum class NonAscii {
  kAsTheyAre,  // Byte for byte, valid UTF-8 or not.
  kUtf8Only,   // A byte that is not part of a valid UTF-8 character as
               // \ufffd, the replacement character, so that the text is
               // UTF-8 whatever it was.
};

// Appends `text` made safe for the inside of a double-quoted string of JSON
// and of the table: '"' becomes \", '\' becomes \\ and a byte below 0x20
// becomes \u00XX (lowercase hex); the bytes from 0x20 on stay as they are,
// but past 0x7f as `nonAscii` says.
void appendStringBody(std::string_view text, NonAscii nonAscii,
                      std::string* out);

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_JSON_TEXT_H_
