; VANISH.COM: a resident helper that takes QUR.CFG away while the program runs, as another
; program on the node could: it hooks int 21h and deletes QUR.CFG in the current directory at
; the second read of standard input (handle 0), that is once the first answer has been read
; and the settings loaded. It does so once; everything else goes on to DOS unchanged. Run it
; just before the program.
%include "dos.inc"
        org     100h
start:  jmp     install

old21:  dd      0
reads:  db      0
name:   db      "QUR.CFG", 0

handler:
        cmp     ah, 3Fh
        jne     chain
        test    bx, bx
        jnz     chain
        inc     byte [cs:reads]
        cmp     byte [cs:reads], 2
        jne     chain
        push    ax
        push    dx
        push    ds
        push    cs
        pop     ds
        mov     ah, 41h
        mov     dx, name
        pushf
        call    far [cs:old21]
        pop     ds
        pop     dx
        pop     ax
chain:
        jmp     far [cs:old21]
resident_end:

install:
        mov     ax, 3521h
        int     21h
        take_int21 handler
        stay_resident
