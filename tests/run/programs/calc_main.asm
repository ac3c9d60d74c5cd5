; Start module of the calc test program: calls through a table of function
; pointers in the data image, reads an imported variable, calls an imported
; function with a pointer held in data, and keeps state in BSS.
        extern  puts            ; imported, called self-relative
        extern  base_value      ; imported variable, read through an absolute address
        extern  ops             ; table of code pointers in calc_ops.asm
        extern  op_count
        global  _Prelude, _Stop, Compute

        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        segment _BSS  public align=4 class=BSS use32
        group   DGROUP _DATA _BSS

        segment _TEXT
; Compute(a, b): sum over the op table of op(a, b), plus the imported base.
Compute:
        push    ebx
        push    esi
        xor     esi, esi
        xor     ebx, ebx
.next:  cmp     ebx, [op_count]
        jae     .done
        push    dword [esp+16]
        push    dword [esp+16]
        call    [ops+ebx*4]
        add     esp, 8
        add     esi, eax
        inc     ebx
        jmp     .next
.done:  mov     eax, [base_value]
        add     eax, esi
        mov     [last], eax
        pop     esi
        pop     ebx
        ret

_Prelude:
        push    dword [message_ptr]
        call    puts
        add     esp, 4
        push    dword 7
        push    dword 3
        call    Compute
        add     esp, 8
        ret

_Stop:
        mov     eax, [last]
        ret

        segment _DATA
message db      "calc ready", 0
message_ptr dd  message         ; a data address held in the data image

        segment _BSS
last    resd    1
