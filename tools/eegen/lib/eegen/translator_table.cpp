/*
 * Fills the table of instruction translations once, on first use, by running each group's row
 * function in turn, and holds the helpers that spell bytes and 32-bit words as C++ literals.
 */
#include "eegen/translator_table.h"

#include <cstdio>

namespace eegen {

const TranslatorTable& translatorTable() {
  static const TranslatorTable table = [] {
    TranslatorTable t;
    addIntegerTranslators(t);
    addIntegerBranchConditions(t);
    addMemoryTranslators(t);
    addSystemTranslators(t);
    addFpuTranslators(t);
    addFpuBranchConditions(t);
    addVu0Translators(t);
    addPipeline1Translators(t);
    addMmiTranslators(t);
    return t;
  }();
  return table;
}

std::string cStringLiteral(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {  // '?' would start trigraph-like sequences
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // An octal escape ends after three digits, so byte 0x01 followed by the character 2 gives
      // \0012 and the digit stays a separate character.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string hexLiteral(uint32_t v) { return hex8(v) + "u"; }

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace eegen
