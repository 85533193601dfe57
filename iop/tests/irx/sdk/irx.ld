/* IRX modules: one image from IRX_LINK_BASE (0 for the module itself, other
   bases for reference links), text first. The module information lives in a
   section that is not loaded. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = IRX_LINK_BASE;
  .text : {
    _irx_text_start = .;
    *(.text .text.*)
    _irx_text_end = .;
  }
  .rodata : ALIGN(16) { *(.rodata .rodata.*) }
  .data : ALIGN(16) {
    _irx_data_start = .;
    *(.data .data.*)
    _irx_data_end = .;
  }
  .bss : ALIGN(16) {
    _irx_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    _irx_bss_end = .;
  }
  _irx_text_size = _irx_text_end - _irx_text_start;
  _irx_data_size = _irx_data_end - _irx_data_start;
  _irx_bss_size = _irx_bss_end - _irx_bss_start;
  .iopmod 0 (INFO) : { KEEP(*(.iopmod)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.mdebug.*) *(.note.*) }
}
