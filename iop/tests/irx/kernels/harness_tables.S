#include "irx_tables.inc"

	IRX_MODULE "kernel", 1, 0

	IRX_IMPORTS "loadcore", 1, 1
	IRX_IMPORT 6, irx_register_library
	IRX_IMPORT 7, irx_release_library
	IRX_IMPORTS_END

	IRX_EXPORTS kernel_exports, "kernel", 1, 0
	IRX_EXPORT _start
	IRX_EXPORT kernel_nothing
	IRX_EXPORT kernel_nothing
	IRX_EXPORT kernel_nothing
	IRX_EXPORT kernel_run
	IRX_EXPORTS_END
