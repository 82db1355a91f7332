; DOSFAULT.COM: a resident shim between programs and DOS (int 21h) that logs each call and can
; fail one of them, the DOS counterpart of a fault-injecting call table.
;   DOSFAULT I                 stay resident, idle
;   DOSFAULT A FF NNNN M EEEE  clear the log, then log every call, and make the NNNN-th call of
;                              function FF (hex) go wrong in the manner M:
;                              1 fail it (carry set, AX = EEEE), 2 end the program there
;                              (exit status 99), 3 a write that stores nothing (AX = 0);
;                              calls on a handle count only for files (handle 5 and above),
;                              calls on a name (delete 41h, attributes 43h) always
;   DOSFAULT D NAME            stop logging and write the log to the file NAME, as lines of
;                              hex: "F" fired, then per call AX BX CX DX in, AX and FLAGS out,
;                              and the names the call was given
%include "dos.inc"
        org     100h
start:  jmp     main

; The resident part's data, at fixed places: DOSFAULT A and D find it through int 21h's
; vector in the interrupt table.
signature:      db "QFLT"
old21:          dd 0
armed:          db 0
target:         db 0
mode:           db 0
pad1:           db 0
error:          dw 0
nth:            dw 0
counter:        dw 0
fired:          dw 0
count:          dw 0
slot:           dw 0
ENTRY           equ 40
MAX_ENTRIES     equ 700
NAME_SIZE       equ 14
log:            times ENTRY * MAX_ENTRIES db 0

handler:
        cmp     byte [cs:armed], 0
        je      .chain
        cmp     ah, 4Ch                 ; the end of a program: logged, never returns
        je      .last
        cmp     ah, [cs:target]
        jne     .pass
        call    counts
        jne     .pass
        inc     word [cs:counter]
        push    ax
        mov     ax, [cs:counter]
        cmp     ax, [cs:nth]
        pop     ax
        jne     .pass
        mov     word [cs:fired], 1
        cmp     byte [cs:mode], 2
        je      .end_program
        cmp     byte [cs:mode], 3
        je      .nothing_written
        call    log_in
        mov     ax, [cs:error]
        stc
        call    log_out
        stc
        sti
        retf    2
.nothing_written:
        call    log_in
        xor     ax, ax
        clc
        call    log_out
        clc
        sti
        retf    2
.end_program:
        mov     ax, 4C63h
.last:
        call    log_in
.chain:
        jmp     far [cs:old21]
.pass:
        call    log_in
        pushf
        call    far [cs:old21]
        call    log_out
        sti
        retf    2

; Whether this call counts towards the fault (ZF set): calls on a handle count only for files.
; Delete (41h) and attributes (43h) lie among the handle calls but take a name, not a handle.
counts:
        cmp     ah, 3Eh                 ; close, read, write, seek, device information
        jb      .yes
        cmp     ah, 41h
        je      .yes
        cmp     ah, 43h
        je      .yes
        cmp     ah, 44h
        jbe     .handle
        cmp     ah, 68h                 ; commit
        jne     .yes
.handle:
        cmp     bx, 5
        jb      .no
.yes:
        cmp     al, al
        ret
.no:
        cmp     ah, 0FFh                ; AH is never FFh here: ZF clear
        ret

; Takes the next log entry (slot 0 when the log is full) and notes AX BX CX DX in it. Keeps
; every register.
log_in:
        push    di
        push    ax
        push    dx
        xor     di, di
        mov     ax, [cs:count]
        cmp     ax, MAX_ENTRIES
        jae     .full
        inc     word [cs:count]
        mov     di, ENTRY
        mul     di
        mov     di, ax
        add     di, log
.full:
        mov     [cs:slot], di
        pop     dx
        pop     ax
        or      di, di
        jz      .done
        mov     [cs:di], ax
        mov     [cs:di + 2], bx
        mov     [cs:di + 4], cx
        mov     [cs:di + 6], dx
.done:
        pop     di
        ret

; Notes AX and the flags out in the slot's entry, and the names the call was given: DS:DX,
; and for a rename ES:DI too. Keeps every register and the flags.
log_out:
        pushf
        push    bp
        mov     bp, sp
        push    di
        push    si
        push    ds
        push    ax
        mov     si, di                  ; the new name of a rename
        mov     di, [cs:slot]
        or      di, di
        jz      .done
        mov     [cs:di + 8], ax
        mov     ax, [bp + 2]
        mov     [cs:di + 10], ax
        mov     ah, [cs:di + 1]
        cmp     ah, 56h
        jne     .one
        push    si
        push    di
        add     di, 12 + NAME_SIZE
        push    ds
        push    es
        pop     ds
        call    copy_name
        pop     ds
        pop     di
        pop     si
        jmp     .first
.one:
        cmp     ah, 3Ch
        je      .first
        cmp     ah, 3Dh
        je      .first
        cmp     ah, 41h
        je      .first
        cmp     ah, 43h
        je      .first
        cmp     ah, 5Ah
        je      .first
        cmp     ah, 5Bh
        jne     .done
.first:
        mov     si, [cs:di + 6]         ; the name at DS:DX
        add     di, 12
        call    copy_name
.done:
        pop     ax
        pop     ds
        pop     si
        pop     di
        pop     bp
        popf
        ret

; Copies the zero-ended name at DS:SI, at most NAME_SIZE - 1 bytes, to CS:DI.
copy_name:
        push    ax
        push    cx
        mov     cx, NAME_SIZE - 1
.next:
        mov     al, [si]
        mov     [cs:di], al
        or      al, al
        jz      .end
        inc     si
        inc     di
        loop    .next
        mov     byte [cs:di], 0
.end:
        pop     cx
        pop     ax
        ret

resident_end:

; The command line part: not resident.
main:
        mov     si, 81h
        call    skip_blanks
        lodsb
        and     al, 0DFh
        cmp     al, 'I'
        je      install
        push    ax
        xor     ax, ax
        mov     es, ax
        mov     es, [es:21h * 4 + 2]    ; the resident shim's segment
        pop     ax
        cmp     dword [es:signature], "QFLT"
        jne     not_there
        cmp     al, 'A'
        je      arm
        cmp     al, 'D'
        je      dump
usage:
        mov     dx, msg_usage
        jmp     fail
not_there:
        mov     dx, msg_absent
fail:
        mov     ah, 9
        int     21h
        mov     ax, 4C01h
        int     21h

install:
        mov     ax, 3521h
        int     21h
        cmp     dword [es:signature], "QFLT"
        je      .done
        take_int21 handler
        stay_resident
.done:
        mov     ax, 4C00h
        int     21h

arm:
        call    hex_word
        mov     [es:target], al
        call    hex_word
        mov     [es:nth], ax
        call    hex_word
        mov     [es:mode], al
        call    hex_word
        mov     [es:error], ax
        xor     ax, ax
        mov     [es:counter], ax
        mov     [es:fired], ax
        mov     [es:count], ax
        mov     byte [es:armed], 1
        mov     ax, 4C00h
        int     21h

dump:
        mov     byte [es:armed], 0
        call    skip_blanks
        mov     dx, si
.name:
        lodsb
        cmp     al, ' '
        ja      .name
        mov     byte [si - 1], 0
        push    es
        pop     fs                      ; the resident part
        push    ds
        pop     es                      ; the line is built here
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      usage
        mov     [file], ax
        mov     di, line
        mov     al, 'F'
        stosb
        mov     ax, [fs:fired]
        call    put_hex
        call    put_line
        mov     cx, [fs:count]
        mov     si, log
.entry:
        jcxz    .close
        push    cx
        mov     di, line
        mov     bx, 0
.word:
        mov     ax, [fs:si + bx]
        call    put_hex
        mov     al, ' '
        stosb
        add     bx, 2
        cmp     bx, 12
        jb      .word
        push    si
        add     si, 12
        call    put_name
        mov     al, ' '
        stosb
        add     si, NAME_SIZE
        call    put_name
        pop     si
        call    put_line
        add     si, ENTRY
        pop     cx
        dec     cx
        jmp     .entry
.close:
        mov     ah, 3Eh
        mov     bx, [file]
        int     21h
        mov     word [fs:count], 0
        mov     ax, 4C00h
        int     21h

; Appends the name at FS:SI to the line at DI, or "-" when there is none.
put_name:
        push    si
        cmp     byte [fs:si], 0
        jne     .next
        mov     al, '-'
        stosb
        jmp     .end
.next:
        mov     al, [fs:si]
        or      al, al
        jz      .end
        stosb
        inc     si
        jmp     .next
.end:
        pop     si
        ret

; Ends the line at DI with CR LF and writes it to the file.
put_line:
        mov     ax, 0A0Dh
        stosw
        mov     cx, di
        sub     cx, line
        mov     dx, line
        mov     bx, [file]
        mov     ah, 40h
        int     21h
        ret

; Appends AX as four hex digits at DI.
put_hex:
        mov     cx, 4
.digit:
        rol     ax, 4
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        stosb
        pop     ax
        loop    .digit
        ret

skip_blanks:
        cmp     byte [si], ' '
        jne     .end
        inc     si
        jmp     skip_blanks
.end:
        ret

; Reads the next hex number of the command line into AX.
hex_word:
        call    skip_blanks
        xor     dx, dx
.digit:
        mov     al, [si]
        cmp     al, '0'
        jb      .end
        cmp     al, '9'
        jbe     .decimal
        and     al, 0DFh
        cmp     al, 'A'
        jb      .end
        cmp     al, 'F'
        ja      .end
        sub     al, 'A' - 10
        jmp     .add
.decimal:
        sub     al, '0'
.add:
        shl     dx, 4
        or      dl, al
        inc     si
        jmp     .digit
.end:
        mov     ax, dx
        ret

msg_usage:  db "usage: DOSFAULT I | A FF NNNN M EEEE | D NAME", 13, 10, "$"
msg_absent: db "DOSFAULT is not resident.", 13, 10, "$"
file:       dw 0
line:       times 128 db 0
