# Turns vuasm's C array of a microprogram into a guest unit that exports it:
#   cmake -DIN=array.inc -DNAME=name -DOUT=unit.c -P microprogram_unit.cmake
# The unit defines `const u32 *NAME_words(void)` and `u32 NAME_bytes(void)`.
file(READ ${IN} array)
string(TOUPPER ${NAME} upper)
file(WRITE ${OUT}.tmp
  "/* Generated from ${IN}. */\n"
  "${array}\n"
  "const uint32_t *${NAME}_words(void) { return ${NAME}; }\n"
  "uint32_t ${NAME}_bytes(void) { return ${upper}_SIZE; }\n")
file(RENAME ${OUT}.tmp ${OUT})
