/* C side of our IRX modules: the loadcore calls the test modules import
   (declared in each module's tables). */
#ifndef KILN_IRX_H
#define KILN_IRX_H

/* loadcore 6: publish an export table; 0 on success. */
int irx_register_library(void *exportTable);
/* loadcore 7: withdraw an export table; 0 on success. */
int irx_release_library(void *exportTable);

#endif
