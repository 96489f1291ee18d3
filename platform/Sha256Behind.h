#pragma once

#include "platform/Sha256.h"

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrel {

// SHA-256 of a stream of pieces, taken on a thread of its own while the caller does something
// else with the same pieces (judges them). The pieces are read into rooms this object owns, a
// few of them, so the caller can be that many pieces ahead of the digest and never holds more:
// the memory is the rooms', not the stream's. The digest takes the pieces in the order given.
// `comingBytes` is how long the stream will be, as far as the caller knows (see Sha256).
class Sha256Behind {
public:
    explicit Sha256Behind(std::uint64_t comingBytes, std::size_t pieceBytes = 64 << 10, int rooms = 8);
    ~Sha256Behind();
    Sha256Behind(const Sha256Behind&) = delete;
    Sha256Behind& operator=(const Sha256Behind&) = delete;

    std::size_t pieceBytes() const { return m_pieceBytes; }
    // Room for the next piece, pieceBytes() long; waits while the digest still reads every room.
    // The room given before is the caller's no more.
    char* room();
    // The first `size` bytes of the room last given are the stream's next; the digest takes them
    // behind. The caller may go on reading them until it asks for the next room.
    void took(std::size_t size);
    // The digest of every piece taken, as 64 lower-case hex digits, once the thread has them all;
    // taking afterwards starts over.
    QByteArray hex();

private:
    struct Piece {
        std::size_t room;
        std::size_t size;
    };

    void digestPieces(std::uint64_t comingBytes);

    const std::size_t m_pieceBytes;
    std::vector<std::unique_ptr<char[]>> m_rooms;
    std::vector<bool> m_roomBusy;
    std::size_t m_nextRoom = 0;

    std::mutex m_mutex;
    // Made by the thread as it starts; its own while it digests a piece.
    std::unique_ptr<Sha256> m_sha;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    bool m_digesting = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tovrel
