/* The start benchmark's peer: the least a program can do that writes its first byte. */
#include <unistd.h>

int main(void) { return write(1, "x", 1) == 1 ? 0 : 1; }
