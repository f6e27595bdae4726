// What the C library needs from the board. There is no heap: nothing on
// the board allocates, and no _sbrk is given, so that a library routine
// that would allocate fails to link. The standard streams go to the
// console; there is no file system.
#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>

#include "includes.h"

extern "C" {

// Standard output and standard error reach the console.
int _write(int wFile, const char *pbData, int wLen)
{
    if (wFile != 1 && wFile != 2) {
        errno = EBADF;
        return -1;
    }
    for (int i = 0; i < wLen; i++) {
        CONSOL_SendCh((unsigned char)pbData[i]);
    }
    return wLen;
}

int _read(int wFile, char *pbData, int wLen)
{
    (void)wFile;
    (void)pbData;
    (void)wLen;
    return 0;
}

int _close(int wFile)
{
    (void)wFile;
    errno = EBADF;
    return -1;
}

int _lseek(int wFile, int wOffset, int wWhence)
{
    (void)wFile;
    (void)wOffset;
    (void)wWhence;
    errno = ESPIPE;
    return -1;
}

int _fstat(int wFile, struct stat *pStat)
{
    (void)wFile;
    pStat->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int wFile)
{
    return wFile >= 0 && wFile <= 2;
}

int _getpid(void)
{
    return 1;
}

int _kill(int wPid, int wSig)
{
    (void)wPid;
    (void)wSig;
    errno = EINVAL;
    return -1;
}

// The board has nothing to return to: it stops here.
void _exit(int wStatus)
{
    (void)wStatus;
    for (;;) {
        __asm__ volatile("");
    }
}

}  // extern "C"
