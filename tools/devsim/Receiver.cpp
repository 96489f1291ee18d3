/*
 * Gathers host bytes in one buffer and cuts it into events. feed() looks for the start command
 * before it looks for a CR, so a start is recognised in either mode and in mid-line. What a CR
 * ends is a line in update mode and data outside it; flushData() serves data that no CR has ended.
 */
#include "Receiver.h"

#include <algorithm>

namespace devsim {

namespace {
const std::string kStart = "RRMR\x05";
}

void Receiver::feed(char byte, std::vector<RxEvent>& out)
{
    pending_ += byte;

    if (pending_.size() >= kStart.size()
        && pending_.compare(pending_.size() - kStart.size(), kStart.size(), kStart) == 0) {
        pending_.resize(pending_.size() - kStart.size());
        if (!pending_.empty())
            out.push_back({RxEvent::Kind::Partial, pending_});
        out.push_back({RxEvent::Kind::Start, {}});
        pending_.clear();
        update_ = true;
        return;
    }

    if (byte != '\r')
        return;
    if (update_) {
        // Only update lines lose their CR; data keeps it.
        pending_.pop_back();
        out.push_back({RxEvent::Kind::Line, pending_});
    } else {
        out.push_back({RxEvent::Kind::Data, pending_});
    }
    pending_.clear();
}

std::size_t Receiver::startPrefixAtEnd() const
{
    // Longest match first: "12RR" keeps back "RR", so flushData() hands out "12".
    for (std::size_t n = std::min(pending_.size(), kStart.size() - 1); n > 0; --n) {
        if (pending_.compare(pending_.size() - n, n, kStart, 0, n) == 0)
            return n;
    }
    return 0;
}

bool Receiver::hasDataToFlush() const
{
    return !update_ && pending_.size() > startPrefixAtEnd();
}

void Receiver::flushData(std::vector<RxEvent>& out)
{
    if (!hasDataToFlush())
        return;
    const std::size_t keep = startPrefixAtEnd();
    out.push_back({RxEvent::Kind::Data, pending_.substr(0, pending_.size() - keep)});
    pending_.erase(0, pending_.size() - keep);
}

}  // namespace devsim
