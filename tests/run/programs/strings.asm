; Procedures for krxrun's arguments and scripts: one that measures a string,
; one that prints it through the runtime's printf, one that fills a buffer,
; one that adds the bytes of a buffer, one with a 64-bit result in EDX:EAX,
; one with a floating-point result in ST0, one that reads unmapped memory,
; and a counter in the data image that a call bumps; the greeting is public
; but not exported, a name of the debug records only.
        extern  printf
        global  _Prelude, _Stop, Length, Greet, Fill, Sum, Mul64, Ratio, Crash, Bump, counter, hello
        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        group   DGROUP _DATA
        segment _TEXT
_Prelude:
_Stop:
        xor     eax, eax
        ret
; Length(text): the bytes before its NUL.
Length:
        mov     edx, [esp+4]
        xor     eax, eax
.next:  cmp     byte [edx+eax], 0
        je      .done
        inc     eax
        jmp     .next
.done:  ret
; Greet(name): printf("Hello, %s!\n", name).
Greet:
        push    dword [esp+4]
        push    hello
        call    printf
        add     esp, 8
        ret
; Fill(buffer, count, byte): count bytes of the buffer set; count.
Fill:
        push    edi
        mov     edi, [esp+8]
        mov     ecx, [esp+12]
        mov     eax, [esp+16]
        rep     stosb
        mov     eax, [esp+12]
        pop     edi
        ret
; Sum(bytes, count): the bytes added as unsigned numbers.
Sum:
        push    ebx
        mov     edx, [esp+8]
        mov     ecx, [esp+12]
        xor     eax, eax
.next:  jecxz   .done
        movzx   ebx, byte [edx]
        add     eax, ebx
        inc     edx
        dec     ecx
        jmp     .next
.done:  pop     ebx
        ret
; Mul64(a, b): the unsigned product in EDX:EAX.
Mul64:
        mov     eax, [esp+4]
        mul     dword [esp+8]
        ret
; Ratio(a, b): a / b in ST0.
Ratio:
        fild    dword [esp+4]
        fidiv   dword [esp+8]
        ret
Crash:
        mov     eax, [0x10]
        ret
; Bump(): the counter plus one, kept.
Bump:
        mov     eax, [counter]
        inc     eax
        mov     [counter], eax
        ret
        segment _DATA
counter dd      0x11223344
hello   db      "Hello, %s!", 10, 0
