#pragma once

#include "platform/Services.h"
#include "ui/ElidingLabel.h"
#include "update/UpdateFile.h"
#include "update/UpdateObserver.h"
#include "update/UpdateJob.h"

#include <QByteArray>
#include <QColor>
#include <QMainWindow>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class QGroupBox;
class QPushButton;
class QComboBox;

namespace tovrel {

class Listbox;
class Oval;
class ProgressBar;

// The utility's one window: a face on the engine (the link to the device, the update file and the
// update session). It owns every control, maps the engine's events onto them, and shows the
// engine's properties and timers under the names readers of the code know.
class Window1 : public QMainWindow, private UpdateObserver, private LinkObserver {
public:
    // Builds the window and runs its open handler; the one instance is then reachable via instance().
    static std::unique_ptr<Window1> Create(Services services);
    static Window1* instance();

    explicit Window1(Services services);
    ~Window1() override;

    // Content-area size and position, as the centring reads and sets them.
    int Width() const;
    int Height() const;
    int Left() const;
    int Top() const;
    void setLeft(int left);
    void setTop(int top);

private:
    // The engine, declared before the names below that show its parts.
    SerialSystem* m_system = nullptr;
    TimerFactory* m_timers = nullptr;
    Desktop* m_desktop = nullptr;
    UpdateFile m_file;
    UpdateJob m_job;

public:
    // Controls
    Serial* const Serial1;
    // The engine's timers, as they are set now.
    TimerState TimerSendFile() const { return m_job.snapshot().update.nextLineTimer; }
    TimerState TimerSendLine() const { return m_job.snapshot().update.resendTimer; }
    QGroupBox* GBComms = nullptr;
    QComboBox* PUPorts = nullptr;
    QPushButton* btnConnect = nullptr;
    Oval* Oval1 = nullptr;
    QGroupBox* GBOps = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* cmdBrowse = nullptr;
    ElidingLabel* lblInfo = nullptr;
    ProgressBar* ProgressBar1 = nullptr;
    ElidingLabel* lblFileName = nullptr;
    TimerState TimerReadDravinePacket() const { return m_job.snapshot().received.dataLineTimer; }
    ElidingLabel* lblData = nullptr;
    Listbox* Listbox1 = nullptr;
    QPushButton* btnClose = nullptr;

    // Properties; all but the file's name are the engine's, read from it as they are now.
    QByteArray inbuff() const { return m_job.snapshot().received.answer; }
    QByteArray OutString() const { return m_job.snapshot().update.lineInFlight; }
    std::optional<FolderItem> UpdateFileName;
    std::int32_t UpdateFileRowCount() const { return m_file.countable(); }
    std::int32_t SendFileRow() const { return m_job.snapshot().update.row; }
    bool FLASHUPDATE() const { return m_job.session().updating(); }
    QByteArray inpkt() const { return m_job.snapshot().received.gathered; }
    QByteArray inData() const { return m_job.snapshot().received.dataLine; }
    bool READINGDATA() const { return m_job.snapshot().received.showingData; }

    // Shell (ui/Shell.cpp)
    void Event_Open();
    void SetScreen(Window1* w);
    void btnClose_Action();
    // Closes the port and the window as Close does, but never asks: for signals, whose sender
    // means now.
    void CloseWithoutAsking();
    // The same for a signal; what the program says on standard error when it cut an update short,
    // else empty.
    QString CloseBySignal(int number);

    // Serial link (ui/WindowLink.cpp)
    void PUPorts_Change();
    // The menu, as it opens outside an update, lists the ports present now, the choice kept.
    void RefreshPortMenu();
    void btnConnect_Action();
    void BlinkLight();

    // Firmware update (ui/WindowUpdate.cpp)
    void cmdBrowse_Action();
    void btnUpdate_Action();
    void ClearListBox();

    // How device bytes read in a one-line label: readable, never markup, line ends as spaces, and
    // a long chunk cut to its first 1,000 characters and an ellipsis.
    static QString displayText(const QByteArray& bytes);
    // lblInfo's text, announced to assistive technology as it changes.
    void ShowInfo(const QString& text);
    // What the window shows (the bar, the light) is brought up to date at the next frame.
    void RequestFrame();
    // The bar paints its last value now and a screen reader hears it, whatever the pace (before
    // the bar hides).
    void ShowLastProgress();

    // lblFileName: a file's name between fixed texts; only the name may be shortened to fit.
    void ShowFileText(const QString& before, const QString& name, const QString& after = QString());

    SerialSystem& System() { return *m_system; }
    Desktop& desktop() { return *m_desktop; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void InstallAccessibility();
    void Layout();
    int menuBarHeight() const;
    void CreateControls();
    void NameControls();
    void AttachHandlers();
    // True when the lone port is to be offered for Connect: it would not open, or it does not
    // look like the device's.
    bool DiscoverPorts();
    // After a lost or failed port: the port list read again, the menu and Connect enabled, the
    // named port picked when it is listed.
    void OfferConnect(const QString& port);
    // After a completed update: the port menu and Connect, on the open port's row, for the next device.
    void OfferNextDevice();
    // Keyboard focus leaves the controls about to be disabled, so it never jumps to Close.
    void ParkFocus();
    // During an update, asks whether to close anyway (No the default); true when the close may go on.
    bool ConfirmClose();
    // The file holds a line that would go out before the end mark.
    bool HasLinesToSend() const;

    // UpdateObserver: the session's steps onto the bar, the list and the buttons.
    void updateStarted(int lines) override;
    void lineWritten(int row, const QByteArray& bytes, Write why) override;
    void answerJudged(const QByteArray& bytes, Answer how) override;
    void updateEnded(const UpdateOutcome& outcome) override;
    // LinkObserver: the light, the data line, a lost port.
    void bytesArrived() override;
    void dataLine(const QByteArray& chunk) override;
    void portLost(const QString& port) override;
    // The port has gone and `text` says how: nothing can be sent, a new Connect brings it back.
    void PortWentAway(const QString& port, const QString& text);
    // An update has ended, however: its stall is no longer watched.
    void UpdateOver();
    // Ports appeared after none was listed: the window does what it does at start with them.
    void portsAppeared() override;

    QWidget* m_content = nullptr;
    // What lblInfo says of the open port.
    QString ConnectedText() const;
    // A device that has not taken a line for a while: lblInfo says whether it is silent or
    // refuses, and where, while the resends go on.
    void StallStep();
    static constexpr int kStallSayMs = 10000;
    static constexpr int kStallLookMs = 1000;
    std::unique_ptr<Timer> m_stallCheck;
    bool m_saidStall = false;
    // How long the update had stood still when that was last said.
    std::int64_t m_stallSaidAtMs = -1;
    // One step a frame paints what changed and tells assistive technology, within its own pace.
    void FrameStep();
    void AnnounceProgress(std::int64_t now);
    static constexpr int kFramePeriodMs = 16;
    std::unique_ptr<Timer> m_frame;
    std::int64_t m_progressAnnouncedAtMs = -1000000;
    int m_progressAnnounced = -1;
    std::int64_t m_lightAnnouncedAtMs = -1000000;
    QColor m_lightAnnounced;
    // lblInfo tells of a lost, unopened or doubtful port: a successful Connect replaces it.
    bool m_linkTrouble = false;
    // The close under way was already answered for (or needs no asking): closeEvent lets it by.
    bool m_closeConfirmed = false;
};

} // namespace tovrel
