#include "irx_tables.inc"

	IRX_MODULE "rpc_server", 1, 0
