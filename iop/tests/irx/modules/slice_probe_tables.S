#include "irx_tables.inc"

	IRX_MODULE "slice_probe", 1, 0
