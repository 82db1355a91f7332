; ERRTO.COM FILE PROGRAM [ARGUMENTS]: runs the program with its standard error (handle 2) in
; FILE, made anew, and ends with the program's exit status. DOS's command interpreter
; redirects standard input and output only, and standard error is the console, so this is
; how a test reads what a program says there. The program keeps standard input and output
; as they were given to ERRTO. Ends with status 127 when FILE cannot be made or the program
; cannot be started.
%include "dos.inc"
        org     100h
        mov     sp, stack_top
        mov     ah, 4Ah                 ; keep only this program's memory
        mov     bx, (image_end - $$ + 100h + 15) / 16
        int     21h
        mov     si, 81h
        mov     di, file
        call    word_to_di
        mov     di, name
        call    word_to_di
        mov     di, tail + 1            ; what is left, from its leading space, is the tail
        xor     cx, cx
.tail:  lodsb
        cmp     al, 13
        je      .tailed
        stosb
        inc     cx
        jmp     .tail
.tailed:
        mov     al, 13
        stosb
        mov     [tail], cl
        mov     ah, 3Ch                 ; FILE, made anew and empty
        xor     cx, cx
        mov     dx, file
        int     21h
        jc      .failed
        mov     bx, ax
        mov     ah, 46h                 ; handle 2 becomes FILE
        mov     cx, 2
        int     21h
        jc      .failed
        mov     ah, 3Eh                 ; handle 2 keeps it open
        int     21h
        exec_ready              ; the tail and the FCBs, of ours
        exec_run
        push    cs
        pop     es
        jc      .failed
        mov     ah, 4Dh
        int     21h
        mov     ah, 4Ch
        int     21h
.failed:
        mov     ax, 4C7Fh
        int     21h

; Copies the next word of the command tail at SI to DI, ending it with a zero byte; SI is
; left on the byte after the word.
word_to_di:
.skip:  lodsb
        cmp     al, ' '
        je      .skip
.copy:  cmp     al, ' '
        jbe     .done
        stosb
        lodsb
        jmp     .copy
.done:  mov     byte [di], 0
        dec     si
        ret

saved_sp:       dw 0
saved_ss:       dw 0
block:          dw 0                    ; the environment: the one of ours
                dw tail, 0
                dw 5Ch, 0
                dw 6Ch, 0
tail:           times 130 db 0
file:           times 80 db 0
name:           times 80 db 0
                times 256 db 0
stack_top:
image_end:
