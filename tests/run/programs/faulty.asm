; Procedures for krxrun: one that asks an import, one that adds its
; arguments, one that reads unmapped memory, one that never returns.
        extern  ask
        global  _Prelude, _Stop, Crash, Spin, Add2
        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        segment _TEXT
_Prelude:
        push    question
        call    ask
        add     esp, 4
        ret
_Stop:
        xor     eax, eax
        ret
Add2:
        mov     eax, [esp+4]
        add     eax, [esp+8]
        ret
Crash:
        nop
        mov     eax, [0x10]
        ret
Spin:
        jmp     Spin
        segment _DATA
question db     "ready?", 0
