#pragma once

// The programs end their text lines with LF; Windows ends them with CR LF. Lines that end
// with CR LF on every system (CSV rows, the pass's error line) stay as they are.

#include <cstddef>
#include <span>

namespace runtime {

// Hands the text to write in pieces of at most Piece bytes, with CR before every LF that
// has none; write(std::span<const char>) gives false when a piece could not go out, and
// then nothing more is written. The text is whole lines: an LF at its start has no CR
// before it.
template <typename Write>
[[nodiscard]] bool WriteWithCrLf(std::span<const char> text, Write write) noexcept {
  constexpr std::size_t Piece = 4096;
  char buffer[Piece];
  std::size_t used = 0;
  char previous = '\0';
  for (const char c : text) {
    if (used + 2 > Piece) {
      if (!write(std::span<const char>(buffer, used))) {
        return false;
      }
      used = 0;
    }
    if (c == '\n' && previous != '\r') {
      buffer[used++] = '\r';
    }
    buffer[used++] = c;
    previous = c;
  }
  return used == 0 || write(std::span<const char>(buffer, used));
}

}  // namespace runtime
