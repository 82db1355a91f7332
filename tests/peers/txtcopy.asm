; TXTCOPY.COM SOURCE DESTINATION: a one-pass DOS text copy, the benchmark's peer for the DOS
; program's own copy. Each block is read with one call, each byte looked at once (carriage
; returns dropped, each line feed stored as carriage return and line feed, a Ctrl-Z ends the
; source) and the block's text written with one call. Exit status 0, or 1 on any DOS error.
        org     100h
kIn     equ     16384                   ; the source's block; the output's is twice as large

start:  mov     si, 81h
        call    word_at
        mov     [source], dx
        call    word_at
        mov     ax, 3C00h               ; the destination, made anew
        xor     cx, cx
        int     21h
        jc      fail
        mov     [destination], ax
        mov     ax, 3D00h
        mov     dx, [source]
        int     21h
        jc      fail
        mov     [source], ax
block:  mov     ah, 3Fh
        mov     bx, [source]
        mov     cx, kIn
        mov     dx, in_block
        int     21h
        jc      fail
        test    ax, ax
        jz      done
        mov     cx, ax
        mov     si, in_block
        mov     di, out_block
        xor     bp, bp                  ; set at a Ctrl-Z
.byte:  lodsb
        cmp     al, 13
        je      .next
        cmp     al, 10
        je      .lf
        cmp     al, 26
        je      .end
        stosb
.next:  loop    .byte
        jmp     .write
.lf:    mov     ax, 0A0Dh
        stosw
        loop    .byte
        jmp     .write
.end:   inc     bp
.write: mov     cx, di
        sub     cx, out_block
        mov     ah, 40h
        mov     bx, [destination]
        mov     dx, out_block
        int     21h
        jc      fail
        cmp     ax, cx
        jne     fail
        test    bp, bp
        jz      block
done:   mov     ah, 3Eh
        mov     bx, [destination]
        int     21h
        jc      fail
        mov     ax, 4C00h
        int     21h
fail:   mov     ax, 4C01h
        int     21h

; The next word of the command tail at SI, ended in place with a 0; DX points at it and SI
; past it.
word_at:
.blank: lodsb
        cmp     al, ' '
        je      .blank
        cmp     al, 9
        je      .blank
        dec     si
        mov     dx, si
.scan:  lodsb
        cmp     al, ' '
        je      .end
        cmp     al, 9
        je      .end
        cmp     al, 13
        jne     .scan
.end:   mov     byte [si - 1], 0
        ret

source:         dw 0
destination:    dw 0
in_block:       equ 1000h               ; past the code, on a paragraph
out_block:      equ in_block + kIn
