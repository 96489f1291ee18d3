/* The floor `check` is compared with: a plain C reader of an Intel HEX file that checks every
 * record's digits, length and checksum and counts the records before the first line with ';',
 * and nothing else (no digest, no rows kept). It reads the file in large chunks into one
 * buffer, carries a cut line over to the next chunk, and decodes digits through a table: the
 * fastest honest way we know to do the same judging in C. Prints "ok LINES" or "bad LINE".
 * Built with READER_SHA256 it also takes libcrypto's SHA-256 of each chunk as it is read, the
 * whole of check's work in C, and prints the digest after the count; with READER_SHA256_THREAD
 * as well, the digest is taken on a second thread, as check takes it: chunks of 64 KiB read into
 * 8 buffers in turn, each handed to the digest thread and judged meanwhile, a cut line carried in
 * front of the next buffer's chunk. Built with READER_WORDS it judges digits as check does,
 * sixteen a step with SSE2 and then eight, instead of one through the table. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef READER_SHA256
#include <openssl/evp.h>
#endif
#ifdef READER_SHA256_THREAD
#include <pthread.h>
#endif
#ifdef READER_WORDS
#include <stdint.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#endif

#ifdef READER_SHA256_THREAD
enum { kChunkBytes = 64 << 10, kMostLineBytes = 1 << 16, kBuffers = 8 };
#else
enum { kChunkBytes = 1 << 20, kMostLineBytes = 1 << 16, kBuffers = 1 };
#endif

static signed char digitValue[256];

/* 1 when the line is ":" and an even number of hex digits whose bytes sum to 0 mod 256 and
 * whose count byte matches their number. */
static int validRecord(const unsigned char* p, size_t n)
{
    if (n < 11 || p[0] != ':' || (n - 1) % 2 != 0)
        return 0;
    unsigned sum = 0;
    int bad = 0;
    size_t i = 1;
#ifdef READER_WORDS
    /* Eight digits a step: all hex (0-9, A-F, a-f, no top bit), the even ones' values summed
     * apart from the odd ones' in 16-bit lanes. Little-endian, as this bench's machines are. */
    if (n <= 1 + 2 * (5 + 510)) {
        const uint64_t ones = 0x0101010101010101ULL, top = 0x8080808080808080ULL;
        uint64_t high = 0, low = 0;
#ifdef __SSE2__
        /* Sixteen a step first where there is SSE2, as check does. */
        __m128i highSums = _mm_setzero_si128(), lowSums = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128((const __m128i*)(p + i));
            const __m128i isDigit =
                _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
            const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
            const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                                   _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
            if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF)
                return 0;
            const __m128i value =
                _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)), _mm_and_si128(isLetter, _mm_set1_epi8(9)));
            highSums = _mm_add_epi64(highSums, _mm_sad_epu8(_mm_and_si128(value, _mm_set1_epi16(0x00FF)),
                                                            _mm_setzero_si128()));
            lowSums = _mm_add_epi64(lowSums, _mm_sad_epu8(_mm_srli_epi16(value, 8), _mm_setzero_si128()));
        }
        uint64_t halves[2];
        _mm_storeu_si128((__m128i*)halves, highSums);
        sum += (unsigned)(halves[0] + halves[1]) * 16;
        _mm_storeu_si128((__m128i*)halves, lowSums);
        sum += (unsigned)(halves[0] + halves[1]);
#endif
        for (; i + 8 <= n; i += 8) {
            uint64_t x;
            memcpy(&x, p + i, 8);
            if (x & top)
                return 0;
            const uint64_t digit = x ^ (ones * '0');
            const uint64_t isDigit = ~(digit + ones * (0x80 - 10)) & top;
            const uint64_t letter = (x | ones * 0x20) ^ (ones * 0x60);
            const uint64_t isLetter = (letter + ones * (0x80 - 1)) & ~(letter + ones * (0x80 - 7)) & top;
            if ((isDigit | isLetter) != top)
                return 0;
            const uint64_t value = (x & ones * 0x0F) + ((x >> 6) & ones) * 9;
            high += value & 0x00FF00FF00FF00FFULL;
            low += (value >> 8) & 0x00FF00FF00FF00FFULL;
        }
        sum += (unsigned)((high * 0x0001000100010001ULL) >> 48) * 16 +
               (unsigned)((low * 0x0001000100010001ULL) >> 48);
    }
#endif
    for (; i + 1 < n; i += 2) {
        const int hi = digitValue[p[i]], lo = digitValue[p[i + 1]];
        bad |= hi | lo;
        sum += (unsigned)(hi * 16 + lo);
    }
    if (bad < 0)
        return 0;
    const unsigned count = (unsigned)(digitValue[p[1]] * 16 + digitValue[p[2]]);
    return (sum & 0xFF) == 0 && (n - 1) / 2 == count + 5;
}

#ifdef READER_SHA256_THREAD
/* The digest thread: takes the chunks in the order they were read, and frees each buffer. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static const unsigned char* chunkAt[kBuffers];
static size_t chunkBytes[kBuffers];
static int busy[kBuffers];
static int handed = 0, digested = 0, reading = 1;
static EVP_MD_CTX* threadSha;

static void* digestChunks(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&lock);
    for (;;) {
        while (digested == handed && reading)
            pthread_cond_wait(&changed, &lock);
        if (digested == handed)
            break;
        const int k = digested % kBuffers;
        pthread_mutex_unlock(&lock);
        EVP_DigestUpdate(threadSha, chunkAt[k], chunkBytes[k]);
        pthread_mutex_lock(&lock);
        busy[k] = 0;
        ++digested;
        pthread_cond_broadcast(&changed);
    }
    pthread_mutex_unlock(&lock);
    return NULL;
}
#endif

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.HEX\n", argv[0]);
        return 2;
    }
    memset(digitValue, -1, sizeof digitValue);
    for (int c = '0'; c <= '9'; ++c)
        digitValue[c] = (signed char)(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        digitValue[c] = digitValue[c + 'a' - 'A'] = (signed char)(c - 'A' + 10);

    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 2;
    }
    /* Room for a line cut at the chunk's end in front of the next chunk. */
    unsigned char* buffers[kBuffers];
    for (int k = 0; k < kBuffers; ++k) {
        buffers[k] = malloc(kMostLineBytes + kChunkBytes);
        if (!buffers[k])
            return 2;
    }
#ifdef READER_SHA256
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    if (!sha || EVP_DigestInit_ex(sha, EVP_sha256(), NULL) != 1)
        return 2;
#endif
#ifdef READER_SHA256_THREAD
    threadSha = sha;
    pthread_t digestThread;
    if (pthread_create(&digestThread, NULL, digestChunks, NULL) != 0)
        return 2;
#endif
    size_t carried = 0;
    long line = 0, records = 0;
    int ended = 0;
    unsigned char* buffer = buffers[0] + kMostLineBytes;
    for (int turn = 0;; ++turn) {
#ifdef READER_SHA256_THREAD
        /* The next buffer, once the digest is done with it; the cut line goes in front of its chunk. */
        const int k = turn % kBuffers;
        pthread_mutex_lock(&lock);
        while (busy[k])
            pthread_cond_wait(&changed, &lock);
        pthread_mutex_unlock(&lock);
        unsigned char* const chunk = buffers[k] + kMostLineBytes;
        memmove(chunk - carried, buffer, carried);
        buffer = chunk - carried;
#else
        (void)turn;
        buffer = buffers[0] + kMostLineBytes - carried;
#endif
        const ssize_t got = read(fd, buffer + carried, kChunkBytes);
        if (got < 0) {
            perror(argv[1]);
            return 2;
        }
#if defined(READER_SHA256_THREAD)
        if (got > 0) {
            pthread_mutex_lock(&lock);
            busy[k] = 1;
            chunkAt[k] = buffer + carried;
            chunkBytes[k] = (size_t)got;
            ++handed;
            pthread_cond_broadcast(&changed);
            pthread_mutex_unlock(&lock);
        }
#elif defined(READER_SHA256)
        if (got > 0 && EVP_DigestUpdate(sha, buffer + carried, (size_t)got) != 1)
            return 2;
#endif
        const size_t size = carried + (size_t)got;
        size_t at = 0;
        for (;;) {
            const unsigned char* lf = memchr(buffer + at, '\n', size - at);
            if (!lf && got > 0)
                break;
            size_t end = lf ? (size_t)(lf - buffer) : size;
            if (!lf && end == at)
                break;
            size_t n = end - at;
            if (n > 0 && buffer[at + n - 1] == '\r')
                --n;
            ++line;
            if (!ended && n > 0) {
                if (memchr(buffer + at, ';', n))
                    ended = 1;
                else if (!validRecord(buffer + at, n)) {
                    printf("bad %ld\n", line);
                    return 1;
                } else
                    ++records;
            }
            at = end + 1;
            if (!lf)
                break;
        }
        if (got == 0)
            break;
        carried = at < size ? size - at : 0;
        if (carried > kMostLineBytes) {
            printf("bad %ld\n", line + 1);
            return 1;
        }
        /* The cut line, just before where the next chunk goes. */
        buffer += at;
#ifndef READER_SHA256_THREAD
        memmove(buffers[0] + kMostLineBytes - carried, buffer, carried);
#endif
    }
    close(fd);
#ifdef READER_SHA256_THREAD
    pthread_mutex_lock(&lock);
    reading = 0;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    pthread_join(digestThread, NULL);
#endif
#ifdef READER_SHA256
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestBytes = 0;
    if (EVP_DigestFinal_ex(sha, digest, &digestBytes) != 1)
        return 2;
    printf("ok %ld ", records);
    for (unsigned int i = 0; i < digestBytes; ++i)
        printf("%02x", digest[i]);
    printf("\n");
    return 0;
#endif
    printf("ok %ld\n", records);
    return 0;
}
