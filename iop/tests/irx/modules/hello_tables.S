#include "irx_tables.inc"

	IRX_MODULE "hello", 1, 0
