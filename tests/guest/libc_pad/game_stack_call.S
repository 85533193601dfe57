# printf called as the game's compiler calls it with eight argument slots
# after the format: seven in a1..t3 and the eighth in the word at sp + 16 of
# the caller's frame. Our compiler would put it at sp + 0.
#
#   int printf_eight_slots(const char *format, const u32 slots[8])
    .set noreorder
    .text
    .globl printf_eight_slots
    .ent printf_eight_slots
printf_eight_slots:
    addiu   $sp, $sp, -32
    sd      $31, 24($sp)
    move    $12, $5
    lw      $5, 0($12)
    lw      $6, 4($12)
    lw      $7, 8($12)
    lw      $8, 12($12)
    lw      $9, 16($12)
    lw      $10, 20($12)
    lw      $11, 24($12)
    lw      $13, 28($12)
    sw      $0, 0($sp)
    jal     printf
    sw      $13, 16($sp)
    ld      $31, 24($sp)
    jr      $31
    addiu   $sp, $sp, 32
    .end printf_eight_slots
