; A second module of the example: a counter kept in the data image.
        extern  changes         ; in main.asm's BSS
        global  counter_add

        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        group   DGROUP _DATA

        segment _TEXT
; counter_add(n): adds n to the counter and returns the new total.
counter_add:
        mov     eax, [esp+4]
        add     [count], eax
        inc     dword [changes]
        mov     eax, [count]
        ret

        segment _DATA
count   dd      10
