/* Guest programs: code at 0x100000 in RDRAM, data after it, one PT_LOAD per kind. */
ENTRY(_start)
PHDRS {
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}
SECTIONS {
  . = 0x100000;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(0x1000);
  .data : { *(.data .data.*) *(.sdata .sdata.*) } :data
  .bss : {
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  } :data
  _end = .;
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.note.*) *(.comment) *(.pdr)
    *(.gnu.attributes) *(.mdebug.*) *(.eh_frame*)
  }
}
