#pragma once

// How a JSON string, a sequence of UTF-16 code units, is held in the bytes of a std::string, and
// back. Both directions must agree, so that whatever the writer writes the reader reads, and
// every string that Python's json module can read (an unpaired surrogate included) is written
// back with the same escapes:
//   - a character is held as its UTF-8 sequence;
//   - an unpaired surrogate from U+DC80 to U+DCFF stands for one raw byte, as Python's
//     "surrogateescape" error handler has it, so that a name recorded from bytes that are not
//     UTF-8 ("Caf\xe9" written as "Caf\udce9") is found again under those bytes;
//   - any other unpaired surrogate, and one of the above whose byte would join its neighbours
//     into a character, is held in the three bytes that UTF-8 would give it if it allowed
//     surrogates (ED A0 80 to ED BF BF), which no well-formed text contains.
// A byte string that comes from elsewhere (an argument) maps to units the same way and so reads
// back as the same bytes, unless it holds the three-byte form of a surrogate: that is taken as the
// surrogate, and one that is high, when a low surrogate follows, reads back as a pair.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvi::json_text {

struct Unit {
  unsigned code;       // a character, a surrogate, or U+DC80 to U+DCFF for a byte on its own
  std::size_t length;  // bytes taken
};

// The unit that starts at bytes[i].
Unit unit_at(std::string_view bytes, std::size_t i);

// Appends a character, or an unpaired surrogate in its three-byte form.
void append_code_point(std::string& out, unsigned code);

// Appends the bytes that a run of escapes from \udc80 to \udcff stands for. A byte that would
// start a character together with the bytes after it is held in the three-byte surrogate form
// instead, so that it is written back as the same escape.
void append_escaped_bytes(std::string& out, std::string_view bytes);

}  // namespace quorvi::json_text
