; The counter module's NASM helper, called from C (cdecl: the argument on the
; stack, the result in EAX).
        global  util_twice

        segment _TEXT public align=16 class=CODE use32

; util_twice(x) = x + x
util_twice:
        mov     eax, [esp+4]
        add     eax, eax
        ret
