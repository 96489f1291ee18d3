// Opening, centring and closing the window.
#include "ui/Window1.h"

#include "ui/OutcomeWords.h"

#include <QComboBox>
#include <QPushButton>

#include <cstdint>

namespace tovrel {

void Window1::Event_Open()
{
    SetScreen(this);
    const bool openFailed = DiscoverPorts();
    btnConnect->setEnabled(false);
    m_job.stopShowingData();
    if (openFailed)
        OfferConnect(Serial1->serialPort() ? Serial1->serialPort()->Name : QString());
    // Started before the device was plugged in (or with only a built-in port): no dead end, it
    // is noticed when it comes.
    m_job.link().watchForPorts(!Serial1->IsOpen());
}

void Window1::SetScreen(Window1* w)
{
    const double availableHeight = desktop().AvailableHeight();
    const double availableWidth = desktop().AvailableWidth();
    // Centred on the available area's size from the screen's corner; a window larger than the
    // area gets a negative position, as it asks.
    w->setTop(static_cast<std::int32_t>(availableHeight / 2.0 - static_cast<double>(w->Height()) / 2.0));
    w->setLeft(static_cast<std::int32_t>(availableWidth / 2.0 - static_cast<double>(w->Width()) / 2.0));
}

void Window1::btnClose_Action()
{
    if (!ConfirmClose())
        return;
    CloseWithoutAsking();
}

void Window1::CloseWithoutAsking()
{
    m_closeConfirmed = true;
    Serial1->Close();
    close();
    m_closeConfirmed = false;
}

QString Window1::CloseBySignal(int number)
{
    QString said;
    if (FLASHUPDATE())
        said = windowOutcomeText(m_job.stop(UpdateOutcome::Kind::Stopped, number));
    CloseWithoutAsking();
    return said;
}

bool Window1::ConfirmClose()
{
    // Cut short, an update leaves the device with part of its firmware; the update goes on
    // while the question waits.
    return !FLASHUPDATE() ||
           desktop().AskYesNo(QStringLiteral("An update is running. Closing now leaves the device with only part "
                                             "of its firmware.\n\nClose anyway?"));
}

} // namespace tovrel
