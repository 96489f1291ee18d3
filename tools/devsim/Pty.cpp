#include "Pty.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace devsim {

bool Pty::open()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        std::perror("tovrel-devsim: pseudo-terminal");
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        std::perror("tovrel-devsim: ptsname");
        return false;
    }
    slaveName_ = name;

    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::perror("tovrel-devsim: fcntl");
        return false;
    }

    // Held for the whole run: with no slave open the master reports hangups,
    // and the raw settings below would be lost whenever the host closes.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", name, std::strerror(errno));
        return false;
    }
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) {
        std::perror("tovrel-devsim: tcgetattr");
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
        std::perror("tovrel-devsim: tcsetattr");
        return false;
    }
    return true;
}

bool Pty::makeLink(const std::string& link)
{
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tovrel-devsim: %s exists and is not a symlink\n", link.c_str());
            return false;
        }
    } else if (errno != ENOENT) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }

    // rename() replaces a stale link atomically, so a host polling for PATH
    // never sees it missing or pointing at a dead pty.
    const std::string temp = link + ".devsim-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(slaveName_.c_str(), temp.c_str()) != 0) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", link.c_str(), std::strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    link_ = link;
    return true;
}

void Pty::removeLink()
{
    if (link_.empty())
        return;
    const std::string link = std::move(link_);
    link_.clear();
    // Leave the path alone if someone has since pointed it elsewhere.
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slaveName_)
        unlink(link.c_str());
}

void Pty::close()
{
    removeLink();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

namespace {

// One read or write's result: how much it moved, or why it moved nothing. A read of 0 bytes
// means the other end hung up; a write of 0 is only a full line.
Pty::Io outcome(ssize_t n, bool zeroIsHangup, const char* what, std::size_t& moved)
{
    moved = 0;
    if (n > 0) {
        moved = static_cast<std::size_t>(n);
        return Pty::Io::Done;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Pty::Io::WouldBlock;
    if ((n == 0 && zeroIsHangup) || (n < 0 && errno == EIO))
        return Pty::Io::Hangup;
    std::perror(what);
    return Pty::Io::Failed;
}

}  // namespace

Pty::Io Pty::read(char* buffer, std::size_t size, std::size_t& got)
{
    ssize_t n;
    do {
        n = ::read(master_, buffer, size);
    } while (n < 0 && errno == EINTR);
    return outcome(n, true, "tovrel-devsim: read", got);
}

Pty::Io Pty::write(const char* data, std::size_t size, std::size_t& put)
{
    ssize_t n;
    do {
        n = ::write(master_, data, size);
    } while (n < 0 && errno == EINTR);
    return outcome(n, false, "tovrel-devsim: write", put);
}

}  // namespace devsim
