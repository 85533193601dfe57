/* The two SIF calls whose later arguments the game's compiler passes on the
 * stack. Our guests pass them in t0 to t2 (EABI); these entries store them
 * where the game's callers do, at sp + 16 onward of the frame the bound
 * entry is called from, and call it. */
#include "kiln_asm.h"

    .set noreorder
    .text

/* sceSifRegisterRpc(serve, sid, func, buff, cfunc t0, cbuff t1, queue t2) */
FUNC sceSifRegisterRpc
    addiu   $sp, $sp, -32
    sd      $ra, 0($sp)
    sw      $t0, 16($sp)
    sw      $t1, 20($sp)
    sw      $t2, 24($sp)
    jal     kiln_sifRegisterRpc
    nop
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 32
END sceSifRegisterRpc

/* sceSifSendCmd(cid, packet, size, srcExtra, destExtra t0, sizeExtra t1) */
FUNC sceSifSendCmd
    addiu   $sp, $sp, -32
    sd      $ra, 0($sp)
    sw      $t0, 16($sp)
    sw      $t1, 20($sp)
    jal     kiln_sifSendCmd
    nop
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 32
END sceSifSendCmd
