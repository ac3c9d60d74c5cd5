; Procedures for krxrun: one that asks an import, one that adds its
; arguments, one that reads unmapped memory, one that never returns; a
; procedure with a frame that calls another with a frame, which reads
; through a bad pointer; a loop over a call that never ends; a write to
; unmapped memory, a call to it, an undefined instruction, a division by 0,
; a breakpoint.
        extern  ask
        global  _Prelude, _Stop, Crash, Spin, Add2, Nested, Deep, Churn, Step, Poke, Leap, Bad, Divide, Trap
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
Nested:
        push    ebp
        mov     ebp, esp
        call    Deep
        pop     ebp
        ret
Deep:
        push    ebp
        mov     ebp, esp
        mov     ecx, 0xDEAD0000
        mov     eax, [ecx+4]
        pop     ebp
        ret
Churn:
        call    Step
        jmp     Churn
Step:
        inc     eax
        ret
Poke:
        mov     dword [0x20], 1
        ret
Leap:
        mov     eax, 0x30
        call    eax
        ret
Bad:
        ud2
Divide:
        xor     ecx, ecx
        div     ecx
        ret
Trap:
        nop
        int3
        ret
        segment _DATA
question db     "ready?", 0
