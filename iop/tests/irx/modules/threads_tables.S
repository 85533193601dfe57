#include "irx_tables.inc"

	IRX_MODULE "threads", 1, 0
