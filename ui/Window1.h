#pragma once

#include "platform/Services.h"
#include "ui/ElidingLabel.h"
#include "update/UpdateObserver.h"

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

// The utility's one window. It owns every control, property and timer; its handlers live in the
// folder of their subsystem (app/, link/, update/).
class Window1 : public QMainWindow {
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

    // Controls
    std::unique_ptr<Serial> Serial1;
    std::unique_ptr<Timer> TimerSendFile;
    std::unique_ptr<Timer> TimerSendLine;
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
    std::unique_ptr<Timer> TimerReadDravinePacket;
    ElidingLabel* lblData = nullptr;
    Listbox* Listbox1 = nullptr;
    QPushButton* btnClose = nullptr;

    // Properties
    QByteArray inbuff;
    QByteArray OutString;
    std::optional<FolderItem> UpdateFileName;
    std::int32_t UpdateFileRowCount = 0;
    std::int32_t SendFileRow = 0;
    bool FLASHUPDATE = false;
    QByteArray inpkt;
    QByteArray inData;
    bool READINGDATA = false;

    // Shell (app/)
    void Event_Open();
    void SetScreen(Window1* w);
    void btnClose_Action();
    // Closes the port and the window as Close does, but never asks: for signals, whose sender
    // means now.
    void CloseWithoutAsking();

    // Serial link (link/)
    void PUPorts_Change();
    void btnConnect_Action();
    void Serial1_DataAvailable();
    void Serial1_Error();
    void Serial1_Lost();
    void ProcessInPacket();
    void ReadDravinePacket();
    void TimerReadDravinePacket_Action();
    void BlinkLight();

    // Firmware update (update/)
    void cmdBrowse_Action();
    void btnUpdate_Action();
    void TimerSendFile_Action();
    void GetNextLine();
    void WriteDatatoUSB();
    void TimerSendLine_Action();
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

    // A face that renders the update its own way (the command line); null for none.
    void setObserver(UpdateObserver* observer) { m_observer = observer ? observer : &m_noObserver; }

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
    // True when the lone port was found but would not open.
    bool DiscoverPorts();
    // After a lost or failed port: the port list read again, the menu and Connect enabled, the
    // named port picked when it is listed.
    void OfferConnect(const QString& port);
    // Ends an update where it stands: nothing more is written, the timers are off.
    void StopUpdate();
    // Keyboard focus leaves the controls about to be disabled, so it never jumps to Close.
    void ParkFocus();
    // During an update, asks whether to close anyway (No the default); true when the close may go on.
    bool ConfirmClose();
    void ProcessUpdateAnswer();
    void ResendLine(UpdateObserver::Write why);
    void ReleaseNextLine();
    // A new update, or one that has ended: no earlier copy is waited for.
    void ForgetUnansweredCopies();
    void AwaitStaleAnswers(std::int64_t deviceTookMs);
    void CompleteUpdate();
    bool LoadUpdateFile(const QString& path, QString* error);
    // The list holds a line that would go out before the end mark.
    bool HasLinesToSend() const;

    SerialSystem* m_system = nullptr;
    TimerFactory* m_timers = nullptr;
    Desktop* m_desktop = nullptr;
    QWidget* m_content = nullptr;
    UpdateObserver m_noObserver;
    UpdateObserver* m_observer = &m_noObserver;
    // Why the next WriteDatatoUSB writes: told to the observer.
    UpdateObserver::Write m_writeCause = UpdateObserver::Write::First;
    // When each copy of the line in flight that is still unanswered was written, oldest first:
    // answers pair with the writes in the order they were written.
    std::deque<std::int64_t> m_unansweredSince;
    // The line is accepted, but earlier copies of it are still unanswered: the next line waits
    // for their answers, or for this timer to say that no more are coming.
    bool m_awaitingStaleAnswers = false;
    std::unique_ptr<Timer> m_staleAnswerSilence;
    // One step a frame paints what changed and tells assistive technology, within its own pace.
    void FrameStep();
    void AnnounceProgress(std::int64_t now);
    static constexpr int kFramePeriodMs = 16;
    std::unique_ptr<Timer> m_frame;
    std::int64_t m_progressAnnouncedAtMs = -1000000;
    int m_progressAnnounced = -1;
    std::int64_t m_lightAnnouncedAtMs = -1000000;
    QColor m_lightAnnounced;
    // The port menu and Connect as they stood before an update disabled them.
    bool m_portMenuWasEnabled = false;
    bool m_connectWasEnabled = false;
    // lblInfo tells of a lost or unopened port: a successful Connect replaces it.
    bool m_linkTrouble = false;
    // The close under way was already answered for (or needs no asking): closeEvent lets it by.
    bool m_closeConfirmed = false;
};

} // namespace tovrel
