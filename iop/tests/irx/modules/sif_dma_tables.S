#include "irx_tables.inc"

	IRX_MODULE "sif_dma", 1, 0
