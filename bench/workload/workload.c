/* A workload in the spirit of the well-known embedded benchmarks: each
 * iteration builds and sorts a linked list, multiplies small matrices and
 * runs a state machine over a generated text, and folds every result into
 * a CRC. Freestanding C, built -O2 for ARM and for Thumb; the benchmark runs
 * the same image on our engines and in QEMU.
 *
 * workload(n) returns the CRC of one iteration when all n agree, else 0. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;

/* The compiler's own calls (the counters' zeroing). */
void* memset(void* dst, int c, unsigned long n) {
    u8* d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

/* ---- CRC-16 (CCITT polynomial, reflected), bit by bit ---------------- */
static u16 crc8(u8 data, u16 crc) {
    for (int i = 0; i < 8; ++i) {
        const u8 x = (u8)((data ^ crc) & 1);
        data >>= 1;
        crc = x ? (u16)((crc >> 1) ^ 0x8408) : (u16)(crc >> 1);
    }
    return crc;
}
static u16 crc16(u16 v, u16 crc) { return crc8((u8)(v >> 8), crc8((u8)v, crc)); }
static u16 crc32w(u32 v, u16 crc) { return crc16((u16)(v >> 16), crc16((u16)v, crc)); }

/* ---- a linked list: build, reverse, find, merge sort ---------------- */
#define NODES 48
struct node {
    struct node* next;
    s16 key;
    s16 value;
};
static struct node pool[NODES];

typedef s32 (*compare_fn)(const struct node*, const struct node*);
static s32 by_key(const struct node* a, const struct node* b) { return a->key - b->key; }
static s32 by_value(const struct node* a, const struct node* b) {
    /* the value's two bytes mixed, as a data-dependent comparison */
    const s32 va = (a->value & 0xFF) ^ (a->value >> 8), vb = (b->value & 0xFF) ^ (b->value >> 8);
    return va - vb;
}

static struct node* list_build(u32 seed) {
    struct node* head = 0;
    for (int i = NODES - 1; i >= 0; --i) {
        seed = seed * 1103515245u + 12345u;
        pool[i].key = (s16)((seed >> 16) & 0x7FFF);
        pool[i].value = (s16)(seed & 0xFFFF);
        pool[i].next = head;
        head = &pool[i];
    }
    return head;
}

static struct node* list_reverse(struct node* list) {
    struct node* prev = 0;
    while (list) {
        struct node* next = list->next;
        list->next = prev;
        prev = list;
        list = next;
    }
    return prev;
}

static const struct node* list_find(const struct node* list, s16 key) {
    while (list && list->key != key) list = list->next;
    return list;
}

/* Bottom-up merge sort of runs of doubling length (stable). */
static struct node* list_sort(struct node* list, compare_fn cmp) {
    if (!list) return list;
    for (int run = 1;; run *= 2) {
        struct node* p = list;
        struct node* tail = 0;
        int merges = 0;
        list = 0;
        while (p) {
            ++merges;
            struct node* q = p;
            int psize = 0;
            for (int i = 0; i < run && q; ++i) {
                ++psize;
                q = q->next;
            }
            int qsize = run;
            while (psize > 0 || (qsize > 0 && q)) {
                struct node* e;
                if (psize == 0) {
                    e = q; q = q->next; --qsize;
                } else if (qsize == 0 || !q || cmp(p, q) <= 0) {
                    e = p; p = p->next; --psize;
                } else {
                    e = q; q = q->next; --qsize;
                }
                if (tail) tail->next = e;
                else list = e;
                tail = e;
            }
            p = q;
        }
        tail->next = 0;
        if (merges <= 1) return list;
    }
}

static u16 list_bench(u32 seed, u16 crc) {
    struct node* list = list_build(seed);
    list = list_sort(list, by_value);
    for (const struct node* n = list; n; n = n->next) crc = crc16((u16)n->value, crc);
    list = list_reverse(list);
    list = list_sort(list, by_key);
    s32 found = 0;
    for (int i = 0; i < NODES; i += 5) {
        const struct node* n = list_find(list, pool[i].key);
        found += n ? n->value : -1;
        n = list_find(list, (s16)(pool[i].key + 1));
        found += n ? 1 : 0;
    }
    crc = crc32w((u32)found, crc);
    for (const struct node* n = list; n; n = n->next) crc = crc16((u16)n->key, crc);
    return crc;
}

/* ---- matrices: add and multiply by a constant, by a vector, by a matrix */
#define N 10
static s16 ma[N * N], mb[N * N];
static s32 mc[N * N];

static void mat_init(u32 seed) {
    for (int i = 0; i < N * N; ++i) {
        seed = seed * 1664525u + 1013904223u;
        ma[i] = (s16)((seed >> 20) - 2048);
        mb[i] = (s16)((seed >> 8) & 0xFFF);
    }
}

static u16 mat_crc(u16 crc) {
    for (int i = 0; i < N * N; ++i) crc = crc32w((u32)mc[i], crc);
    return crc;
}

static u16 mat_bench(u32 seed, u16 crc) {
    mat_init(seed);
    for (int i = 0; i < N * N; ++i) ma[i] = (s16)(ma[i] + 7);           /* add a constant */
    for (int i = 0; i < N * N; ++i) mc[i] = (s32)ma[i] * -19;          /* times a constant */
    crc = mat_crc(crc);
    for (int i = 0; i < N; ++i) {                                      /* times a vector */
        s32 sum = 0;
        for (int j = 0; j < N; ++j) sum += (s32)ma[i * N + j] * mb[j];
        mc[i] = sum;
    }
    crc = mat_crc(crc);
    for (int i = 0; i < N; ++i)                                        /* times a matrix */
        for (int j = 0; j < N; ++j) {
            s32 sum = 0;
            for (int k = 0; k < N; ++k) sum += (s32)ma[i * N + k] * mb[k * N + j];
            mc[i * N + j] = sum;
        }
    crc = mat_crc(crc);
    for (int i = 0; i < N; ++i)                                        /* bits of the products */
        for (int j = 0; j < N; ++j) {
            s32 sum = 0;
            for (int k = 0; k < N; ++k) {
                const s32 p = (s32)ma[i * N + k] * mb[k * N + j];
                sum += (p >> 2) & 0xF;
            }
            mc[i * N + j] = sum;
        }
    return mat_crc(crc);
}

/* ---- a state machine: numbers in a generated text -------------------- */
enum state { START, INTEGER, SIGNED, FRACTION, EXPONENT, SCIENTIFIC, HEX, INVALID, STATES };
#define TEXT 160
static u8 text[TEXT];

static void text_init(u32 seed) {
    static const char* const pieces[] = {"5012", "1.23e-4", "-874", "+122", "0x1F", "3.1415", "9e9", "-.5",
                                         "7x", "0xZZ", "++1", "12.e3", "6543", "-0", "0.0"};
    int at = 0;
    while (at < TEXT - 10) {
        seed = seed * 69069u + 1u;
        const char* p = pieces[(seed >> 24) % 15u];
        while (*p) text[at++] = (u8)*p++;
        text[at++] = ',';
    }
    text[at] = 0;
}

static int is_digit(u8 c) { return c >= '0' && c <= '9'; }

/* The state after one token starting at *at; *at moves past its comma. */
static enum state transition(const u8** at, u32* transitions) {
    const u8* p = *at;
    enum state s = START;
    for (; *p && *p != ','; ++p) {
        const u8 c = *p;
        enum state next = INVALID;
        switch (s) {
            case START:
                if (is_digit(c)) next = c == '0' && p[1] == 'x' ? HEX : INTEGER;
                else if (c == '+' || c == '-') next = SIGNED;
                else if (c == '.') next = FRACTION;
                break;
            case SIGNED:
                if (is_digit(c)) next = INTEGER;
                else if (c == '.') next = FRACTION;
                break;
            case INTEGER:
                if (is_digit(c)) next = INTEGER;
                else if (c == '.') next = FRACTION;
                else if (c == 'e' || c == 'E') next = EXPONENT;
                break;
            case FRACTION:
                if (is_digit(c)) next = FRACTION;
                else if (c == 'e' || c == 'E') next = EXPONENT;
                break;
            case EXPONENT:
                if (is_digit(c) || c == '+' || c == '-') next = SCIENTIFIC;
                break;
            case SCIENTIFIC:
                if (is_digit(c)) next = SCIENTIFIC;
                break;
            case HEX:
                if (is_digit(c) || c == 'x' || (c >= 'A' && c <= 'F')) next = HEX;
                break;
            default:
                break;
        }
        if (next != s) ++transitions[next];
        s = next;
    }
    *at = *p ? p + 1 : p;
    return s;
}

static u16 state_bench(u32 seed, u16 crc) {
    text_init(seed);
    u32 finals[STATES] = {0}, transitions[STATES] = {0};
    for (int pass = 0; pass < 2; ++pass) {
        const u8* p = text;
        while (*p) ++finals[transition(&p, transitions)];
        /* the second pass over a corrupted copy: every seventh byte changed */
        for (int i = 0; i < TEXT && text[i]; i += 7)
            if (text[i] != ',') text[i] = (u8)(text[i] ^ 0x01);
    }
    for (int s = 0; s < STATES; ++s) {
        crc = crc32w(finals[s], crc);
        crc = crc32w(transitions[s], crc);
    }
    return crc;
}

/* ---- one iteration, and the whole run -------------------------------- */
__attribute__((noinline)) static u16 iteration(u32 seed) {
    u16 crc = 0xFFFF;
    crc = list_bench(seed, crc);
    crc = mat_bench(seed ^ 0x5A5A, crc);
    crc = state_bench(seed + 17, crc);
    return crc;
}

u32 workload(u32 iterations) {
    u32 first = 0;
    for (u32 i = 0; i < iterations; ++i) {
        const u32 crc = iteration(0x4D52u);
        if (i == 0) first = crc | 0x10000u;
        else if ((crc | 0x10000u) != first) return 0;
    }
    return first;
}
