#include "irx_tables.inc"

	IRX_MODULE "consumer", 1, 0

	IRX_IMPORTS "kmath", 1, 0
	IRX_IMPORT 4, kmath_mix
	IRX_IMPORT 5, kmath_sum
	IRX_IMPORTS_END

	IRX_IMPORTS "nosuch", 1, 0
	IRX_IMPORT 9, nosuch_call
	IRX_IMPORTS_END
