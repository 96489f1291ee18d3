#include "platform/QtTimer.h"

namespace tovrel {

QtTimer::QtTimer(int mode, int periodMs)
    : m_mode(mode), m_period(periodMs)
{
    // Coarse timers may fire up to 5 % early; a resend or the start delay must never come early.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (!m_enabled)
            return;
        // A single-shot timer is spent once it has fired.
        if (m_mode == kModeSingle) {
            m_enabled = false;
            m_timer.stop();
        }
        if (Action)
            Action();
    });
    apply(true);
}

int QtTimer::intervalFor(int periodMs)
{
    return periodMs <= 1 ? 0 : periodMs;
}

void QtTimer::apply(bool restart)
{
    const bool shouldRun = m_enabled && m_mode != kModeOff;
    if (!shouldRun) {
        m_timer.stop();
        return;
    }
    m_timer.setSingleShot(m_mode == kModeSingle);
    if (restart || !m_timer.isActive())
        m_timer.start(intervalFor(m_period));
}

void QtTimer::setMode(int mode)
{
    m_mode = mode;
    apply(true);
}

void QtTimer::setPeriod(int ms)
{
    m_period = ms;
    if (m_timer.isActive())
        apply(true);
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
