/* The floor `check` is compared with: a plain C reader of an Intel HEX file that checks every
 * record's digits, length and checksum and counts the records before the first line with ';',
 * and nothing else (no digest, no rows kept). It reads the file in large chunks into one
 * buffer, carries a cut line over to the next chunk, and decodes digits through a table: the
 * fastest honest way we know to do the same judging in C. Prints "ok LINES" or "bad LINE".
 * Built with READER_SHA256 it also takes libcrypto's SHA-256 of each chunk as it is read, the
 * whole of check's work in C, and prints the digest after the count. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef READER_SHA256
#include <openssl/evp.h>
#endif

enum { kChunkBytes = 1 << 20, kMostLineBytes = 1 << 16 };

static signed char digitValue[256];

/* 1 when the line is ":" and an even number of hex digits whose bytes sum to 0 mod 256 and
 * whose count byte matches their number. */
static int validRecord(const unsigned char* p, size_t n)
{
    if (n < 11 || p[0] != ':' || (n - 1) % 2 != 0)
        return 0;
    unsigned sum = 0;
    int bad = 0;
    for (size_t i = 1; i + 1 < n; i += 2) {
        const int hi = digitValue[p[i]], lo = digitValue[p[i + 1]];
        bad |= hi | lo;
        sum += (unsigned)(hi * 16 + lo);
    }
    if (bad < 0)
        return 0;
    const unsigned count = (unsigned)(digitValue[p[1]] * 16 + digitValue[p[2]]);
    return (sum & 0xFF) == 0 && (n - 1) / 2 == count + 5;
}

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
    unsigned char* buffer = malloc(kMostLineBytes + kChunkBytes);
    if (!buffer)
        return 2;
#ifdef READER_SHA256
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    if (!sha || EVP_DigestInit_ex(sha, EVP_sha256(), NULL) != 1)
        return 2;
#endif
    size_t carried = 0;
    long line = 0, records = 0;
    int ended = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer + carried, kChunkBytes);
        if (got < 0) {
            perror(argv[1]);
            return 2;
        }
#ifdef READER_SHA256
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
        memmove(buffer, buffer + at, carried);
    }
    close(fd);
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
