# Functions reached only through code addresses, in the shapes that other
# toolchains and hand-written libraries produce. Every such function is
# named ptr_*; each says its name when it runs, so the output shows that all
# of them ran. The start-up code (start_indirect.S) runs the constructor of
# init_table and calls main through a register.
    .set noreorder
    .set noat
    .text

#include "kiln_asm.h"

# A function that says a text and returns: its name, then the text's label.
    .macro SAYS name, text
FUNC \name
    lui     $a0, %hi(\text)
    j       say
    addiu   $a0, $a0, %lo(\text)
END \name
    .endm

# say(a0 = text): writes the NUL-terminated text.
FUNC say
    move    $t0, $a0
    move    $a1, $zero
1:  lbu     $t1, 0($t0)
    addiu   $t0, $t0, 1
    bnel    $t1, $zero, 1b
    addiu   $a1, $a1, 1
    j       tp_write
    nop
END say

# call_through(a0 = function): calls it with a0 = 7, a1 = 5.
FUNC call_through
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    move    $t9, $a0
    addiu   $a0, $zero, 7
    jalr    $t9
    addiu   $a1, $zero, 5
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END call_through

# A callback at the address right after the previous function's last
# instruction.
FUNC before0
    jr      $ra
    addiu   $v0, $zero, 1
END before0
SAYS ptr_after0, msg_after0

# A callback 4 bytes after the previous function's end: one word of padding
# that belongs to no function.
FUNC before4
    jr      $ra
    addiu   $v0, $zero, 4
END before4
    nop
SAYS ptr_after4, msg_after4

# A callback placed after a function that ends in a call that does not
# return: the previous function's straight code runs on into it.
FUNC fail_hard
    jal     tp_exit
    addiu   $a0, $zero, 3
END fail_hard
SAYS ptr_after_noreturn, msg_after_noreturn

# get_callback(): returns a function's address, formed here and called by
# the caller.
FUNC get_callback
    lui     $v0, %hi(ptr_returned)
    jr      $ra
    addiu   $v0, $v0, %lo(ptr_returned)
END get_callback

SAYS ptr_returned, msg_returned

# The callbacks whose addresses main forms in the other shapes.
SAYS ptr_slot_lui, msg_slot_lui
SAYS ptr_ori_slot, msg_ori_slot
SAYS ptr_or_halves, msg_or_halves
SAYS ptr_loop, msg_loop

# Hand-written code without a symbol type, as other assemblers leave it: a
# local label only.
ptr_untyped:
    lui     $a0, %hi(msg_untyped)
    j       say
    addiu   $a0, $a0, %lo(msg_untyped)

# The handler table's functions: v0 := a0 op a1, and their name.
    .macro TABLE_OP name, text, insn:vararg
FUNC \name
    \insn
    lui     $a0, %hi(\text)
    j       say_keep_v0
    addiu   $a0, $a0, %lo(\text)
END \name
    .endm
TABLE_OP ptr_table_add, msg_table_add, addu $v0, $a0, $a1
TABLE_OP ptr_table_sub, msg_table_sub, subu $v0, $a0, $a1
TABLE_OP ptr_table_xor, msg_table_xor, xor $v0, $a0, $a1

# say, returning the caller's v0.
FUNC say_keep_v0
    addiu   $sp, $sp, -16
    sd      $ra, 0($sp)
    jal     say
    sd      $v0, 8($sp)
    ld      $v0, 8($sp)
    ld      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END say_keep_v0

# The stream records' callbacks.
SAYS ptr_file_read, msg_file_read
SAYS ptr_file_write, msg_file_write
SAYS ptr_runtime_write, msg_runtime_write

# The constructor, listed only in init_table: it fills file_runtime's write
# slot with an address whose halves meet across a delay slot.
FUNC ptr_ctor_records
    lui     $t0, %hi(file_runtime)
    lui     $t1, %hi(ptr_runtime_write)
    b       1f
    ori     $t1, $t1, %lo(ptr_runtime_write)
1:  sw      $t1, %lo(file_runtime+4)($t0)
    lui     $a0, %hi(msg_ctor)
    j       say
    addiu   $a0, $a0, %lo(msg_ctor)
END ptr_ctor_records

# A thread entry and an interrupt handler, handed to the kernel.
SAYS ptr_thread_entry, msg_thread_entry
SAYS ptr_intc_handler, msg_intc_handler

# Builds a thread's parameter block on the stack and an interrupt handler's
# address, hands both to the kernel when there is one, and otherwise calls
# them as the kernel would.
FUNC kernel_handoff
    addiu   $sp, $sp, -80
    sd      $ra, 72($sp)
    sd      $s1, 64($sp)
    lui     $t0, %hi(ptr_thread_entry)
    addiu   $t0, $t0, %lo(ptr_thread_entry)
    sw      $t0, 4($sp)
    lui     $s1, %hi(ptr_intc_handler)
    addiu   $s1, $s1, %lo(ptr_intc_handler)
    lui     $t1, %hi(kernel_present)
    lw      $t1, %lo(kernel_present)($t1)
    beq     $t1, $zero, 1f
    nop
    jal     CreateThread
    move    $a0, $sp
    addiu   $a0, $zero, 2
    jal     AddIntcHandler
    move    $a1, $s1
    b       2f
    nop
1:  lw      $t9, 4($sp)
    jalr    $t9
    nop
    jalr    $s1
    addiu   $a0, $zero, 2
2:  ld      $s1, 64($sp)
    ld      $ra, 72($sp)
    jr      $ra
    addiu   $sp, $sp, 80
END kernel_handoff

FUNC main
    addiu   $sp, $sp, -48
    sd      $ra, 40($sp)
    sd      $s1, 32($sp)
    sd      $s2, 24($sp)
    sd      $s3, 16($sp)
    jal     before0
    nop
    jal     before4
    nop
    # Right after a function, at +0 and +4 of its end, and after a call
    # that does not return.
    lui     $a0, %hi(ptr_after0)
    jal     call_through
    addiu   $a0, $a0, %lo(ptr_after0)
    lui     $a0, %hi(ptr_after4)
    jal     call_through
    addiu   $a0, $a0, %lo(ptr_after4)
    lui     $a0, %hi(ptr_after_noreturn)
    jal     call_through
    addiu   $a0, $a0, %lo(ptr_after_noreturn)
    # Formed in another function.
    jal     get_callback
    nop
    bne     $v0, $zero, 6f
    nop
    jal     fail_hard
    nop
6:  jalr    $v0
    nop
    # The upper half in the delay slot of a branch, the lower half at its
    # target; the other path leaves another address in a0.
    addiu   $s2, $zero, 1
    bne     $s2, $zero, 1f
    lui     $a0, %hi(ptr_slot_lui)
    lui     $a0, %hi(msg_never)
    b       2f
    addiu   $a0, $a0, %lo(msg_never)
1:  addiu   $a0, $a0, %lo(ptr_slot_lui)
    jal     call_through
    nop
2:  # lui/ori with the ori in the call's delay slot.
    lui     $a0, %hi(ptr_ori_slot)
    jal     call_through
    ori     $a0, $a0, %lo(ptr_ori_slot)
    # The halves in two registers, joined by OR.
    lui     $v1, %hi(ptr_or_halves)
    ori     $v0, $zero, %lo(ptr_or_halves)
    or      $a0, $v1, $v0
    jal     call_through
    nop
    # The upper half kept in s1 across calls in a loop.
    lui     $s1, %hi(ptr_loop)
    addiu   $s3, $zero, 2
3:  jal     before0
    nop
    jal     call_through
    addiu   $a0, $s1, %lo(ptr_loop)
    addiu   $s3, $s3, -1
    bne     $s3, $zero, 3b
    nop
    lui     $a0, %hi(ptr_untyped)
    jal     call_through
    addiu   $a0, $a0, %lo(ptr_untyped)
    # The handler table in data, until its 0 word.
    lui     $s1, %hi(handler_table)
    addiu   $s1, $s1, %lo(handler_table)
4:  lw      $t9, 0($s1)
    beq     $t9, $zero, 5f
    addiu   $a0, $zero, 9
    jalr    $t9
    addiu   $a1, $zero, 3
    b       4b
    addiu   $s1, $s1, 4
5:  # The stream records: one written in data, one filled by the constructor.
    lui     $s1, %hi(file_data)
    addiu   $s1, $s1, %lo(file_data)
    lw      $t9, 0($s1)
    jalr    $t9
    move    $a0, $s1
    lw      $t9, 4($s1)
    jalr    $t9
    move    $a0, $s1
    lui     $s1, %hi(file_runtime)
    addiu   $s1, $s1, %lo(file_runtime)
    lw      $t9, 4($s1)
    jalr    $t9
    move    $a0, $s1
    jal     kernel_handoff
    nop
    lui     $a0, %hi(msg_done)
    jal     say
    addiu   $a0, $a0, %lo(msg_done)
    ld      $s3, 16($sp)
    ld      $s2, 24($sp)
    ld      $s1, 32($sp)
    ld      $ra, 40($sp)
    move    $v0, $zero
    jr      $ra
    addiu   $sp, $sp, 48
END main

    .data
    .align 2
    .globl init_table
init_table:
    .word ptr_ctor_records, 0
handler_table:
    .word ptr_table_add, ptr_table_sub, ptr_table_xor, 0
# read, write, cookie
file_data:
    .word ptr_file_read, ptr_file_write, 0
file_runtime:
    .word 0, 0, 0
# A number that happens to be the address of a delay slot: no function
# starts there.
slot_number:
    .word before0 + 4

msg_after0:         .asciz "after0\n"
msg_after4:         .asciz "after4\n"
msg_after_noreturn: .asciz "after-noreturn\n"
msg_returned:       .asciz "returned\n"
msg_slot_lui:       .asciz "slot-lui\n"
msg_ori_slot:       .asciz "ori-slot\n"
msg_or_halves:      .asciz "or-halves\n"
msg_loop:           .asciz "loop\n"
msg_untyped:        .asciz "untyped\n"
msg_table_add:      .asciz "table-add\n"
msg_table_sub:      .asciz "table-sub\n"
msg_table_xor:      .asciz "table-xor\n"
msg_file_read:      .asciz "file-read\n"
msg_file_write:     .asciz "file-write\n"
msg_runtime_write:  .asciz "runtime-write\n"
msg_ctor:           .asciz "ctor\n"
msg_thread_entry:   .asciz "thread-entry\n"
msg_intc_handler:   .asciz "intc-handler\n"
msg_never:          .asciz "never\n"
msg_done:           .asciz "done\n"
