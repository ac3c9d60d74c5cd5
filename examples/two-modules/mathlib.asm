; MATHLIB: the module that TALLY depends on. It exports a procedure that
; adds its two arguments and a counter of the calls it served.
        global  _Prelude, _Stop, add_pair, served
        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        group   DGROUP _DATA

        segment _TEXT
_Prelude:
        mov     dword [served], 0
        xor     eax, eax
        ret
_Stop:  xor     eax, eax
        ret
add_pair:
        inc     dword [served]
        mov     eax, [esp+4]
        add     eax, [esp+8]
        ret

        segment _DATA
served  dd      0
