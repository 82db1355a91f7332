; SCRDUMP FILE: writes the text screen to FILE, for the tests to read on the host: the bytes
; "SCR1", the columns, the rows, the cursor's row and column (zero-based), then every cell of
; the screen as a character and its attribute, row by row, from video memory at B800:0000.
; Assemble with: nasm -f bin -o SCRDUMP.COM scrdump.asm
        org 100h
        mov ah, 0Fh             ; video mode: AH columns, BH page
        int 10h
        mov [header + 4], ah
        mov ax, 40h             ; the BIOS data area: rows less one, cursor of page 0
        mov es, ax
        mov al, [es:84h]
        inc al
        mov [header + 5], al
        mov al, [es:51h]
        mov [header + 6], al
        mov al, [es:50h]
        mov [header + 7], al
        push ds
        pop es
        mov si, 81h             ; the file name: the command tail, without its blanks
skip:   lodsb
        cmp al, ' '
        je skip
        dec si
        mov di, si
find:   cmp byte [di], 13
        je found
        cmp byte [di], ' '
        je found
        inc di
        jmp find
found:  mov byte [di], 0
        mov ah, 3Ch
        xor cx, cx
        mov dx, si
        int 21h
        jc fail
        mov bx, ax
        mov ah, 40h
        mov cx, 8
        mov dx, header
        int 21h
        mov al, [header + 4]    ; columns times rows times 2 bytes
        mul byte [header + 5]
        shl ax, 1
        mov cx, ax
        push ds
        mov ax, 0B800h
        mov ds, ax
        xor dx, dx
        mov ah, 40h
        int 21h
        pop ds
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
fail:   mov ax, 4C01h
        int 21h
header  db 'SCR1', 0, 0, 0, 0
