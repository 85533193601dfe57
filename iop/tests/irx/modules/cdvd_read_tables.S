#include "irx_tables.inc"

	IRX_MODULE "cdvd_read", 1, 0
