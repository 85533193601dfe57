#include "irx_tables.inc"

	IRX_MODULE "provider", 1, 2

	IRX_IMPORTS "loadcore", 1, 1
	IRX_IMPORT 6, irx_register_library
	IRX_IMPORTS_END

	IRX_EXPORTS kmath_exports, "kmath", 1, 2
	IRX_EXPORT _start
	IRX_EXPORT provider_nothing
	IRX_EXPORT provider_nothing
	IRX_EXPORT provider_nothing
	IRX_EXPORT kmath_mix
	IRX_EXPORT kmath_sum
	IRX_EXPORTS_END

	.data
	.balign 4
kmath_table_pointer:
	.word kmath_exports

/* irx_register_library(kmath_exports), with a0 loaded in the delay slot of
   the call: the load lands while the stub's JR runs, so the library call
   must see it. */
	.text
	.set push
	.set noreorder
	.globl register_exports_delayed
	.type register_exports_delayed, @function
register_exports_delayed:
	addiu $sp, $sp, -8
	sw $ra, 4($sp)
	la $t0, kmath_table_pointer
	move $a0, $zero
	jal irx_register_library
	lw $a0, 0($t0)
	lw $ra, 4($sp)
	nop
	jr $ra
	addiu $sp, $sp, 8
	.set pop
