; ROGUARD.COM: a resident guard that makes DOSBox keep read-only files as DOS does. DOSBox's
; FAT driver lets a program open a read-only file for writing, create over it and delete it;
; DOS refuses all three with error 5 (access denied). The guard hooks int 21h and does the
; same: it asks for the file's attributes and refuses the call when the read-only bit is set.
; DOSBox's FAT driver also ignores a write of 0 bytes, which DOS takes as the cut of the file
; at the position. The guard makes that cut: it notes the name of each file opened for writing
; or created, and at a write of 0 bytes inside such a file it puts a new file of the bytes
; before the position under the name, in the place of the handle's file. Everything else goes
; on to DOS unchanged. Run it once; it stays resident.
%include "dos.inc"
        org     100h
start:  jmp     install

old21:  dd      0

kHandles        equ     20              ; the handles whose names are noted
kNameRoom       equ     64
kCutRoom        equ     512             ; the most bytes kept at a cut

handler:
        cmp     ah, 40h                 ; write: of 0 bytes, the cut
        jne     .open
        test    cx, cx
        jnz     chain
        jmp     cut
.open:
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
        cmp     ah, 41h
        je      chain
        ; An open for writing or a create: passed on, and the name noted for its handle.
        pushf
        call    far [cs:old21]
        jc      .done
        call    note_name
        clc
.done:
        sti
        retf    2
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

; Notes the name at DS:DX for the handle in AX. Keeps every register.
note_name:
        cmp     ax, kHandles
        jae     .out
        push    ax
        push    cx
        push    si
        push    di
        push    es
        cld
        mov     di, ax
        shl     di, 6                   ; kNameRoom bytes a handle
        add     di, names
        push    cs
        pop     es
        mov     si, dx
        mov     cx, kNameRoom - 1
.copy:  lodsb
        stosb
        test    al, al
        jz      .end
        loop    .copy
        mov     byte [es:di], 0
.end:   pop     es
        pop     di
        pop     si
        pop     cx
        pop     ax
.out:   ret

; One call of DOS itself, past the guard.
dos:
        pushf
        call    far [cs:old21]
        ret

; A write of 0 bytes on handle BX: the file is cut at the position, as DOS cuts it. A file
; whose name was not noted, a position at or past the end, or more than kCutRoom bytes to
; keep: passed on as it is.
cut:
        push    bx
        push    cx
        push    dx
        push    si
        push    ds
        cmp     bx, kHandles
        jae     .pass
        mov     si, bx
        shl     si, 6
        add     si, names
        cmp     byte [cs:si], 0
        je      .pass
        mov     [cs:handle], bx
        mov     ax, 4201h               ; the position
        xor     cx, cx
        xor     dx, dx
        call    dos
        jc      .pass
        test    dx, dx
        jnz     .pass
        cmp     ax, kCutRoom
        ja      .pass
        mov     [cs:position], ax
        mov     ax, 4202h               ; the end, then back to the position
        xor     cx, cx
        xor     dx, dx
        call    dos
        jc      .pass
        mov     [cs:size_low], ax
        mov     [cs:size_high], dx
        mov     ax, 4200h
        xor     cx, cx
        mov     dx, [cs:position]
        call    dos
        cmp     word [cs:size_high], 0
        jne     .cut
        mov     ax, [cs:size_low]
        cmp     ax, [cs:position]
        jbe     .pass
.cut:
        push    cs
        pop     ds
        mov     ax, 3D40h               ; the bytes before the position, by the name
        mov     dx, si
        call    dos
        jc      .pass
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, [position]
        mov     dx, kept
        call    dos
        mov     ah, 3Eh
        call    dos
        mov     ax, 4300h               ; its attributes, but read-only
        mov     dx, si
        call    dos
        and     cx, 26h
        mov     [attributes], cx
        mov     ah, 3Eh                 ; the handle's file closed, then made anew
        mov     bx, [handle]
        call    dos
        mov     ah, 41h
        mov     dx, si
        call    dos
        mov     ah, 3Ch
        mov     cx, [attributes]
        mov     dx, si
        call    dos
        jc      .failed
        mov     [new_handle], ax
        mov     bx, ax
        mov     ah, 40h
        mov     cx, [position]
        mov     dx, kept
        call    dos
        ; DOS gives the lowest free handle, as a rule the one just closed. Otherwise the
        ; handle is made to name the new file too; the other stays open, since DOSBox ends a
        ; file at the close of any of its handles, until the program ends.
        mov     bx, [new_handle]
        cmp     bx, [handle]
        je      .done
        mov     ah, 46h
        mov     cx, [handle]
        call    dos
.done:
        pop     ds
        pop     si
        pop     dx
        pop     cx
        pop     bx
        xor     ax, ax                  ; 0 bytes written
        clc
        sti
        retf    2
.failed:
        pop     ds
        pop     si
        pop     dx
        pop     cx
        pop     bx
        mov     ax, 5
        stc
        sti
        retf    2
.pass:
        pop     ds
        pop     si
        pop     dx
        pop     cx
        pop     bx
        mov     ah, 40h
        jmp     chain

action: db      0
handle: dw      0
new_handle: dw  0
position: dw    0
size_low: dw    0
size_high: dw   0
attributes: dw  0
names:  times kHandles * kNameRoom db 0
kept:   times kCutRoom db 0
resident_end:

install:
        mov     ax, 3521h
        int     21h
        take_int21 handler
        mov     dx, msg
        mov     ah, 9
        int     21h
        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

msg:    db      "Read-only guard resident.", 13, 10, "$"
