; TALLY: sums three numbers through MATHLIB's add_pair and says how many
; additions MATHLIB has served, through the runtime's printf.
        extern  add_pair, served, printf
        global  _Prelude, _Stop, Sum3, Report
        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        group   DGROUP _DATA

        segment _TEXT
_Prelude:
_Stop:  xor     eax, eax
        ret
; Sum3(a, b, c) = (a + b) + c
Sum3:   push    dword [esp+8]
        push    dword [esp+8]
        call    add_pair
        add     esp, 8
        push    dword [esp+12]
        push    eax
        call    add_pair
        add     esp, 8
        ret
; Report() prints the count and returns it.
Report: push    dword [served]
        push    message
        call    printf
        add     esp, 8
        mov     eax, [served]
        ret

        segment _DATA
message db      "MATHLIB served %d additions", 10, 0
