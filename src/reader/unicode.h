#ifndef ADD_ENTRY_READER_UNICODE_H_
#define ADD_ENTRY_READER_UNICODE_H_

#include <cstddef>
#include <cstdint>

namespace add_entry {

// The characters of a table's text past ASCII that its grammar singles out,
// by their Unicode general category (tools/make_unicode_tables.py keeps the
// ranges).

// A letter or a letter number: it may start an unquoted key.
bool isKeyStartCode(uint32_t code);
// Those, combining marks, decimal digits, connector punctuation and the
// zero-width joiner and non-joiner: it may go on in an unquoted key.
bool isKeyPartCode(uint32_t code);
// A space separator or the byte order mark; the line and paragraph
// separators are white space too, but end a line comment.
bool isSpaceCode(uint32_t code);

// Decodes the UTF-8 character at `p`, of which `size` bytes are at hand,
// into *code; returns its length, or 0 when the bytes are not one valid
// character (overlong, a surrogate, past U+10FFFF, cut short).
size_t decodeUtf8(const unsigned char* p, size_t size, uint32_t* code);

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_UNICODE_H_
