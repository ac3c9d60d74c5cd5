; The operations of the calc test program and their table.
        global  ops, op_count, op_add, op_mul

        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        group   DGROUP _DATA

        segment _TEXT
op_add: mov     eax, [esp+4]
        add     eax, [esp+8]
        ret
op_mul: mov     eax, [esp+4]
        imul    eax, [esp+8]
        ret
op_sub: mov     eax, [esp+4]
        sub     eax, [esp+8]
        ret

        segment _DATA
op_count dd     3
ops     dd      op_add, op_mul, op_sub     ; code addresses held in data
