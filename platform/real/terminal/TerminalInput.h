// Turns the bytes a terminal sends into PC key codes, and picks a terminal's
// answer to a query out of the keys typed around it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace mv::real {

// Length of the escape sequence starting at text[at] (which is ESC): the whole
// sequence when it is complete, 0 when more bytes are needed, -1 when the ESC
// starts no sequence (it is a key of its own).
int escapeLength(const std::string& text, std::size_t at);

class KeyDecoder {
  public:
    void feed(const char* bytes, std::size_t n) { raw_.append(bytes, n); }
    void feed(const std::string& bytes) { raw_ += bytes; }
    // Appends the key codes of complete input to `keys` (an extended key as 0
    // and its scan code). With `settle`, input that still waits for more bytes
    // is decided now: a lone ESC is the Esc key, a cut letter is dropped.
    void decode(std::deque<std::uint8_t>& keys, bool settle);
    // Bytes that wait for the rest of their sequence or letter.
    bool incomplete() const { return !raw_.empty(); }

  private:
    std::string raw_;
};

// A terminal's answer found in the input read after a query.
struct QueryReply {
    std::string reply;      // the answer, or its beginning when it did not end
    bool complete = false;  // the answer ended with the terminator
    std::string others;     // every other byte, in order: keys for readKey
};
// Splits `input` into the first escape sequence that ends with `terminator`
// (for '\\' or '\a', a string sequence ended either way) and the rest.
QueryReply splitReply(const std::string& input, char terminator);

}  // namespace mv::real
