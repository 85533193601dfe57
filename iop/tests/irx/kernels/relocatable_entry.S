/* First in a relocatable object made of a kernel: the loader starts such an
   object at the beginning of its first section. */
	.text
	.set noreorder
	.globl relocatable_entry
relocatable_entry:
	j kernel_run
	nop
