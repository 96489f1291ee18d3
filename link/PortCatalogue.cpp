// Which ports there are: the system's list or a test's, and when it changes.
#include "link/PortCatalogue.h"

#include "link/PortNames.h"
#include "platform/ArgumentText.h"
#include "platform/QtSerial.h"
#include "platform/SerialDriver.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <utility>

namespace tovrel {

namespace {

// TOVREL_PORTS: NAME=PATH entries separated by commas, set and not empty.
std::vector<SerialPort> portsFromVariable(QString* problem)
{
    std::vector<SerialPort> ports;
    const QString variable = QString::fromLatin1(kPortsVariable);
    const QString form = QStringLiteral("; it lists ports as NAME=PATH, separated by commas.");
    if (qEnvironmentVariableIsEmpty(kPortsVariable)) {
        *problem = variable + QStringLiteral(" is empty") + form;
        return {};
    }
    const QStringList entries = qEnvironmentVariable(kPortsVariable).split(QLatin1Char(','));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString entry = entries[i].trimmed();
        if (entry.isEmpty()) {
            *problem = variable + QStringLiteral(": entry ") + QString::number(i + 1) + QStringLiteral(" is empty") + form;
            return {};
        }
        const auto port = portFromNamePath(entry);
        if (!port) {
            *problem = variable + QStringLiteral(": '") + printable(entry) + QStringLiteral("' is not NAME=PATH") + form;
            return {};
        }
        for (const SerialPort& earlier : ports) {
            if (earlier.Name == port->Name) {
                *problem = variable + QStringLiteral(": '") + printable(entry) + QStringLiteral("' names the port ") +
                           printable(port->Name) + QStringLiteral(" a second time.");
                return {};
            }
        }
        ports.push_back(*port);
    }
    return ports;
}

// TOVREL_PORTS_FILE: one NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME] a line, blank lines left
// out; an empty file is a list without ports (none plugged in yet).
std::vector<SerialPort> portsFromFile(QString* problem)
{
    const QString variable = QString::fromLatin1(kPortsFileVariable);
    const QString fileName = qEnvironmentVariable(kPortsFileVariable);
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        *problem = variable + QStringLiteral(": cannot read '") + printable(fileName) + QStringLiteral("'") +
                   (fileName.isEmpty() ? QString() : QStringLiteral(": ") + file.errorString()) + QLatin1Char('.');
        return {};
    }
    const QString form = QStringLiteral("; each line is NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME].");
    std::vector<SerialPort> ports;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList words = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString where = variable + QStringLiteral(": line ") + QString::number(i + 1) + QStringLiteral(" '") +
                              printable(lines[i].trimmed()) + QLatin1Char('\'');
        auto port = portFromNamePath(words.front());
        if (!port) {
            *problem = where + QStringLiteral(" does not begin with NAME=PATH") + form;
            return {};
        }
        for (const QString& word : words.mid(1)) {
            QString* field = word.startsWith(QLatin1String("serial=")) ? &port->serialNumber
                             : word.startsWith(QLatin1String("usb="))  ? &port->usbPath
                             : word.startsWith(QLatin1String("label=")) ? &port->label
                                                                         : nullptr;
            const QString value = word.mid(word.indexOf(QLatin1Char('=')) + 1);
            if (!field || !field->isEmpty() || value.isEmpty()) {
                *problem = where + QStringLiteral(": '") + printable(word) + QStringLiteral("' is not understood") + form;
                return {};
            }
            *field = value;
        }
        for (const SerialPort& earlier : ports) {
            if (earlier.Name == port->Name) {
                *problem = where + QStringLiteral(" names the port ") + printable(port->Name) +
                           QStringLiteral(" a second time.");
                return {};
            }
        }
        ports.push_back(*port);
    }
    return ports;
}

// The test's list, when one is set.
std::optional<std::vector<SerialPort>> testPorts(QString* problem)
{
    const bool variable = qEnvironmentVariableIsSet(kPortsVariable);
    const bool file = qEnvironmentVariableIsSet(kPortsFileVariable);
    if (!variable && !file)
        return std::nullopt;
    if (variable && file) {
        *problem = QString::fromLatin1(kPortsVariable) + QStringLiteral(" and ") +
                   QString::fromLatin1(kPortsFileVariable) + QStringLiteral(" are both set; set one.");
        return std::vector<SerialPort>();
    }
    return variable ? portsFromVariable(problem) : portsFromFile(problem);
}

} // namespace

QString sysfsRoot()
{
    return qEnvironmentVariableIsSet(kSysfsVariable) ? qEnvironmentVariable(kSysfsVariable)
                                                    : QString::fromLatin1(kSysfsRoot);
}

bool looksLikeDevice(const SerialPort& port)
{
    return portNameEnablesConnect(port.Name);
}

std::optional<SerialPort> lonePort(const std::vector<SerialPort>& ports)
{
    std::optional<SerialPort> found;
    for (const SerialPort& port : ports) {
        if (!looksLikeDevice(port))
            continue;
        if (found)
            return std::nullopt;
        found = port;
    }
    return found;
}

std::optional<SerialPort> portFromNamePath(const QString& given)
{
    const qsizetype equals = given.indexOf(QLatin1Char('='));
    if (equals <= 0 || equals == given.size() - 1)
        return std::nullopt;
    return SerialPort(given.left(equals), given.mid(equals + 1));
}

void addSysfsKnowledge(SerialPort& port, const QString& sysfs)
{
    if (port.driver.isEmpty())
        port.driver = serialDriverOf(port.Path, sysfs).name;
    // Where the list gives no USB serial number or path, sysfs may know them (a test's sysfs does).
    if (!port.usbPath.isEmpty() && !port.serialNumber.isEmpty())
        return;
    const UsbPlace place = usbPlaceOf(port.Path, sysfs);
    if (port.usbPath.isEmpty())
        port.usbPath = place.path;
    if (port.serialNumber.isEmpty())
        port.serialNumber = place.serialNumber;
}

bool portsListedByTest()
{
    return qEnvironmentVariableIsSet(kPortsVariable) || qEnvironmentVariableIsSet(kPortsFileVariable);
}

QString portsVariableProblem()
{
    QString problem;
    testPorts(&problem);
    return problem;
}

PortCatalogue::PortCatalogue(SerialSystem& system, Sources sources) : m_system(system), m_sources(sources) {}

bool PortCatalogue::listedByTest() const
{
    return m_sources == Sources::SystemOrTestList && portsListedByTest();
}

std::vector<SerialPort> PortCatalogue::list(QString* problem) const
{
    if (m_sources == Sources::System)
        return m_system.SerialPorts();
    QString listProblem;
    std::optional<std::vector<SerialPort>> ports = testPorts(&listProblem);
    if (problem)
        *problem = listProblem;
    if (!listProblem.isEmpty())
        return {};
    if (!ports)
        ports = m_system.SerialPorts();
    const QString sysfs = sysfsRoot();
    for (SerialPort& port : *ports)
        addSysfsKnowledge(port, sysfs);
    return *ports;
}

std::vector<SerialPort> listPorts(QString* problem)
{
    QtSerialSystem system;
    return PortCatalogue(system).list(problem);
}

PortWatcher::PortWatcher(const PortCatalogue& catalogue, TimerFactory& timers, int pollMs)
    : m_catalogue(catalogue), m_poll(timers.createTimer(Timer::kModeMultiple, pollMs))
{
    m_poll->setEnabled(false);
    m_poll->Action = [this] { tell(); };
}

PortWatcher::~PortWatcher()
{
    stop();
}

void PortWatcher::start(std::function<void()> changed, Poll poll)
{
    stop();
    m_changed = std::move(changed);
    m_running = true;
    // A test's list is a file or a variable: nobody tells when it changes.
    m_told = !m_catalogue.listedByTest() && m_catalogue.system().watch([this] { tell(); });
    if (!m_told || poll == Poll::Always)
        m_poll->setEnabled(true);
}

void PortWatcher::tell()
{
    if (!m_running)
        return;
    // A copy: the one told may start the watcher again with a call of its own.
    const std::function<void()> changed = m_changed;
    changed();
}

void PortWatcher::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_poll->setEnabled(false);
    if (m_told)
        m_catalogue.system().stopWatching();
    m_told = false;
}

} // namespace tovrel
