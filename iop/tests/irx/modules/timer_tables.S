#include "irx_tables.inc"

	IRX_MODULE "timer", 1, 0
