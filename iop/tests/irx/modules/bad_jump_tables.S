#include "irx_tables.inc"

	IRX_MODULE "bad_jump", 1, 0
