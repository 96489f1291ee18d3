/*
 * Builds the window, wires it to the update engine and shuts both down at closing. Create
 * constructs the object and then runs the open handler; the constructor sets up the frame, creates
 * the controls, names them and connects the handlers last, so signals raised while the controls
 * are filled reach no handler. Controls are placed in content-area coordinates, and Height leaves
 * out a menu bar drawn inside the window to match. closeEvent is where a close is allowed or
 * refused, and where the port, the session and the timers stop.
 */
#include "ui/Window1.h"

#include "ui/MainMenuBar.h"
#include "ui/Listbox.h"
#include "ui/Oval.h"
#include "ui/PortMenu.h"
#include "ui/ProgressBar.h"
#include "ui/ServiceCodes.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

namespace tovrel {

namespace {

// The window constructed last, or null once it is destroyed; not owned here.
Window1* s_instance = nullptr;

constexpr int kContentWidth = 600;
constexpr int kContentHeight = 252;

// Places a control given in content-area coordinates, also when it sits inside a group box.
void place(QWidget* control, QWidget* content, int left, int top, int width, int height)
{
    // A group box must be placed before its controls, since its offset is subtracted: a control at
    // 38, 44 in a box at 20, 20 gets 18, 24 inside the box.
    QWidget* parent = control->parentWidget();
    const QPoint origin = parent == content ? QPoint(0, 0) : parent->mapTo(content, QPoint(0, 0));
    control->setGeometry(left - origin.x(), top - origin.y(), width, height);
}

QPushButton* makeButton(QWidget* parent, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    // Return and Escape must press nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

ElidingLabel* makeLabel(QWidget* parent, bool multiLine)
{
    auto* label = new ElidingLabel(parent);
    // Port names, file names and device bytes are outside input, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(multiLine);
    label->setAlignment(Qt::AlignLeft | (multiLine ? Qt::AlignTop : Qt::AlignVCenter));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

} // namespace

std::unique_ptr<Window1> Window1::Create(Services services)
{
    std::unique_ptr<Window1> window(new Window1(std::move(services)));
    // Runs after the constructor has finished, because it reads the window's size and uses its
    // controls.
    window->Event_Open();
    return window;
}

Window1* Window1::instance()
{
    return s_instance;
}

// Members are initialised in the order they are declared: m_file exists before m_job is given it,
// and m_job before Serial1 takes the address of the port inside it. Keep that order in the class.
Window1::Window1(Services services)
    : m_system(services.System),
      m_timers(services.Timers),
      m_desktop(services.desktop),
      m_job(*services.System, std::move(services.Serial1), *services.Timers, m_file),
      Serial1(&m_job.link().port())
{
    s_instance = this;
    InstallAccessibility();
    Layout();
    CreateControls();
    NameControls();
    AttachHandlers();
}

Window1::~Window1()
{
    // The members are destroyed after this body, m_job later than the timers, so the observers are
    // cleared first to keep it from calling a window that is half gone.
    m_job.setObservers(nullptr, nullptr);
    // A window made later may have taken the place; then it keeps it.
    if (s_instance == this)
        s_instance = nullptr;
}

void Window1::Layout()
{
    // Comes first, since menuBarHeight below measures this bar. The window takes ownership of it
    // and deletes it along with itself.
    setMenuBar(MainMenuBar::instance());
    setObjectName(QStringLiteral("Window1"));
    setWindowTitle(QStringLiteral("Tovrel Utility"));
    // A document window: close and maximise in the title bar, no minimise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    // Where keyboard focus rests while the buttons it was on are disabled.
    m_content->setFocusPolicy(Qt::NoFocus);
    setCentralWidget(m_content);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    // The content area is to come out at 600 by 252, so a bar drawn inside the window adds its
    // height.
    resize(kContentWidth, kContentHeight + menuBarHeight());
}

// The height the bar takes from the window: none for a native bar, which lies outside it. The size
// hint serves because Layout asks before the window has been laid out.
int Window1::menuBarHeight() const
{
    const QMenuBar* bar = menuBar();
    if (!bar || bar->isNativeMenuBar())
        return 0;
    return bar->sizeHint().height();
}

void Window1::CreateControls()
{
    // Serial1's design values, as the serial service's codes name them.
    Serial1->line = lineForCodes(kDesignCodes);

    QWidget* window = m_content;
    GBComms = new QGroupBox(QStringLiteral("Comms"), window);
    GBComms->setObjectName(QStringLiteral("GBComms"));
    place(GBComms, window, 20, 20, 202, 144);

    PUPorts = new PortMenu(GBComms);
    PUPorts->setObjectName(QStringLiteral("PUPorts"));
    PUPorts->addItem(QStringLiteral("SELECT PORT"));
    PUPorts->setCurrentIndex(0);
    PUPorts->setEnabled(false);
    PUPorts->setFocusPolicy(Qt::StrongFocus);
    place(PUPorts, window, 38, 44, 106, 22);

    btnConnect = makeButton(GBComms, QStringLiteral("Connect"));
    btnConnect->setObjectName(QStringLiteral("btnConnect"));
    btnConnect->setEnabled(false);
    place(btnConnect, window, 38, 78, 80, 22);

    Oval1 = new Oval(GBComms);
    Oval1->setObjectName(QStringLiteral("Oval1"));
    Oval1->setFillColor(QColor(0xFF, 0x00, 0x00));
    Oval1->BorderColor = QColor(0, 0, 0);
    Oval1->BorderWidth = 1;
    place(Oval1, window, 130, 78, 20, 20);

    GBOps = new QGroupBox(QStringLiteral("Update"), window);
    GBOps->setObjectName(QStringLiteral("GBOps"));
    place(GBOps, window, 234, 20, 346, 144);

    btnUpdate = makeButton(GBOps, QStringLiteral("Update"));
    btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    btnUpdate->setEnabled(false);
    place(btnUpdate, window, 242, 83, 80, 22);

    cmdBrowse = makeButton(GBOps, QStringLiteral("Browse"));
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    cmdBrowse->setEnabled(false);
    place(cmdBrowse, window, 242, 51, 80, 20);

    lblInfo = makeLabel(GBOps, true);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    place(lblInfo, window, 242, 117, 318, 40);

    ProgressBar1 = new ProgressBar(GBOps);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    place(ProgressBar1, window, 334, 85, 226, 20);
    ProgressBar1->setVisible(false);

    lblFileName = makeLabel(GBOps, false);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    place(lblFileName, window, 334, 51, 226, 20);

    // Created stopped: RequestFrame starts it and FrameStep stops it again before painting, so a
    // window with nothing new to show takes no frame steps.
    m_frame = m_timers->createTimer(Timer::kModeMultiple, kFramePeriodMs);
    m_frame->setEnabled(false);
    m_stallCheck = m_timers->createTimer(Timer::kModeMultiple, kStallLookMs);
    m_stallCheck->setEnabled(false);

    lblData = makeLabel(window, false);
    lblData->setObjectName(QStringLiteral("lblData"));
    place(lblData, window, 20, 176, 382, 20);

    // The list keeps a reference to m_file, not a copy, so it follows the rows the engine holds.
    Listbox1 = new Listbox(m_file, window);
    Listbox1->setObjectName(QStringLiteral("Listbox1"));
    place(Listbox1, window, 20, 200, 197, 25);
    Listbox1->setVisible(false);

    btnClose = makeButton(window, QStringLiteral("&Close"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    place(btnClose, window, 500, 210, 80, 22);

    // Keyboard order follows the screen: Connect's group, then Browse above Update, then Close.
    // Update before Browse would send Tab from a freshly chosen file past Update onto Close.
    setTabOrder(PUPorts, btnConnect);
    setTabOrder(btnConnect, cmdBrowse);
    setTabOrder(cmdBrowse, btnUpdate);
    setTabOrder(btnUpdate, btnClose);
}

void Window1::AttachHandlers()
{
    m_job.setObservers(this, this);
    m_frame->Action = [this] { FrameStep(); };
    m_stallCheck->Action = [this] { StallStep(); };
    connect(PUPorts, &QComboBox::currentIndexChanged, this, [this] { PUPorts_Change(); });
    // PUPorts is declared as a QComboBox, but CreateControls makes it a PortMenu, which the cast
    // relies on; changing the type there breaks this line.
    static_cast<PortMenu*>(PUPorts)->aboutToShow = [this] { RefreshPortMenu(); };
    connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnect_Action(); });
    connect(btnUpdate, &QPushButton::clicked, this, [this] { btnUpdate_Action(); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Action(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnClose_Action(); });
}

int Window1::Width() const
{
    return width();
}

int Window1::Height() const
{
    return height() - menuBarHeight();
}

int Window1::Left() const
{
    return geometry().x();
}

int Window1::Top() const
{
    return geometry().y();
}

void Window1::setLeft(int left)
{
    QRect g = geometry();
    // moveLeft keeps the size; setLeft on the rectangle would move only its left edge and so
    // change the width.
    g.moveLeft(left);
    setGeometry(g);
}

void Window1::setTop(int top)
{
    QRect g = geometry();
    g.moveTop(top);
    setGeometry(g);
}

// The content widget takes focus from code, though Tab and clicks pass it by. Call this before
// disabling controls, because Qt moves focus onwards when the focused control is disabled. Focus
// already on Close stays there.
void Window1::ParkFocus()
{
    QWidget* focused = focusWidget();
    if (focused && focused != m_content && focused != btnClose)
        m_content->setFocus(Qt::OtherFocusReason);
}

void Window1::closeEvent(QCloseEvent* event)
{
    // A close that was already confirmed is not asked about twice. A refusal returns before
    // anything is stopped, so a running update goes on.
    if (!m_closeConfirmed && !ConfirmClose()) {
        event->ignore();
        return;
    }
    // The port and the timers end with the window, however it is closed: an answer arriving
    // afterwards would otherwise pace the next line out.
    m_job.link().close();
    m_job.session().stop();
    m_job.stopShowingData();
    // Either timer may still be running here, and its handler would go on working for a closed
    // window.
    m_frame->setEnabled(false);
    m_stallCheck->setEnabled(false);
    event->accept();
}

} // namespace tovrel
