// What the window shows, brought up to date once a frame however fast lines are accepted, and
// what assistive technology is told, at a pace a listener can follow.
#include "ui/Oval.h"
#include "ui/ProgressBar.h"
#include "ui/Window1.h"

#include <QAccessible>
#include <QLabel>

#include <algorithm>

namespace tovrel {

namespace {

// A screen reader hears progress a few times a second and the light at most once a second.
constexpr std::int64_t kProgressAnnounceMs = 250;
constexpr std::int64_t kLightAnnounceMs = 1000;

} // namespace

void Window1::ShowInfo(const QString& text)
{
    lblInfo->setText(text);
    // Every outcome (connected, complete, disconnected, could not open) is said as it happens.
    QAccessibleEvent changed(lblInfo, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(lblInfo, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void Window1::RequestFrame()
{
    if (m_frame->Enabled())
        return;
    m_frame->setPeriod(kFramePeriodMs);
    m_frame->setEnabled(true);
}

void Window1::ShowLastProgress()
{
    ProgressBar1->showValue(true);
    if (ProgressBar1->isVisible() && ProgressBar1->value() != m_progressAnnounced)
        AnnounceProgress(m_timers->nowMs());
}

void Window1::AnnounceProgress(std::int64_t now)
{
    m_progressAnnounced = ProgressBar1->value();
    m_progressAnnouncedAtMs = now;
    QAccessibleValueChangeEvent event(ProgressBar1, ProgressBar1->value());
    QAccessible::updateAccessibility(&event);
}

void Window1::FrameStep()
{
    m_frame->setEnabled(false);
    ProgressBar1->showValue(false);
    Oval1->showFill();

    const std::int64_t now = m_timers->nowMs();
    std::int64_t nextMs = -1;
    auto due = [&](std::int64_t lastMs, std::int64_t paceMs) {
        const std::int64_t wait = lastMs + paceMs - now;
        if (wait > 0)
            nextMs = nextMs < 0 ? wait : std::min(nextMs, wait);
        return wait <= 0;
    };
    if (ProgressBar1->isVisible() && ProgressBar1->value() != m_progressAnnounced &&
        due(m_progressAnnouncedAtMs, kProgressAnnounceMs))
        AnnounceProgress(now);
    if (Oval1->FillColor() != m_lightAnnounced && due(m_lightAnnouncedAtMs, kLightAnnounceMs)) {
        m_lightAnnounced = Oval1->FillColor();
        m_lightAnnouncedAtMs = now;
        QAccessibleEvent event(Oval1, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
    // Something is still to be said: come back when its pace allows.
    if (nextMs > 0) {
        m_frame->setPeriod(static_cast<int>(nextMs));
        m_frame->setEnabled(true);
    }
}

} // namespace tovrel
