; ESPHIGH.COM PROGRAM: runs the program with the high half of ESP set, as a 386-aware program
; that starts it may leave it. DOS sets only SP for the program it starts, and compiled 386
; code forms addresses from all of ESP: its start-up code must clear the high half. Ends with
; the program's exit status.
%include "dos.inc"
        org     100h
        mov     sp, stack_top
        mov     ah, 4Ah                 ; keep only this program's memory
        mov     bx, (image_end - $$ + 100h + 15) / 16
        int     21h
        mov     si, 81h                 ; the program's name, from the command tail
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        mov     di, name
.name:  cmp     al, ' '
        jbe     .named
        stosb
        lodsb
        jmp     .name
.named: mov     byte [di], 0
        exec_ready              ; an empty command tail, the FCBs of ours
        mov     eax, 5A5A0000h
        or      esp, eax
        exec_run
        jc      .failed
        mov     ah, 4Dh
        int     21h
        mov     ah, 4Ch
        int     21h
.failed:
        mov     ax, 4C7Fh
        int     21h

saved_sp:       dw 0
saved_ss:       dw 0
block:          dw 0                    ; the environment: the one of ours
                dw tail, 0
                dw 5Ch, 0
                dw 6Ch, 0
tail:           db 0, 13
name:           times 80 db 0
                times 256 db 0
stack_top:
image_end:
