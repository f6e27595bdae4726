// Memory partitions: fixed-size blocks in an area the application gives,
// taken and given back in constant time, without a heap. A free block
// holds the address of the next free one in its first word, so blocks are
// whole words and word-aligned. Part of the kernel's unit: ucos_ii.cpp
// includes it.
#if OS_MEM_EN > 0

OS_MEM *OSMemFreeList;
OS_MEM  OSMemTbl[OS_MAX_MEM_PART];

// Every partition block on the free list, linked through OSMemFreeList;
// called by OSInit.
static void OS_MemInit(void)
{
    for (INT32U i = 0; i < OS_MAX_MEM_PART; i++) {
        OSMemTbl[i].OSMemAddr = nullptr;
        OSMemTbl[i].OSMemFreeList = (i + 1 < OS_MAX_MEM_PART) ? &OSMemTbl[i + 1] : nullptr;
        OSMemTbl[i].OSMemNBlks = 0;
        OSMemTbl[i].OSMemNFree = 0;
        OSMemTbl[i].OSMemBlkSize = 0;
    }
    OSMemFreeList = &OSMemTbl[0];
}

// A partition handle: a block of the table in use. Checked with the
// argument checks on (a stray pointer would corrupt the free list).
static inline bool OS_MemValid(const OS_MEM *pmem)
{
    const uintptr_t off = reinterpret_cast<uintptr_t>(pmem) - reinterpret_cast<uintptr_t>(&OSMemTbl[0]);
    return off < sizeof(OSMemTbl) && off % sizeof(OS_MEM) == 0 && pmem->OSMemAddr != nullptr;
}

// A partition of `nblks` blocks of `blksize` bytes at `addr`. The area must
// be word-aligned and the size a multiple of a word, at least one: a free
// block keeps a pointer in its first word (checked always, as a wrong one
// would write the free list across the blocks).
OS_MEM *OSMemCreate(void *addr, INT32U nblks, INT32U blksize, INT8U *err)
{
    if (addr == nullptr || (reinterpret_cast<uintptr_t>(addr) & (sizeof(void *) - 1)) != 0) {
        *err = OS_MEM_INVALID_ADDR;
        return nullptr;
    }
    if (nblks == 0) {
        *err = OS_MEM_INVALID_BLKS;
        return nullptr;
    }
    if (blksize < sizeof(void *) || (blksize & (sizeof(void *) - 1)) != 0) {
        *err = OS_MEM_INVALID_SIZE;
        return nullptr;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_MEM *pmem = OSMemFreeList;
    if (pmem != nullptr) {
        OSMemFreeList = static_cast<OS_MEM *>(pmem->OSMemFreeList);
        pmem->OSMemAddr = addr;   // taken: no other creation gets it
    }
    OS_EXIT_CRITICAL();
    if (pmem == nullptr) {
        *err = OS_MEM_INVALID_PART;
        return nullptr;
    }
    // Each block names the next; the last none.
    INT8U *pblk = static_cast<INT8U *>(addr);
    for (INT32U i = 0; i + 1 < nblks; i++) {
        *reinterpret_cast<void **>(pblk) = pblk + blksize;
        pblk += blksize;
    }
    *reinterpret_cast<void **>(pblk) = nullptr;
    OS_ENTER_CRITICAL();
    pmem->OSMemFreeList = addr;
    pmem->OSMemNFree = nblks;
    pmem->OSMemNBlks = nblks;
    pmem->OSMemBlkSize = blksize;
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return pmem;
}

// A free block of the partition, or null (OS_MEM_NO_FREE_BLKS).
void *OSMemGet(OS_MEM *pmem, INT8U *err)
{
#if OS_ARG_CHK_EN > 0
    if (pmem == nullptr || !OS_MemValid(pmem)) {
        *err = OS_MEM_INVALID_PMEM;
        return nullptr;
    }
#endif
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    void *pblk = pmem->OSMemFreeList;
    if (pblk == nullptr || pmem->OSMemNFree == 0) {
        OS_EXIT_CRITICAL();
        *err = OS_MEM_NO_FREE_BLKS;
        return nullptr;
    }
    pmem->OSMemFreeList = *static_cast<void **>(pblk);
    pmem->OSMemNFree--;
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return pblk;
}

// Gives a block back to its partition; OS_MEM_FULL when every block is free
// already. With the argument checks on, a block that is not one of the
// partition's is refused (OS_MEM_INVALID_PBLK).
INT8U OSMemPut(OS_MEM *pmem, void *pblk)
{
#if OS_ARG_CHK_EN > 0
    if (pmem == nullptr || !OS_MemValid(pmem)) {
        return OS_MEM_INVALID_PMEM;
    }
    if (pblk == nullptr) {
        return OS_MEM_INVALID_PBLK;
    }
    const uintptr_t off = reinterpret_cast<uintptr_t>(pblk) - reinterpret_cast<uintptr_t>(pmem->OSMemAddr);
    if (off >= pmem->OSMemNBlks * pmem->OSMemBlkSize || off % pmem->OSMemBlkSize != 0) {
        return OS_MEM_INVALID_PBLK;
    }
#endif
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (pmem->OSMemNFree >= pmem->OSMemNBlks) {
        OS_EXIT_CRITICAL();
        return OS_MEM_FULL;
    }
    *static_cast<void **>(pblk) = pmem->OSMemFreeList;
    pmem->OSMemFreeList = pblk;
    pmem->OSMemNFree++;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}

#if OS_MEM_QUERY_EN > 0
INT8U OSMemQuery(OS_MEM *pmem, OS_MEM_DATA *pdata)
{
#if OS_ARG_CHK_EN > 0
    if (pmem == nullptr || !OS_MemValid(pmem)) {
        return OS_MEM_INVALID_PMEM;
    }
    if (pdata == nullptr) {
        return OS_MEM_INVALID_PDATA;
    }
#endif
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pdata->OSAddr = pmem->OSMemAddr;
    pdata->OSFreeList = pmem->OSMemFreeList;
    pdata->OSBlkSize = pmem->OSMemBlkSize;
    pdata->OSNBlks = pmem->OSMemNBlks;
    pdata->OSNFree = pmem->OSMemNFree;
    OS_EXIT_CRITICAL();
    pdata->OSNUsed = pdata->OSNBlks - pdata->OSNFree;
    return OS_NO_ERR;
}
#endif

#endif  // OS_MEM_EN
