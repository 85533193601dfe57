/* Instruction behaviours checked word for word against qemu-mipsel: JALR's
   link register (rd = 0 links nowhere), the always-written link of BLTZAL and
   BGEZAL, LWL/LWR merges alone and in pairs, SWL/SWR at every alignment,
   variable shifts with out-of-range amounts, HI/LO of extreme products and
   quotients, SLTI/SLTIU with negative immediates, byte and halfword loads.
   Written without reordering and with every load's delay slot filled, so
   that it means the same with and without load delays. */
	.set noreorder
	.set noat

	.macro OUT reg
	sw \reg, 0($a0)
	addiu $a0, $a0, 4
	.endm

	.data
	.balign 4
bytes:	.byte 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88
	.byte 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0xFE, 0xFF
stores:	.space 16

	.text
	.globl kernel_run
	.type kernel_run, @function
kernel_run:
	move $t9, $ra
	move $t8, $a0

	/* JALR with rd = 0: the link is discarded, ra keeps its value. */
	la $t0, 1f
	.word (8 << 21) | (0 << 11) | 9		/* jalr $zero, $t0 */
	nop
1:	xor $t1, $ra, $t9
	sltiu $t1, $t1, 1
	OUT $t1

	/* JALR with rd = t2: t2 holds the address after the delay slot. */
	la $t0, 2f
	jalr $t2, $t0
	nop
2:	la $t3, 2b
	subu $t2, $t2, $t3
	OUT $t2

	/* BLTZAL not taken and BGEZAL taken: both write ra. */
	li $t0, 5
	bltzal $t0, 9f
	nop
3:	la $t3, 3b
	subu $t1, $ra, $t3
	OUT $t1
	bgezal $t0, 4f
	nop
	OUT $zero			/* skipped */
4:	la $t3, 4b - 8
	subu $t1, $ra, $t3
	OUT $t1

	/* LWL/LWR pairs at offsets 0..3, in both orders. */
	la $a1, bytes
	lwl $t0, 3($a1)
	lwr $t0, 0($a1)
	nop
	OUT $t0
	lwr $t0, 1($a1)
	lwl $t0, 4($a1)
	nop
	OUT $t0
	lwl $t0, 5($a1)
	lwr $t0, 2($a1)
	nop
	OUT $t0
	lwr $t0, 3($a1)
	lwl $t0, 6($a1)
	nop
	OUT $t0

	/* LWL and LWR alone merge into the register's old value. */
	li $t4, 0xA1B2C3D4
	move $t0, $t4
	lwl $t0, 0($a1)
	nop
	OUT $t0
	move $t0, $t4
	lwl $t0, 1($a1)
	nop
	OUT $t0
	move $t0, $t4
	lwl $t0, 2($a1)
	nop
	OUT $t0
	move $t0, $t4
	lwl $t0, 3($a1)
	nop
	OUT $t0
	move $t0, $t4
	lwr $t0, 0($a1)
	nop
	OUT $t0
	move $t0, $t4
	lwr $t0, 1($a1)
	nop
	OUT $t0
	move $t0, $t4
	lwr $t0, 2($a1)
	nop
	OUT $t0
	move $t0, $t4
	lwr $t0, 3($a1)
	nop
	OUT $t0

	/* SWL and SWR at every alignment into words of 0xAABBCCDD. */
	la $a2, stores
	li $t5, 0xAABBCCDD
	li $t4, 0x11223344
	sw $t5, 0($a2)
	sw $t5, 4($a2)
	sw $t5, 8($a2)
	sw $t5, 12($a2)
	swl $t4, 0($a2)
	swl $t4, 5($a2)
	swl $t4, 10($a2)
	swl $t4, 15($a2)
	lw $t0, 0($a2)
	lw $t1, 4($a2)
	lw $t2, 8($a2)
	lw $t3, 12($a2)
	OUT $t0
	OUT $t1
	OUT $t2
	OUT $t3
	sw $t5, 0($a2)
	sw $t5, 4($a2)
	sw $t5, 8($a2)
	sw $t5, 12($a2)
	swr $t4, 0($a2)
	swr $t4, 5($a2)
	swr $t4, 10($a2)
	swr $t4, 15($a2)
	lw $t0, 0($a2)
	lw $t1, 4($a2)
	lw $t2, 8($a2)
	lw $t3, 12($a2)
	OUT $t0
	OUT $t1
	OUT $t2
	OUT $t3

	/* Variable shifts use only the low five bits of the amount. */
	li $t4, 0x80F0F00F
	li $t5, 33
	sllv $t0, $t4, $t5
	srlv $t1, $t4, $t5
	srav $t2, $t4, $t5
	OUT $t0
	OUT $t1
	OUT $t2
	li $t5, -1
	sllv $t0, $t4, $t5
	srlv $t1, $t4, $t5
	srav $t2, $t4, $t5
	OUT $t0
	OUT $t1
	OUT $t2

	/* HI and LO of extreme products and quotients. */
	li $t4, 0x80000000
	mult $t4, $t4
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	multu $t4, $t4
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	li $t5, -1
	mult $t5, $t5
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	multu $t5, $t5
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	li $t4, -7
	li $t5, 2
	div $zero, $t4, $t5
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	li $t4, 7
	li $t5, -2
	div $zero, $t4, $t5
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	li $t4, 0x80000000
	li $t5, 3
	divu $zero, $t4, $t5
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	div $zero, $t4, $t5
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1
	mthi $t4
	mtlo $t5
	mfhi $t0
	mflo $t1
	OUT $t0
	OUT $t1

	/* Immediate compares sign-extend; SLTIU then compares unsigned. */
	li $t4, 5
	slti $t0, $t4, -1
	sltiu $t1, $t4, -1
	slti $t2, $t4, 6
	sltiu $t3, $zero, 0
	OUT $t0
	OUT $t1
	OUT $t2
	OUT $t3
	li $t4, 0x7FFFFFFF
	addiu $t0, $t4, 1
	OUT $t0

	/* Byte and halfword loads, signed and unsigned. */
	lb $t0, 8($a1)
	lbu $t1, 8($a1)
	lh $t2, 8($a1)
	lhu $t3, 8($a1)
	nop
	OUT $t0
	OUT $t1
	OUT $t2
	OUT $t3
	lh $t0, 14($a1)
	lhu $t1, 14($a1)
	lb $t2, 10($a1)
	lb $t3, 15($a1)
	nop
	OUT $t0
	OUT $t1
	OUT $t2
	OUT $t3

	subu $v0, $a0, $t8
	srl $v0, $v0, 2
	jr $t9
	nop

9:	/* not reached: BLTZAL with a positive register */
	OUT $zero
	jr $t9
	li $v0, 0
