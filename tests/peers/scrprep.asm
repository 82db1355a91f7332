; SCRPREP.COM: leaves the screen as another program might before qursetup starts: text on
; the last row, and at the cursor a cell whose attribute has the blink bit set (87h). The
; program must blank every row, the last one too, in the colour without the blink bit.
        org     100h
        push    40h
        pop     es
        mov     al, [es:84h]            ; the last row, zero-based
        mov     cl, [es:4Ah]            ; the columns
        mov     bl, al
        mul     cl
        shl     ax, 1
        mov     di, ax                  ; the last row's first cell
        mov     ch, 0
        push    0B800h
        pop     es
        mov     ax, 0700h | 'X'
        rep stosw
        mov     ah, 02h                 ; the cursor to row 5, column 5
        mov     bh, 0
        mov     dx, 0505h
        int     10h
        mov     ax, 0900h | ' '         ; one cell there in 87h
        mov     bx, 0087h
        mov     cx, 1
        int     10h
        mov     ax, 4C00h
        int     21h
