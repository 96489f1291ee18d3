#include "platform/QtTimer.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <utility>
#include <vector>

namespace tovrel {

namespace {

constexpr qint64 kNsPerMs = 1000000;

// A 1 ms period means "as soon as the event loop can".
qint64 periodNs(int periodMs)
{
    return periodMs <= 1 ? 0 : qint64(periodMs) * kNsPerMs;
}

// The timers of this thread to act when its event loop next turns, and whether the loop's
// dispatcher has been told to say when it turns.
thread_local std::vector<QtTimer*> t_soon;
thread_local QAbstractEventDispatcher* t_watched = nullptr;
thread_local bool t_actingOnSoon = false;

} // namespace

QtTimer::QtTimer(int mode, int periodMs)
    : m_mode(mode), m_period(periodMs)
{
    m_clock.start();
    // Coarse timers may fire up to 5 % early; a resend or the start delay must never come early.
    m_wake.setTimerType(Qt::PreciseTimer);
    m_wake.setSingleShot(true);
    QObject::connect(&m_wake, &QTimer::timeout, [this] { onWake(); });
    apply(true);
}

void QtTimer::apply(bool restart)
{
    if (!m_enabled || m_mode == kModeOff) {
        // An armed wake-up is left to come and find nothing to do: cheaper than a stop.
        m_counting = false;
        return;
    }
    if (restart || !m_counting)
        countFromNow();
}

void QtTimer::countFromNow()
{
    m_counting = true;
    const qint64 now = m_clock.nsecsElapsed();
    m_dueNs = now + periodNs(m_period);
    if (periodNs(m_period) == 0 && !t_actingOnSoon)
        actSoon(now);
    else
        wakeAtOrBefore(m_dueNs, now);
}

void QtTimer::actSoon(qint64 now)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher) {
        wakeAtOrBefore(m_dueNs, now);
        return;
    }
    if (t_watched != dispatcher) {
        t_watched = dispatcher;
        // Told whether the loop waits next (aboutToBlock) or only looks (awake: a loop run by
        // processEvents() without waiting).
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, &QtTimer::actOnSoonTimers);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, &QtTimer::actOnSoonTimers);
    }
    if (!m_soon) {
        m_soon = true;
        t_soon.push_back(this);
    }
}

void QtTimer::actOnSoonTimers()
{
    if (t_soon.empty() || t_actingOnSoon)
        return;
    // A timer switched on by one of these actions waits for a wake-up of its own, so this never
    // runs without end; the list does not grow meanwhile.
    t_actingOnSoon = true;
    for (size_t i = 0; i < t_soon.size(); ++i) {
        QtTimer* timer = std::exchange(t_soon[i], nullptr);
        // Destroyed meanwhile: its destructor took it off the list.
        if (!timer)
            continue;
        timer->m_soon = false;
        timer->onWake();
    }
    t_soon.clear();
    t_actingOnSoon = false;
}

void QtTimer::wakeAtOrBefore(qint64 dueNs, qint64 now)
{
    // A wake-up already armed for this time or earlier serves: it re-arms for the rest then.
    if (m_wake.isActive() && m_wakeNs <= dueNs)
        return;
    const qint64 leftNs = std::max<qint64>(0, dueNs - now);
    // Whole milliseconds, rounded up: never early.
    const qint64 leftMs = (leftNs + kNsPerMs - 1) / kNsPerMs;
    m_wakeNs = now + leftMs * kNsPerMs;
    m_wake.start(static_cast<int>(leftMs));
}

QtTimer::~QtTimer()
{
    if (m_destroyed)
        *m_destroyed = true;
    if (m_soon)
        std::replace(t_soon.begin(), t_soon.end(), this, static_cast<QtTimer*>(nullptr));
}

void QtTimer::onWake()
{
    if (!m_counting)
        return;
    const qint64 now = m_clock.nsecsElapsed();
    if (now < m_dueNs) {
        // The countdown was restarted since this wake-up was armed.
        wakeAtOrBefore(m_dueNs, now);
        return;
    }
    // A single-shot timer is spent once it has fired.
    if (m_mode == kModeSingle) {
        m_enabled = false;
        m_counting = false;
    }
    const qint64 due = m_dueNs;
    bool destroyed = false;
    m_destroyed = &destroyed;
    if (Action)
        Action();
    // The action may end the timer's owner, or switch the timer off or restart it itself: then
    // nothing is armed here (a pacing step that switches its timer off costs no wake-up more).
    if (destroyed)
        return;
    m_destroyed = nullptr;
    if (m_counting && m_dueNs == due) {
        // One period after this one was due; after a stall, a period from now, never a burst.
        const qint64 after = m_clock.nsecsElapsed();
        m_dueNs = due + periodNs(m_period);
        if (m_dueNs <= after)
            m_dueNs = after + periodNs(m_period);
        wakeAtOrBefore(m_dueNs, after);
    }
}

void QtTimer::setMode(int mode)
{
    m_mode = mode;
    apply(true);
}

void QtTimer::setPeriod(int ms)
{
    m_period = ms;
    if (m_counting)
        countFromNow();
}

void QtTimer::setEnabled(bool on)
{
    m_enabled = on;
    apply(false);
}

std::unique_ptr<Timer> QtTimerFactory::createTimer(int mode, int periodMs)
{
    return std::make_unique<QtTimer>(mode, periodMs);
}

} // namespace tovrel
