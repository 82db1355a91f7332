; KEYS TEXT: puts the keys of TEXT into the BIOS keyboard buffer, as if typed, for the next
; program to read at the console. A ^ stands for Enter. The buffer holds 15 keys; the exit
; status is the number of keys that did not fit.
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
        jne put
        mov cl, 13
        mov ch, 1Ch             ; the Enter key's scan code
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
