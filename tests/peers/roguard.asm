; ROGUARD.COM: a resident guard that makes DOSBox keep read-only files as DOS does. DOSBox's
; FAT driver lets a program open a read-only file for writing, create over it and delete it;
; DOS refuses all three with error 5 (access denied). The guard hooks int 21h and does the
; same: it asks for the file's attributes and refuses the call when the read-only bit is set.
; Everything else goes on to DOS unchanged. Run it once; it stays resident.
        org     100h
start:  jmp     install

old21:  dd      0

handler:
        cmp     ah, 3Dh                 ; open: only for writing or reading and writing
        jne     .create
        test    al, 3
        jz      chain
        jmp     check_dx
.create:
        cmp     ah, 3Ch                 ; create, which cuts an existing file
        je      check_dx
        cmp     ah, 41h                 ; delete
        je      check_dx
        cmp     ah, 6Ch                 ; extended open: name at DS:SI
        jne     chain
        test    bl, 3                   ; for writing
        jnz     .extended
        mov     [cs:action], dl
        and     byte [cs:action], 0Fh
        cmp     byte [cs:action], 2     ; or replacing an existing file
        jne     chain
.extended:
        push    dx
        mov     dx, si
        call    read_only
        pop     dx
        jc      refuse
        jmp     chain
check_dx:
        call    read_only
        jc      refuse
chain:
        jmp     far [cs:old21]
refuse:
        mov     ax, 5
        stc
        sti
        retf    2

; Carry set when the file named at DS:DX exists and is read-only. Keeps every register.
read_only:
        push    ax
        push    cx
        mov     ax, 4300h
        pushf
        call    far [cs:old21]
        jc      .no
        test    cl, 1
        jz      .no
        pop     cx
        pop     ax
        stc
        ret
.no:
        pop     cx
        pop     ax
        clc
        ret

action: db      0
resident_end:

install:
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        mov     ax, 2521h
        mov     dx, handler
        int     21h
        mov     dx, msg
        mov     ah, 9
        int     21h
        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

msg:    db      "Read-only guard resident.", 13, 10, "$"
