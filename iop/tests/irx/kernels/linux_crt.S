/* Linux entry for a test kernel: run it, write its words to stdout with one
   write(2), exit(2) with 0, or 3 when the write fell short. */
	.text
	.globl _start
	.type _start, @function
_start:
	la $a0, kernel_words
	jal kernel_run
	la $a1, kernel_words
	sll $a2, $v0, 2
	move $s0, $a2
	li $a0, 1
	li $v0, 4004
	syscall
	li $a0, 3
	bnez $a3, 1f
	bne $v0, $s0, 1f
	li $a0, 0
1:	li $v0, 4001
	syscall
	.bss
	.balign 16
kernel_words:
	.space 4096
