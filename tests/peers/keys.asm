; KEYS TEXT: puts the keys of TEXT into the BIOS keyboard buffer, as if typed, for the next
; program to read at the console. A ^ stands for Enter, a ~ for Ctrl-Z and a ! for Ctrl-C.
; The buffer holds 15 keys; the exit status is the number of keys that did not fit.
; Assemble with: nasm -f bin -o KEYS.COM keys.asm
        org 100h
        mov si, 81h
        xor bx, bx              ; keys that did not fit
skip:   lodsb
        cmp al, ' '
        je skip
next:   cmp al, 13              ; the end of the command tail
        je done
        mov cl, al
        xor ch, ch
        cmp al, '^'
        jne ctrl_z
        mov cx, 1C0Dh           ; Enter: its scan code and carriage return
ctrl_z: cmp al, '~'
        jne ctrl_c
        mov cx, 2C1Ah           ; Ctrl-Z: the Z key's scan code and byte 26
ctrl_c: cmp al, '!'
        jne put
        mov cx, 2E03h           ; Ctrl-C: the C key's scan code and byte 3
put:    mov ah, 05h
        int 16h
        or al, al
        jz stored
        inc bx
stored: lodsb
        jmp next
done:   mov al, bl
        mov ah, 4Ch
        int 21h
