#include "platform/Sha256Behind.h"

namespace tovrel {

Sha256Behind::Sha256Behind(std::uint64_t comingBytes, std::size_t pieceBytes, int rooms)
    : m_pieceBytes(pieceBytes), m_roomBusy(static_cast<std::size_t>(rooms < 2 ? 2 : rooms), false)
{
    // Two rooms at least: one being read into while the digest takes the other.
    for (std::size_t i = 0; i < m_roomBusy.size(); ++i)
        m_rooms.push_back(std::make_unique<char[]>(m_pieceBytes));
    m_thread = std::thread([this, comingBytes] { digestPieces(comingBytes); });
}

Sha256Behind::~Sha256Behind()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

char* Sha256Behind::room()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_roomBusy[m_nextRoom]; });
    return m_rooms[m_nextRoom].get();
}

void Sha256Behind::took(std::size_t size)
{
    // Nothing read: the same room serves the next piece.
    if (size == 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_roomBusy[m_nextRoom] = true;
        m_pieces.push_back({m_nextRoom, size});
        m_nextRoom = (m_nextRoom + 1) % m_rooms.size();
    }
    m_changed.notify_all();
}

QByteArray Sha256Behind::hex()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_sha && m_pieces.empty() && !m_digesting; });
    // The thread waits for a piece: the digest is this thread's to read, under the lock.
    return m_sha->hex();
}

void Sha256Behind::digestPieces(std::uint64_t comingBytes)
{
    // Made here, so that a library the digest loads loads while the first pieces are read.
    auto sha = std::make_unique<Sha256>(comingBytes);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sha = std::move(sha);
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_pieces.empty(); });
        if (m_pieces.empty())
            return;
        const Piece piece = m_pieces.front();
        m_pieces.pop_front();
        m_digesting = true;
        lock.unlock();
        m_sha->add(m_rooms[piece.room].get(), piece.size);
        lock.lock();
        m_digesting = false;
        m_roomBusy[piece.room] = false;
        m_changed.notify_all();
    }
}

} // namespace tovrel
