// Any bytes: the rows joined with their line ends give back the input, whatever the chunking,
// and no row holds CR or LF. Every row also goes through the loader's own row callback, so the
// sanitizers watch what it does with rows cut at any chunk boundary.
#include "update/LineReader.h"
#include "update/RowCollector.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* endBytes(tovrel::LineEnd end)
{
    switch (end) {
    case tovrel::LineEnd::LF: return "\n";
    case tovrel::LineEnd::CR: return "\r";
    case tovrel::LineEnd::CRLF: return "\r\n";
    case tovrel::LineEnd::None: return "";
    }
    return "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so cuts fall everywhere, CR LF pairs included.
    const qsizetype chunk = 1 + data[0] % 17;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qsizetype length = static_cast<qsizetype>(size - 1);

    QByteArray joined;
    qsizetype rows = 0;
    bool unterminatedSeen = false;
    tovrel::LineSplitter splitter;
    qsizetype kept = 0;
    tovrel::RowCollector loader(length, [&](qint64 begin, qsizetype n, bool) {
        // A kept row is always the input's own bytes.
        if (begin < 0 || n < 0 || begin + n > length)
            std::abort();
        kept += n;
    });
    auto onLine = [&](const char* row, qsizetype n, tovrel::LineEnd end, qint64 begin) {
        // Where the splitter says the row begins holds the row's bytes.
        if (begin < 0 || begin + n > length || std::memcmp(bytes + begin, row, static_cast<size_t>(n)) != 0)
            std::abort();
        loader(row, n, end, begin);
        for (qsizetype i = 0; i < n; ++i) {
            if (row[i] == '\r' || row[i] == '\n')
                std::abort();
        }
        // Only the very last row may lack a line end, and never an empty one.
        if (unterminatedSeen || (end == tovrel::LineEnd::None && n == 0))
            std::abort();
        unterminatedSeen = end == tovrel::LineEnd::None;
        joined.append(row, n);
        joined.append(endBytes(end));
        ++rows;
    };
    for (qsizetype at = 0; at < length; at += chunk)
        splitter.feed(bytes + at, std::min(chunk, length - at), onLine);
    splitter.finish(onLine);
    loader.finish();

    if (joined != QByteArray(bytes, length))
        std::abort();
    return 0;
}
