// Access to files compiled into the program at build time (see cmake/Embed.cmake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Declares the byte array and size of one embedded file, which are defined in another translation
// unit, and two inline accessors that view those bytes in place, as a span or as text. Use it at
// global scope, since it opens the namespace itself.
#define PARVELL_DECLARE_EMBEDDED(symbol)                           \
  namespace parvell::embedded {                                    \
  extern const std::uint8_t symbol[];                              \
  extern const std::size_t symbol##_size;                          \
  inline std::span<const std::uint8_t> symbol##_bytes() {          \
    return {symbol, symbol##_size};                                \
  }                                                                \
  inline std::string_view symbol##_text() {                        \
    return {reinterpret_cast<const char*>(symbol), symbol##_size}; \
  }                                                                \
  }
