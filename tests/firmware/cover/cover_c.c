/* The C functions of the coverage test: one the program calls twice, one
   it never calls, and the greeting that tells the test's engine comparison
   that the image ran. */
#include "ep7312.h"

volatile int cover_counter;

void cover_twice(void) {
    cover_counter = cover_counter + 1;  /* ran: 2 */
}

void cover_never(void) {
    cover_counter = cover_counter - 1;  /* ran: 0 */
}

void cover_say(void) {
    const char *s = "cover: done\r\n";
    while (*s) {
        while (rSYSFLG1 & SYSFLG_UTXFF) {
        }
        rUARTDR1 = (unsigned char)*s++;
    }
}
