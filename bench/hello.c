/* The least a program can cost to start and end: a static hello, as the start-up figure's
 * yardstick. It reads one line, as the program reads its one choice, and prints a line. */
#include <unistd.h>

int main(void) {
    char line[16];
    if (read(0, line, sizeof line) < 0) return 1;
    static const char text[] = "hello\r\n";
    return write(1, text, sizeof text - 1) < 0;
}
