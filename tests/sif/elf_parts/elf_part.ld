/* ELF-part fixtures: code in RDRAM with the register information kept in a
 * segment of its own (gp 0x00308000), data and a bss after it at DATA_BASE,
 * and a scratchpad part at SPR_BASE; each fixture picks its bases. */
ENTRY(part_entry)
PHDRS {
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  spr PT_LOAD FLAGS(6);
  reginfo 0x70000000 FLAGS(4);
}
SECTIONS {
  . = 0x00300000;
  .text : { *(.text .text.*) } :text
  .reginfo : { *(.reginfo) } :text :reginfo
  . = DATA_BASE;
  .data : { *(.data .data.*) } :data
  .bss : { *(.bss .bss.*) } :data
  _gp = 0x00308000;
  . = SPR_BASE;
  .spr : { *(.spr) } :spr
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.note.*) *(.comment) *(.pdr) *(.gnu.attributes) *(.mdebug.*) *(.eh_frame*)
  }
}
