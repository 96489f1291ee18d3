/*
 * Gathers the serial ports and turns what a user asks for into one of them. The list comes either
 * from the system or wholly from one of two environment variables, and both routes end in
 * addUsbPlace, which fills missing USB details from sysfs. resolvePort and choosePort then pick
 * from a list the caller already holds, samePortTwice checks a set of picked ports against each
 * other, and tryOpen tests one by opening it. The list is not cached: every listPorts call reads
 * the environment, the file or the system again, which lets a caller that repeats it see ports
 * come and go. Failures are returned as finished sentences, not printed.
 */
#include "cli/PortList.h"

#include "cli/ArgumentText.h"
#include "cli/FileIdentity.h"
#include "link/PortNames.h"
#include "platform/QtSerial.h"
#include "platform/SerialDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QStringList>

namespace tovrel::cli {

namespace {

// The colon belongs to each prefix: resolvePort cuts off exactly the prefix's size, and what is
// left must be the bare number or path.
const QString kSerialPrefix = QStringLiteral("serial:");
const QString kUsbPrefix = QStringLiteral("usb:");

// Pads to four lowercase hex digits, as the vidPid form needs: 0x403 becomes "0403", not "403".
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Splits at the first '=', so a path may hold further ones: "a=/x=y" gives the name "a" and the
// path "/x=y". Sets only the name, the path and looksLikeDevice; portsFromFile counts on the other
// fields still being empty.
std::optional<PortInfo> fromNamePath(const QString& given)
{
    const qsizetype equals = given.indexOf(QLatin1Char('='));
    // The first test covers both no '=' at all (-1) and an empty name (0); the second covers an
    // empty path.
    if (equals <= 0 || equals == given.size() - 1)
        return std::nullopt;
    PortInfo port;
    port.name = given.left(equals);
    port.path = given.mid(equals + 1);
    port.looksLikeDevice = portNameEnablesConnect(port.name);
    return port;
}

QString shown(const PortInfo& port)
{
    return printable(port.name) + QStringLiteral(" (") + printable(port.path) + QLatin1Char(')');
}

// `show` chooses how much is said of each port: the short form by default, describePort where the
// USB details matter. An empty list gives "none", so that a message ending in "Ports: " still
// reads as a sentence.
QString names(const std::vector<PortInfo>& ports, QString (*show)(const PortInfo&) = shown)
{
    QStringList list;
    for (const PortInfo& port : ports)
        list << show(port);
    return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
}

// Empty entries are kept, so "A=/x,,B=/y" gives three and the caller can report the second as
// empty instead of passing over it.
QStringList portsVariableEntries()
{
    return qEnvironmentVariable(kPortsVariable).split(QLatin1Char(','));
}

// Where the list gives no USB serial number or path, sysfs may know them (a test's sysfs does).
void addUsbPlace(PortInfo& port, const QString& sysfs)
{
    // Leaves sysfs alone when both details are known already.
    if (!port.usbPath.isEmpty() && !port.serialNumber.isEmpty())
        return;
    const UsbPlace place = usbPlaceOf(port.path, sysfs);
    // Each field is filled on its own and only when empty: a serial number or path given by the
    // list wins over what sysfs says.
    if (port.usbPath.isEmpty())
        port.usbPath = place.path;
    if (port.serialNumber.isEmpty())
        port.serialNumber = place.serialNumber;
}

// TOVREL_PORTS: NAME=PATH entries separated by commas, set and not empty.
std::vector<PortInfo> portsFromVariable(QString* problem)
{
    // The first bad entry ends the reading with an empty list and a text in *problem. On success
    // *problem is not touched, so the caller must pass it in empty to tell an error from a result.
    std::vector<PortInfo> ports;
    const QString variable = QString::fromLatin1(kPortsVariable);
    const QString form = QStringLiteral("; it lists ports as NAME=PATH, separated by commas.");
    if (qEnvironmentVariableIsEmpty(kPortsVariable)) {
        *problem = variable + QStringLiteral(" is empty") + form;
        return {};
    }
    const QStringList entries = portsVariableEntries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString entry = entries[i].trimmed();
        if (entry.isEmpty()) {
            *problem = variable + QStringLiteral(": entry ") + QString::number(i + 1) + QStringLiteral(" is empty") + form;
            return {};
        }
        const auto port = fromNamePath(entry);
        if (!port) {
            *problem = variable + QStringLiteral(": '") + printable(entry) + QStringLiteral("' is not NAME=PATH") + form;
            return {};
        }
        // Only names are compared here. Two names for one path pass, and are left to samePortTwice
        // once ports have been chosen.
        for (const PortInfo& earlier : ports) {
            if (earlier.name == port->name) {
                *problem = variable + QStringLiteral(": '") + printable(entry) + QStringLiteral("' names the port ") +
                           printable(port->name) + QStringLiteral(" a second time.");
                return {};
            }
        }
        ports.push_back(*port);
    }
    return ports;
}

// TOVREL_PORTS_FILE: one NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME] a line, blank lines left out; an
// empty file is a list without ports (none plugged in yet).
std::vector<PortInfo> portsFromFile(QString* problem)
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
    std::vector<PortInfo> ports;
    // Files with CRLF line ends work too: the '\r' left at the end of a line is whitespace to the
    // split into words below.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Any run of whitespace separates words, so neither a name nor a path nor a value can
        // contain a blank in this file.
        const QStringList words = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        // Counts from 1 and includes the blank lines, so the number agrees with what an editor
        // shows.
        const QString where = variable + QStringLiteral(": line ") + QString::number(i + 1) + QStringLiteral(" '") +
                              printable(lines[i].trimmed()) + QLatin1Char('\'');
        auto port = fromNamePath(words.front());
        if (!port) {
            *problem = where + QStringLiteral(" does not begin with NAME=PATH") + form;
            return {};
        }
        for (const QString& word : words.mid(1)) {
            // Points at the member of the port that this word fills, or is null for a key that is
            // not known. The keys may come in any order.
            QString* field = word.startsWith(QLatin1String("serial=")) ? &port->serialNumber
                             : word.startsWith(QLatin1String("usb="))  ? &port->usbPath
                             : word.startsWith(QLatin1String("label=")) ? &port->label
                                                                         : nullptr;
            // Takes what follows the first '='. A word without one yields itself whole, which does
            // no harm: its field is null and the next test turns it down.
            const QString value = word.mid(word.indexOf(QLatin1Char('=')) + 1);
            // Refuses an unknown key, a key given twice and a key without a value. A field that is
            // no longer empty means its key came before: in "serial=A1 serial=B2" the second word
            // is the one reported.
            if (!field || !field->isEmpty() || value.isEmpty()) {
                *problem = where + QStringLiteral(": '") + printable(word) + QStringLiteral("' is not understood") + form;
                return {};
            }
            *field = value;
        }
        for (const PortInfo& earlier : ports) {
            if (earlier.name == port->name) {
                *problem = where + QStringLiteral(" names the port ") + printable(port->name) +
                           QStringLiteral(" a second time.");
                return {};
            }
        }
        ports.push_back(*port);
    }
    return ports;
}

// The test's list, when one is set.
std::optional<std::vector<PortInfo>> testPorts(QString* problem)
{
    // Asks whether the variables are set, not whether they hold text: an empty TOVREL_PORTS is
    // reported as an error, and does not quietly bring back the system's real ports.
    const bool variable = qEnvironmentVariableIsSet(kPortsVariable);
    const bool file = qEnvironmentVariableIsSet(kPortsFileVariable);
    if (!variable && !file)
        return std::nullopt;
    if (variable && file) {
        *problem = QString::fromLatin1(kPortsVariable) + QStringLiteral(" and ") +
                   QString::fromLatin1(kPortsFileVariable) + QStringLiteral(" are both set; set one.");
        // An empty list, not nullopt: nullopt means that no test list is set and would send
        // listPorts on to the system's ports.
        return std::vector<PortInfo>();
    }
    return variable ? portsFromVariable(problem) : portsFromFile(problem);
}

} // namespace

QString sysfsRoot()
{
    return qEnvironmentVariableIsSet(kSysfsVariable) ? qEnvironmentVariable(kSysfsVariable)
                                                    : QString::fromLatin1(kSysfsRoot);
}

bool portsListedByTest()
{
    return qEnvironmentVariableIsSet(kPortsVariable) || qEnvironmentVariableIsSet(kPortsFileVariable);
}

std::vector<PortInfo> listPorts(QString* problem)
{
    QString listProblem;
    const QString sysfs = sysfsRoot();
    // Once a test's list is set the system is not asked, even if that list is empty or has an
    // error.
    if (auto listed = testPorts(&listProblem)) {
        // Written on success as well, which clears an older text. The system's branch below leaves
        // *problem as the caller had it.
        if (problem)
            *problem = listProblem;
        if (!listProblem.isEmpty())
            return {};
        for (PortInfo& port : *listed)
            addUsbPlace(port, sysfs);
        return *listed;
    }
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortInfo port;
        port.name = info.portName();
        port.path = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        // Both halves or none: an adapter that reports only one identifier keeps an empty vidPid.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            port.vidPid = hex4(info.vendorIdentifier()) + QLatin1Char(':') + hex4(info.productIdentifier());
        port.serialNumber = info.serialNumber();
        port.looksLikeDevice = portNameEnablesConnect(port.name);
        addUsbPlace(port, sysfs);
        ports.push_back(port);
    }
    return ports;
}

// Runs the same parsing as listPorts and drops the ports, so both give the same verdict. No sysfs
// lookup and no question to the system is needed for it.
QString portsVariableProblem()
{
    QString problem;
    testPorts(&problem);
    return problem;
}

QString describePort(const PortInfo& port)
{
    QString text = printable(port.name) + QStringLiteral(" (") + printable(port.path);
    if (!port.serialNumber.isEmpty())
        text += QStringLiteral(", serial ") + printable(port.serialNumber);
    if (!port.usbPath.isEmpty())
        text += QStringLiteral(", usb ") + printable(port.usbPath);
    return text + QLatin1Char(')');
}

// Compares each port with those before it, so each pair is looked at once and the message names
// the earlier one first.
QString samePortTwice(const std::vector<PortInfo>& ports)
{
    for (size_t i = 0; i < ports.size(); ++i) {
        const auto device = identityOf(toArgument(ports[i].path));
        for (size_t k = 0; k < i; ++k) {
            const PortInfo& earlier = ports[k];
            const bool samePath = earlier.path == ports[i].path;
            const auto earlierDevice = identityOf(toArgument(earlier.path));
            // Equal paths are enough by themselves. Differently spelled paths count as one device
            // only if both have an identity and the two agree; where either has none, the text of
            // the paths decides.
            if (samePath || (device && earlierDevice && device->isSameAs(*earlierDevice)))
                return QStringLiteral("Ports ") + shown(earlier) + QStringLiteral(" and ") + shown(ports[i]) +
                       QStringLiteral(" are the same device; give each device once.");
            // Comes after the device test, so a pair that shares both device and name is reported
            // as one device, for which new names would be no help.
            if (earlier.name == ports[i].name)
                return QStringLiteral("Ports ") + shown(earlier) + QStringLiteral(" and ") + shown(ports[i]) +
                       QStringLiteral(" have the same name; give each port a name of its own (NAME=PATH).");
        }
    }
    return QString();
}

// Tries the forms in a fixed order: prefix, NAME=PATH, listed name, listed path, then any text
// with a '/'. The order matters: "serial:A=B" looks for the serial number "A=B" and is not split
// into a name and a path. *error is written only when nullopt is returned.
std::optional<PortInfo> resolvePort(const QString& given, const std::vector<PortInfo>& ports, QString* error,
                                    bool* absent)
{
    if (absent)
        *absent = false;
    const bool bySerial = given.startsWith(kSerialPrefix);
    if (bySerial || given.startsWith(kUsbPrefix)) {
        // Names that stay when the system numbers its ports differently after a boot.
        const QString wanted = given.mid(bySerial ? kSerialPrefix.size() : kUsbPrefix.size());
        const QString what = bySerial ? QStringLiteral("USB serial number '") : QStringLiteral("USB port path '");
        std::vector<PortInfo> matching;
        for (const PortInfo& port : ports) {
            if ((bySerial ? port.serialNumber : port.usbPath) == wanted)
                matching.push_back(port);
        }
        // Two adapters can carry the same serial number, so a match counts only when it is the
        // only one. Several leave *absent false, since waiting for a port to be plugged in would
        // not settle the choice.
        if (matching.size() == 1)
            return matching.front();
        if (matching.empty()) {
            if (absent)
                *absent = true;
            *error = QStringLiteral("No port has the ") + what + printable(wanted) + QStringLiteral("'. Ports: ") +
                     names(ports, describePort) + QLatin1Char('.');
        } else {
            *error = QStringLiteral("Several ports have the ") + what + printable(wanted) +
                     QStringLiteral("'; choose one by its name or path: ") + names(matching, describePort) +
                     QLatin1Char('.');
        }
        return std::nullopt;
    }
    // Taken as given, without a look at the list: this is how a port the system does not list gets
    // a name of the user's choosing.
    if (auto named = fromNamePath(given)) {
        addUsbPlace(*named, sysfsRoot());
        return named;
    }
    // All names are tried before any path, so an exact name wins even over an earlier port whose
    // path matches.
    for (const PortInfo& port : ports) {
        if (port.name == given)
            return port;
    }
    for (const PortInfo& port : ports) {
        if (serialPortMatchesPath(SerialPort{port.name, port.path}, given))
            return port;
    }
    // A device path the list does not hold (a pseudo-terminal, a port that came just now).
    if (given.contains(QLatin1Char('/'))) {
        PortInfo port;
        // The last part of the path serves as the name: "/dev/pts/5" is called "5".
        port.name = QFileInfo(given).fileName();
        port.path = given;
        port.looksLikeDevice = portNameEnablesConnect(port.name);
        addUsbPlace(port, sysfsRoot());
        return port;
    }
    if (absent)
        *absent = true;
    *error = QStringLiteral("No port '") + printable(given) + QStringLiteral("'. Ports: ") + names(ports) +
             QLatin1Char('.');
    return std::nullopt;
}

std::optional<PortInfo> choosePort(const std::vector<PortInfo>& ports, QString* error)
{
    // Never a port that does not look like the device's, even a lone one: a bench PC's ttyS0 would
    // get the start command and a firmware's first line.
    std::vector<PortInfo> candidates;
    for (const PortInfo& port : ports) {
        if (port.looksLikeDevice)
            candidates.push_back(port);
    }
    // Other ports do not stand in the way: of three ports with one that looks like the device,
    // that one is chosen.
    if (candidates.size() == 1)
        return candidates.front();
    // Tested before the candidates, which are empty here too: with no port at all, advice to use
    // --port would lead nowhere.
    if (ports.empty())
        *error = QStringLiteral("No serial port found. Is the device plugged in?");
    else if (candidates.empty())
        *error = QStringLiteral("No port looks like the device; choose one with --port. Ports: ") + names(ports) +
                 QLatin1Char('.');
    else
        *error = QStringLiteral("Several ports look like the device; choose one with --port. Candidates: ") +
                 names(candidates) + QLatin1Char('.');
    return std::nullopt;
}

OpenCheck tryOpen(const PortInfo& info, const std::function<void()>& whileOpen)
{
    QtSerial serial;
    serial.setSerialPort(SerialPort{info.name, info.path});
    OpenCheck check;
    check.opens = serial.Open();
    // Runs to its end between opening and closing, so it sees the system as it is while the port
    // is held. It does not run when the open fails.
    if (check.opens && whileOpen)
        whileOpen();
    serial.Close();
    // When the port opens, code, reason and fix keep their defaults: 0 and empty.
    if (!check.opens) {
        check.code = serial.LastErrorCode();
        check.reason = openFailureReason(check.code);
        check.fix = openFailureFix(check.code);
    }
    return check;
}

} // namespace tovrel::cli
