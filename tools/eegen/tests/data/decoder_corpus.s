# Every instruction form the decoder accepts, with operands that exercise
# each field, for the decoder's comparison against the GNU disassembler.
# Forms the assembler cannot spell go in as .word with the instruction named
# beside them. Assembled with -march=r5900 -mabi=eabi -mgp64 at build time
# (with 32-bit registers the assembler would expand ld and sd into pairs).
        .set    noreorder
        .set    noat
        .text
start:
# ---- integer arithmetic and logic
        add     $1, $2, $3
        addu    $4, $5, $6
        addu    $7, $8, $0              # move
        sub     $9, $10, $11
        sub     $12, $0, $13            # neg
        subu    $14, $15, $16
        subu    $17, $0, $18            # negu
        and     $19, $20, $21
        or      $22, $23, $24
        or      $25, $26, $0            # move
        xor     $27, $28, $29
        nor     $30, $31, $1
        slt     $2, $3, $4
        sltu    $5, $6, $7
        dadd    $8, $9, $10
        daddu   $11, $12, $13
        daddu   $14, $15, $0            # move
        dsub    $16, $17, $18
        dsub    $19, $0, $20            # dneg
        dsubu   $21, $22, $23
        dsubu   $24, $0, $25            # dnegu
        movz    $26, $27, $28
        movn    $29, $30, $31
        addi    $1, $2, -32768
        addi    $3, $4, 32767
        addiu   $5, $6, -1
        addiu   $7, $0, 1234            # li
        slti    $8, $9, -5
        sltiu   $10, $11, 100
        andi    $12, $13, 0xffff
        ori     $14, $15, 0x8000
        ori     $16, $0, 0x1234         # li
        xori    $17, $18, 0x5a5a
        lui     $19, 0x8000
        lui     $20, 0x1f
        daddi   $21, $22, -7
        daddiu  $23, $24, 4096
        daddiu  $25, $0, -2
# ---- shifts
        sll     $1, $2, 0
        sll     $3, $4, 31
        nop
        ssnop
        ehb
        sll     $0, $0, 2
        srl     $5, $6, 1
        sra     $7, $8, 17
        sllv    $9, $10, $11
        srlv    $12, $13, $14
        srav    $15, $16, $17
        dsll    $18, $19, 5
        dsrl    $20, $21, 31
        dsra    $22, $23, 8
        dsll32  $24, $25, 0
        dsrl32  $26, $27, 31
        dsra32  $28, $29, 3
        dsllv   $30, $31, $1
        dsrlv   $2, $3, $4
        dsrav   $5, $6, $7
# ---- multiply and divide, both pipelines
        mult    $8, $9
        mult    $10, $11, $12
        multu   $13, $14
        multu   $15, $16, $17
        div     $0, $18, $19
        divu    $0, $20, $21
        madd    $22, $23
        madd    $24, $25, $26
        maddu   $27, $28
        maddu   $29, $30, $31
        mult1   $1, $2
        mult1   $3, $4, $5
        multu1  $6, $7, $8
        div1    $0, $9, $10
        divu1   $0, $11, $12
        madd1   $13, $14, $15
        maddu1  $16, $17
        mfhi    $18
        mthi    $19
        mflo    $20
        mtlo    $21
        mfhi1   $22
        mthi1   $23
        mflo1   $24
        mtlo1   $25
# ---- SA register
        mfsa    $26
        mtsa    $27
        mtsab   $28, 0x7fff
        mtsab   $0, 0xffff
        mtsah   $29, 3
# ---- jumps and branches (targets relative to this file)
b0:     j       start
        nop
        jal     b0
        nop
        jr      $31
        nop
        jr      $4
        nop
        jalr    $5
        nop
        jalr    $6, $7
        nop
        jalr    $0, $8
        nop
        beq     $1, $2, b0
        nop
        beq     $0, $0, b1              # b
        nop
        beq     $3, $0, b1              # beqz
        nop
        beq     $0, $3, b1
        nop
        bne     $4, $5, b1
        nop
        bne     $6, $0, b1              # bnez
        nop
        blez    $7, b1
        nop
        bgtz    $8, b0
        nop
        beql    $9, $10, b1
        nop
        beql    $11, $0, b1             # beqzl
        nop
        bnel    $12, $13, b1
        nop
        bnel    $14, $0, b1             # bnezl
        nop
        blezl   $15, b1
        nop
        bgtzl   $16, b1
        nop
        bltz    $17, b1
        nop
        bgez    $18, b1
        nop
        bgez    $0, b1                  # b
        nop
        bltzl   $19, b1
        nop
        bgezl   $20, b0
        nop
        bltzal  $21, b1
        nop
        bgezal  $22, b1
        nop
        bgezal  $0, b1                  # bal
        nop
        bltzall $23, b1
        nop
        bgezall $24, b1
        nop
b1:     bc0f    b1
        nop
        bc0t    b0
        nop
        bc0fl   b1
        nop
        bc0tl   b1
        nop
        bc1f    b1
        nop
        bc1t    b1
        nop
        bc1fl   b0
        nop
        bc1tl   b1
        nop
        bc2f    b1
        nop
        bc2t    b1
        nop
        bc2fl   b1
        nop
        bc2tl   b0
        nop
# ---- system, traps
        syscall
        syscall 0x12345
        break
        break   7
        break   3, 9
        .word   0x0000018d              # break 0,6
        sync
        sync.p
        teq     $1, $2
        teq     $3, $4, 0x3ff
        tne     $5, $6
        tge     $7, $8, 5
        tgeu    $9, $10
        tlt     $11, $12
        tltu    $13, $14, 1
        tgei    $15, -1
        tgeiu   $16, 100
        tlti    $17, -32768
        tltiu   $18, 32767
        teqi    $19, 0
        tnei    $20, 9
# ---- loads and stores
        lb      $1, -32768($2)
        lbu     $3, 32767($4)
        lh      $5, -2($6)
        lhu     $7, 2($8)
        lw      $9, 0($29)
        lwu     $10, 4($11)
        lwl     $12, 3($13)
        lwr     $14, 0($15)
        ld      $16, 8($17)
        ldl     $18, 7($19)
        ldr     $20, 0($21)
        lq      $22, 16($23)
        lq      $24, -16($25)
        sb      $26, 1($27)
        sh      $28, -4($29)
        sw      $30, 100($31)
        swl     $1, 3($2)
        swr     $3, 0($4)
        sd      $5, -8($6)
        sdl     $7, 7($8)
        sdr     $9, 0($10)
        sq      $11, 32($12)
        lwc1    $f0, 4($13)
        swc1    $f31, -4($14)
        lqc2    $vf1, 16($15)
        sqc2    $vf31, -16($16)
        cache   0x7, 0($17)
        cache   0x1f, -4($18)
        pref    0, 64($19)
        pref    31, -8($20)
# ---- COP0
        mfc0    $1, $12
        mfc0    $2, $13
        mfc0    $3, $14
        mfc0    $4, $8
        mfc0    $5, $23
        mfc0    $6, $6
        mfc0    $7, $28
        mfc0    $8, $0
        mfc0    $9, $7
        mfc0    $10, $31
        mtc0    $11, $0
        mtc0    $12, $2
        mtc0    $13, $3
        mtc0    $14, $5
        mtc0    $15, $10
        mtc0    $16, $12
        mtc0    $17, $14
        mtc0    $18, $30
        mtc0    $19, $1
        mtc0    $20, $4
        mtc0    $21, $9
        mtc0    $22, $11
        mtc0    $23, $15
        mtc0    $24, $16
        mtc0    $25, $29
        .word   0x4002c000              # mfbpc $2
        .word   0x4003c002              # mfiab $3
        .word   0x4004c003              # mfiabm $4
        .word   0x4005c004              # mfdab $5
        .word   0x4006c005              # mfdabm $6
        .word   0x4007c006              # mfdvb $7
        .word   0x4008c007              # mfdvbm $8
        .word   0x4089c000              # mtbpc $9
        .word   0x408ac002              # mtiab $10
        .word   0x408bc003              # mtiabm $11
        .word   0x408cc004              # mtdab $12
        .word   0x408dc005              # mtdabm $13
        .word   0x408ec006              # mtdvb $14
        .word   0x408fc007              # mtdvbm $15
        .word   0x4010c800              # mfps $16,0
        .word   0x4011c803              # mfpc $17,1
        .word   0x4092c800              # mtps $18,0
        .word   0x4093c801              # mtpc $19,0
        .word   0x4094c83f              # mtpc $20,31
        tlbr
        tlbwi
        tlbwr
        tlbp
        eret
        ei
        di
# ---- FPU
        mfc1    $1, $f2
        mtc1    $3, $f4
        mtc1    $0, $f31
        cfc1    $5, $31
        cfc1    $6, $0
        ctc1    $7, $31
        ctc1    $8, $5
        add.s   $f1, $f2, $f3
        sub.s   $f4, $f5, $f6
        mul.s   $f7, $f8, $f9
        div.s   $f10, $f11, $f12
        sqrt.s  $f13, $f14
        .word   0x46070344              # sqrt.s $f13,$f7 in the ft encoding
        abs.s   $f15, $f16
        mov.s   $f17, $f18
        neg.s   $f19, $f20
        rsqrt.s $f21, $f22, $f23
        adda.s  $f24, $f25
        suba.s  $f26, $f27
        mula.s  $f28, $f29
        madd.s  $f30, $f31, $f0
        msub.s  $f1, $f2, $f3
        madda.s $f4, $f5
        msuba.s $f6, $f7
        trunc.w.s $f8, $f9              # CVT.W.S
        max.s   $f10, $f11, $f12
        min.s   $f13, $f14, $f15
        c.f.s   $f16, $f17
        c.eq.s  $f18, $f19
        c.lt.s  $f20, $f21
        c.le.s  $f22, $f23
        cvt.s.w $f24, $f25
# ---- MMI
        paddw   $1, $2, $3
        psubw   $4, $5, $6
        pcgtw   $7, $8, $9
        pmaxw   $10, $11, $12
        paddh   $13, $14, $15
        psubh   $16, $17, $18
        pcgth   $19, $20, $21
        pmaxh   $22, $23, $24
        paddb   $25, $26, $27
        psubb   $28, $29, $30
        pcgtb   $31, $1, $2
        paddsw  $3, $4, $5
        psubsw  $6, $7, $8
        pextlw  $9, $10, $11
        ppacw   $12, $13, $14
        paddsh  $15, $16, $17
        psubsh  $18, $19, $20
        pextlh  $21, $22, $23
        ppach   $24, $25, $26
        paddsb  $27, $28, $29
        psubsb  $30, $31, $1
        pextlb  $2, $0, $3
        ppacb   $4, $5, $6
        pext5   $7, $8
        ppac5   $9, $10
        pabsw   $11, $12
        pceqw   $13, $14, $15
        pminw   $16, $17, $18
        padsbh  $19, $20, $21
        pabsh   $22, $23
        pceqh   $24, $25, $26
        pminh   $27, $28, $29
        pceqb   $30, $31, $1
        padduw  $2, $3, $4
        psubuw  $5, $6, $7
        pextuw  $8, $9, $10
        padduh  $11, $12, $13
        psubuh  $14, $15, $16
        pextuh  $17, $18, $19
        paddub  $20, $21, $22
        psubub  $23, $24, $25
        pextub  $26, $27, $28
        qfsrv   $29, $30, $31
        pmaddw  $1, $2, $3
        psllvw  $4, $5, $6
        psrlvw  $7, $8, $9
        pmsubw  $10, $11, $12
        pmfhi   $13
        pmflo   $14
        pinth   $15, $16, $17
        pmultw  $18, $19, $20
        pdivw   $21, $22
        pcpyld  $23, $24, $25
        pmaddh  $26, $27, $28
        phmadh  $29, $30, $31
        pand    $1, $2, $3
        pxor    $4, $5, $6
        pmsubh  $7, $8, $9
        phmsbh  $10, $11, $12
        pexeh   $13, $14
        prevh   $15, $16
        pmulth  $17, $18, $19
        pdivbw  $20, $21
        pexew   $22, $23
        prot3w  $24, $25
        pmadduw $26, $27, $28
        psravw  $29, $30, $31
        pmthi   $1
        pmtlo   $2
        pinteh  $3, $4, $5
        pmultuw $6, $7, $8
        pdivuw  $9, $10
        pcpyud  $11, $12, $13
        por     $14, $15, $16
        pnor    $17, $18, $19
        pexch   $20, $21
        pcpyh   $22, $23
        pexcw   $24, $25
        plzcw   $26, $27
        pmfhl.lw  $28
        pmfhl.uw  $29
        pmfhl.slw $30
        pmfhl.lh  $31
        pmfhl.sh  $1
        pmthl.lw  $2
        psllh   $3, $4, 15
        psrlh   $5, $6, 1
        psrah   $7, $8, 6
        psllw   $9, $10, 31
        psrlw   $11, $12, 0
        psraw   $13, $14, 16
# ---- COP2 moves
        qmfc2   $1, $vf2
        qmfc2.i $3, $vf4
        qmfc2.ni $5, $vf6
        qmtc2   $7, $vf8
        qmtc2.i $9, $vf10
        cfc2    $11, $vi29
        cfc2.i  $12, $vi1
        ctc2    $13, $vi28
        ctc2.i  $14, $vi16
# ---- VU0 macro instructions
        vadd.xyzw   $vf1, $vf2, $vf3
        vadd.x      $vf4, $vf5, $vf6
        vsub.yz     $vf7, $vf8, $vf9
        vmul.w      $vf10, $vf11, $vf12
        vmadd.xyw   $vf13, $vf14, $vf15
        vmsub.zw    $vf16, $vf17, $vf18
        vmax.xz     $vf19, $vf20, $vf21
        vmini.y     $vf22, $vf23, $vf24
        vaddx.xyzw  $vf1, $vf2, $vf3
        vaddy.xy    $vf4, $vf5, $vf6
        vaddz.z     $vf7, $vf8, $vf9
        vaddw.w     $vf10, $vf11, $vf12
        vsubx.xyz   $vf13, $vf14, $vf15
        vsubw.yw    $vf16, $vf17, $vf18
        vmaddy.xyzw $vf19, $vf20, $vf21
        vmaddz.x    $vf22, $vf23, $vf24
        vmsubx.xyzw $vf25, $vf26, $vf27
        vmsubw.xw   $vf28, $vf29, $vf30
        vmaxx.xyzw  $vf31, $vf1, $vf2
        vmaxw.y     $vf3, $vf4, $vf5
        vminiy.xyzw $vf6, $vf7, $vf8
        vminiz.zw   $vf9, $vf10, $vf11
        vmulx.xyzw  $vf12, $vf13, $vf14
        vmulw.xyz   $vf15, $vf16, $vf17
        vmulq.xyzw  $vf18, $vf19, $Q
        vaddq.x     $vf20, $vf21, $Q
        vmaddq.yzw  $vf22, $vf23, $Q
        vsubq.xy    $vf24, $vf25, $Q
        vmsubq.w    $vf26, $vf27, $Q
        vmuli.xyzw  $vf28, $vf29, $I
        vaddi.z     $vf30, $vf31, $I
        vmaddi.xz   $vf1, $vf2, $I
        vsubi.yw    $vf3, $vf4, $I
        vmsubi.xyz  $vf5, $vf6, $I
        vmaxi.xyzw  $vf7, $vf8, $I
        vminii.x    $vf9, $vf10, $I
        vopmsub.xyz $vf11, $vf12, $vf13
        viadd       $vi1, $vi2, $vi3
        visub       $vi4, $vi5, $vi6
        viaddi      $vi7, $vi8, -16
        viaddi      $vi9, $vi10, 15
        viand       $vi11, $vi12, $vi13
        vior        $vi14, $vi15, $vi0
        vcallms     0x3fff8
        vcallms     0
        vcallmsr    $vi27
        vadda.xyzw  $ACC, $vf1, $vf2
        vmadda.xyz  $ACC, $vf3, $vf4
        vmula.xy    $ACC, $vf5, $vf6
        vsuba.x     $ACC, $vf7, $vf8
        vmsuba.w    $ACC, $vf9, $vf10
        vaddax.xyzw $ACC, $vf11, $vf12
        vadday.y    $ACC, $vf13, $vf14
        vsubaz.zw   $ACC, $vf15, $vf16
        vsubaw.xyzw $ACC, $vf17, $vf18
        vmaddax.xyzw $ACC, $vf19, $vf20
        vmadday.x   $ACC, $vf21, $vf22
        vmsubaz.xyzw $ACC, $vf23, $vf24
        vmsubaw.yz  $ACC, $vf25, $vf26
        vmulax.xyzw $ACC, $vf27, $vf28
        vmulaw.xw   $ACC, $vf29, $vf30
        vmulaq.xyzw $ACC, $vf31, $Q
        vaddaq.x    $ACC, $vf1, $Q
        vmaddaq.y   $ACC, $vf2, $Q
        vsubaq.z    $ACC, $vf3, $Q
        vmsubaq.w   $ACC, $vf4, $Q
        vmulai.xyzw $ACC, $vf5, $I
        vaddai.xy   $ACC, $vf6, $I
        vmaddai.zw  $ACC, $vf7, $I
        vsubai.xyz  $ACC, $vf8, $I
        vmsubai.yzw $ACC, $vf9, $I
        vopmula.xyz $ACC, $vf10, $vf11
        vitof0.xyzw  $vf1, $vf2
        vitof4.x     $vf3, $vf4
        vitof12.yz   $vf5, $vf6
        vitof15.w    $vf7, $vf8
        vftoi0.xyzw  $vf9, $vf10
        vftoi4.xy    $vf11, $vf12
        vftoi12.z    $vf13, $vf14
        vftoi15.xyw  $vf15, $vf16
        vabs.xyzw   $vf17, $vf18
        vclipw.xyz  $vf19, $vf20
        vnop
        vmove.xyzw  $vf21, $vf22
        vmove.x     $vf23, $vf24
        vmr32.xyzw  $vf25, $vf26
        vmr32.w     $vf27, $vf27
        vlqi.xyzw   $vf1, ($vi2++)
        vsqi.xyz    $vf3, ($vi4++)
        vlqd.x      $vf5, (--$vi6)
        vsqd.yw     $vf7, (--$vi8)
        vdiv        $Q, $vf1x, $vf2y
        vdiv        $Q, $vf3w, $vf4z
        vsqrt       $Q, $vf5w
        vsqrt       $Q, $vf6x
        vrsqrt      $Q, $vf7y, $vf8x
        vwaitq
        vmtir       $vi1, $vf2z
        vmfir.xyzw  $vf3, $vi4
        vilwr.x     $vi5, ($vi6)
        vilwr.w     $vi7, ($vi8)
        vilwr.y     $vi1, ($vi2)
        vilwr.z     $vi3, ($vi4)
        viswr.y     $vi9, ($vi10)
        viswr.z     $vi11, ($vi12)
        viswr.x     $vi13, ($vi14)
        viswr.w     $vi15, ($vi0)
        vrnext.xyzw $vf13, $R
        vrget.y     $vf14, $R
        vrinit      $R, $vf15w
        vrxor       $R, $vf16y
# ---- dest mask 0 (the instruction writes no lane)
        .word   0x4a031068              # vadd. $vf1,$vf2,$vf3
        .word   0x4a0311bc              # vmulax. $ACC,$vf2,$vf3x
# ---- words that are no R5900 instruction but that the GNU disassembler
# ---- decodes; the decoder rejects them (see the allowlist)
        .word   0x74000001              # jalx
        .word   0x42000020              # wait
        .word   0x42000040              # c0
        .word   0x40431000              # cfc0
        .word   0x40c31000              # ctc0
        .word   0x4600087f              # c1 (unused COP1 S funct)
        .word   0x46000848              # round.l.s
        .word   0x46000849              # trunc.l.s
        .word   0x4600084a              # ceil.l.s
        .word   0x4600084b              # floor.l.s
        .word   0x4600084c              # round.w.s
        .word   0x4600084f              # floor.w.s
        .word   0x46000865              # cvt.l.s
        .word   0x46200848              # round.l.d
        .word   0x46200849              # trunc.l.d
        .word   0x4620084a              # ceil.l.d
        .word   0x4620084b              # floor.l.d
        .word   0x46200865              # cvt.l.d
        .word   0x46a00860              # cvt.s.l
        .word   0x46a00861              # cvt.d.l
        .word   0x4a0003bd              # c2 (vsqrt with fs lane x)
# ---- words with reserved fields set: invalid for both
        .word   0x00221080              # sll with rs set
        .word   0x00000048              # jr with sa set
        .word   0x0000004f              # sync stype 1
        .word   0x7000023f              # psraw with rs... (valid) see below
        .word   0x7040023c              # psllw with rs set
        .word   0x70200031              # pmthl with rd set
        .word   0x700000f1              # pmthl.uw (no such form)
        .word   0x70000170              # pmfhl sa 5
        .word   0x44020801              # mfc1 with low bits set
        .word   0x48220802              # qmfc2 with bit 1 set
        .word   0x4a2203fe              # vilwr with dest xw
        .word   0x4a0000dc              # vmulq with ft set
        .word   0x4bc0002e | 0x00200000 # vopmsub with dest xyzw
        .word   0xcc000000 | 0x08000000 # opcode 0x3b
        .word   0xc8000000              # lwc2
        .word   0xd4000000              # ldc1
        .word   0xc0000000              # ll
        .word   0xe0000000              # sc
        .word   0x0000001c              # dmult
        .word   0x00000001              # movci
        .word   0x4c000000              # cop3
        .word   0xffffffff
