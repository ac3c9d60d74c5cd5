; The example module's entry points. Assemble with: nasm -f obj main.asm
;
; Externals are declared before any segment, so each takes the frame of the
; segment where it is defined (or of its import) instead of the segment that
; happens to be current at the extern line.
        extern  printf          ; imported from KRTS at load time
        extern  counter_add     ; in counter.asm
        global  _Prelude, _Stop, GetCount

        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        segment _BSS  public align=4 class=BSS use32
        group   DGROUP _DATA _BSS

        segment _TEXT
; Start procedure: greets, adds 5 to the counter, remembers the result.
_Prelude:
        push    greeting
        call    printf
        add     esp, 4
        push    dword 5
        call    counter_add
        add     esp, 4
        mov     [last_total], eax
        ret

; Exit procedure: returns how many times the counter was changed.
_Stop:
        mov     eax, [changes]
        ret

; Exported: the last total seen by the start procedure.
GetCount:
        mov     eax, [last_total]
        ret

        segment _DATA
greeting db     "Hello from the example module", 10, 0

        segment _BSS
last_total resd 1
        global  changes
changes resd    1
