// The port catalogue: which list a program sees, the lone-port rule both faces take a port by,
// and the watcher's two ways of hearing that ports came or went.
#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"
#include "link/PortCatalogue.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tovrel::testing {
namespace {

// An environment variable set (or unset) for one test; what was there before is put back.
class ScopedVariable {
public:
    // The old value is read before the new one is set. Passing no value unsets the variable, which
    // is not the same as setting it to an empty one. The name is kept as a pointer and used again
    // in the destructor, so it must outlive this object.
    ScopedVariable(const char* name, std::optional<QByteArray> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_before = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Scopes on the same variable may nest: the inner one ends first and puts back what the outer
    // one had set.
    ~ScopedVariable()
    {
        if (m_before)
            qputenv(m_name, *m_before);
        else
            qunsetenv(m_name);
    }
    // A copy would put the old value back a second time, perhaps in the middle of another test.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    // Empty optional: the variable was not set at all. qgetenv alone gives an empty array for that
    // and for a variable set to nothing, hence the separate question in the constructor.
    std::optional<QByteArray> m_before;
};

// No test list unless a test sets one, and a sysfs of nothing: the machine's own ports and
// adapters never show through.
class Catalogue : public ::testing::Test {
protected:
    // Must stay above the variable that holds its path: members are built in this order and
    // destroyed in reverse, so the folder exists before the variable names it and goes only after
    // the variable is restored.
    QTemporaryDir emptySysfs;
    ScopedVariable noVariable{kPortsVariable, std::nullopt};
    ScopedVariable noFile{kPortsFileVariable, std::nullopt};
    ScopedVariable sysfs{kSysfsVariable, emptySysfs.path().toLocal8Bit()};
    FakeSerialSystem system;

    // Joins name and path as NAME=PATH, so one comparison covers both along with the order and
    // number of ports.
    QStringList names(const std::vector<SerialPort>& ports)
    {
        QStringList list;
        for (const SerialPort& port : ports)
            list << port.Name + QLatin1Char('=') + port.Path;
        return list;
    }
};

TEST_F(Catalogue, TheSystemsListWhereNoTestListIsSet)
{
    system.add(QStringLiteral("ttyS0"));
    system.add(QStringLiteral("ttyUSB0"));
    const PortCatalogue catalogue(system);
    // Filled beforehand, so that finding it empty shows the call cleared it and did not just leave
    // it alone.
    QString problem = QStringLiteral("unchanged?");
    EXPECT_EQ(names(catalogue.list(&problem)), (QStringList{"ttyS0=/dev/ttyS0", "ttyUSB0=/dev/ttyUSB0"}));
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_FALSE(catalogue.listedByTest());
}

TEST_F(Catalogue, ATestListStandsInForTheSystemsOnlyWhereTheProgramLetsIt)
{
    system.add(QStringLiteral("ttyUSB0"));
    // The space after the comma belongs to neither entry: the second name must come out as
    // "LOOP2".
    const ScopedVariable list(kPortsVariable, QByteArray("LOOP1=/dev/pts/7, LOOP2=/dev/pts/8"));
    const PortCatalogue run(system, PortCatalogue::Sources::SystemOrTestList);
    EXPECT_EQ(names(run.list()), (QStringList{"LOOP1=/dev/pts/7", "LOOP2=/dev/pts/8"}));
    EXPECT_TRUE(run.listedByTest());
    // The window lists what the system has, whatever a test's environment holds.
    const PortCatalogue window(system, PortCatalogue::Sources::System);
    EXPECT_EQ(names(window.list()), QStringList{"ttyUSB0=/dev/ttyUSB0"});
    EXPECT_FALSE(window.listedByTest());
}

TEST_F(Catalogue, APortsFileGivesEachPortsSerialNumberUsbPathAndLabel)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ports"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The blank line is skipped, the spaces before LOOP2 are ignored, and a tab parts words as a
    // space does. The second port leaves out serial and label, which must then stay empty and not
    // carry over from the first.
    file.write("LOOP1=/dev/pts/3 serial=FT1 usb=1-1.4 label=fixture4\n\n  LOOP2=/dev/pts/4\tusb=1-1.5\n");
    // Closed before the catalogue reads the path, as written bytes may still sit in the buffer
    // until then.
    file.close();
    const ScopedVariable list(kPortsFileVariable, path.toLocal8Bit());
    const std::vector<SerialPort> ports = PortCatalogue(system).list();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Name, QStringLiteral("LOOP1"));
    EXPECT_EQ(ports[0].Path, QStringLiteral("/dev/pts/3"));
    EXPECT_EQ(ports[0].serialNumber, QStringLiteral("FT1"));
    EXPECT_EQ(ports[0].usbPath, QStringLiteral("1-1.4"));
    EXPECT_EQ(ports[0].label, QStringLiteral("fixture4"));
    EXPECT_EQ(ports[1].Name, QStringLiteral("LOOP2"));
    EXPECT_EQ(ports[1].usbPath, QStringLiteral("1-1.5"));
    EXPECT_TRUE(ports[1].serialNumber.isEmpty());
    EXPECT_TRUE(ports[1].label.isEmpty());
}

// A null variable or file leaves that environment variable unset, while an empty string sets it to
// nothing or writes an empty file. The cases EmptyVariable and BothSet rest on that difference.
struct ProblemCase {
    const char* name;
    const char* variable;   // TOVREL_PORTS
    const char* file;       // the list file's content; null: no TOVREL_PORTS_FILE
    const char* problem;    // what the catalogue says, "@" standing for the file's path
};

void PrintTo(const ProblemCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from the test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class ListProblems : public Catalogue, public ::testing::WithParamInterface<ProblemCase> {};

// A list that cannot be read is never "no ports": nothing is listed, and the entry is named.
TEST_P(ListProblems, NothingIsListedAndTheEntryIsNamed)
{
    const ProblemCase& c = GetParam();
    // A port the system does list: falling back to the system's list on a bad entry would show up
    // as a result that is not empty.
    system.add(QStringLiteral("ttyUSB0"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ports"));
    // Optional, so that a case can leave either variable unset. Once filled, they last to the end
    // of the test and restore the variables before the folder is removed.
    std::optional<ScopedVariable> variable;
    std::optional<ScopedVariable> file;
    if (c.variable)
        variable.emplace(kPortsVariable, QByteArray(c.variable));
    if (c.file) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.file);
        out.close();
        file.emplace(kPortsFileVariable, path.toLocal8Bit());
    }
    QString problem;
    EXPECT_TRUE(PortCatalogue(system).list(&problem).empty());
    EXPECT_EQ(problem, QString::fromUtf8(c.problem).replace(QLatin1Char('@'), path));
    // The free function must report the same problem in the same words without a catalogue to ask.
    EXPECT_EQ(portsVariableProblem(), problem);
}

// Entries and file lines are counted from 1, so the gap in "A=/dev/a,,B=/dev/b" is entry 2. One
// bad entry spoils the whole list: the good A=/dev/a beside it is not listed either. BothSet is
// refused although its file is empty, because being set is what counts. A second usb= on a line is
// reported like an unknown word.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, ListProblems,
    ::testing::Values(
        ProblemCase{"EmptyVariable", "", nullptr,
                    "TOVREL_PORTS is empty; it lists ports as NAME=PATH, separated by commas."},
        ProblemCase{"EmptyEntry", "A=/dev/a,,B=/dev/b", nullptr,
                    "TOVREL_PORTS: entry 2 is empty; it lists ports as NAME=PATH, separated by commas."},
        ProblemCase{"NoPath", "A=/dev/a,B=", nullptr,
                    "TOVREL_PORTS: 'B=' is not NAME=PATH; it lists ports as NAME=PATH, separated by commas."},
        ProblemCase{"NameTwice", "A=/dev/a,A=/dev/b", nullptr, "TOVREL_PORTS: 'A=/dev/b' names the port A a second time."},
        ProblemCase{"ControlCharacterShownPrintable", "A\x1b=/dev/a,A\x1b=/dev/b", nullptr,
                    "TOVREL_PORTS: 'A\\x1b=/dev/b' names the port A\\x1b a second time."},
        ProblemCase{"BothSet", "A=/dev/a", "", "TOVREL_PORTS and TOVREL_PORTS_FILE are both set; set one."},
        ProblemCase{"FileLineWithoutPort", nullptr, "A=/dev/a\n/dev/b serial=FT1\n",
                    "TOVREL_PORTS_FILE: line 2 '/dev/b serial=FT1' does not begin with NAME=PATH; each line is NAME=PATH "
                    "[serial=NUMBER] [usb=PATH] [label=NAME]."},
        ProblemCase{"FileWordTwice", nullptr, "A=/dev/a usb=1-1 usb=1-2\n",
                    "TOVREL_PORTS_FILE: line 1 'A=/dev/a usb=1-1 usb=1-2': 'usb=1-2' is not understood; each line "
                    "is NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME]."},
        ProblemCase{"FileUnknownWord", nullptr, "A=/dev/a speed=9600\n",
                    "TOVREL_PORTS_FILE: line 1 'A=/dev/a speed=9600': 'speed=9600' is not understood; each line is "
                    "NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME]."},
        ProblemCase{"FileNameTwice", nullptr, "A=/dev/a\nA=/dev/b\n",
                    "TOVREL_PORTS_FILE: line 2 'A=/dev/b' names the port A a second time."}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

// An empty file is a valid list of no ports, unlike an empty variable, which is a problem. The
// system's ttyUSB0 must not show through, as the list still stands in for the system's.
TEST_F(Catalogue, AnEmptyPortsFileIsAListWithoutPorts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ports"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    system.add(QStringLiteral("ttyUSB0"));
    const ScopedVariable list(kPortsFileVariable, path.toLocal8Bit());
    QString problem = QStringLiteral("unchanged?");
    EXPECT_TRUE(PortCatalogue(system).list(&problem).empty());
    EXPECT_TRUE(problem.isEmpty());
}

struct LoneCase {
    const char* name;
    std::vector<const char*> ports;
    const char* taken;   // null: none is taken
};

void PrintTo(const LoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class LonePort : public ::testing::TestWithParam<LoneCase> {};

// Path and name are both checked, so the port returned is the listed one as a whole.
TEST_P(LonePort, OnlyTheOnePortThatLooksLikeTheDeviceIsTaken)
{
    std::vector<SerialPort> ports;
    for (const char* name : GetParam().ports)
        ports.emplace_back(QString::fromLatin1(name), QStringLiteral("/dev/") + QString::fromLatin1(name));
    const std::optional<SerialPort> taken = lonePort(ports);
    if (!GetParam().taken) {
        // The name is read only when the expectation fails, and then there is a port to read it
        // from.
        EXPECT_FALSE(taken) << taken->Name.toStdString();
        return;
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Name, QString::fromLatin1(GetParam().taken));
    EXPECT_EQ(taken->Path, QStringLiteral("/dev/") + QString::fromLatin1(GetParam().taken));
}

// Built-in ttyS ports neither qualify nor stand in the way: ttyACM0 is taken from between two of
// them, but a lone ttyS0 is not. Two adapters of different kinds are still two, so none is taken.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, LonePort,
    ::testing::Values(LoneCase{"NoPorts", {}, nullptr}, LoneCase{"LoneUsbAdapter", {"ttyUSB0"}, "ttyUSB0"},
                      LoneCase{"LoneBuiltInPort", {"ttyS0"}, nullptr},
                      LoneCase{"AdapterBesideBuiltInPorts", {"ttyS0", "ttyACM0", "ttyS1"}, "ttyACM0"},
                      LoneCase{"TwoAdapters", {"ttyUSB0", "ttyACM0"}, nullptr},
                      LoneCase{"MacAdapterBesideBluetooth", {"Bluetooth-Incoming-Port", "usbserial-A1B2"},
                               "usbserial-A1B2"},
                      LoneCase{"WindowsPort", {"COM3"}, "COM3"},
                      // Letter case matters: "com" is no COM port.
                      LoneCase{"LowerCaseCom", {"com3"}, nullptr}),
    [](const ::testing::TestParamInfo<LoneCase>& info) { return std::string(info.param.name); });

class Watcher : public Catalogue {
protected:
    VirtualClock clock;
    // Counts calls of the watcher, not changes: when polling, it is called each period even if the
    // list stayed the same.
    int heard = 0;
    static constexpr int kPollMs = 500;
};

TEST_F(Watcher, WhereTheSystemCannotTell_TheListIsReadEveryPeriodUntilStopped)
{
    const PortCatalogue catalogue(system);
    PortWatcher watcher(catalogue, clock, kPollMs);
    watcher.start([this] { ++heard; });
    EXPECT_TRUE(watcher.running());
    EXPECT_FALSE(watcher.told());
    // One millisecond short of the period, so starting the watcher must not count as a first
    // reading.
    clock.advance(kPollMs - 1);
    EXPECT_EQ(heard, 0);
    clock.advance(1);
    EXPECT_EQ(heard, 1);
    // Two periods in one step still give two calls, one for each.
    clock.advance(2 * kPollMs);
    EXPECT_EQ(heard, 3);
    watcher.stop();
    EXPECT_FALSE(watcher.running());
    clock.advance(10 * kPollMs);
    EXPECT_EQ(heard, 3);
}

TEST_F(Watcher, WhereTheSystemTells_ItIsNotPolledAndHearsNothingOnceStopped)
{
    system.canTell = true;
    const PortCatalogue catalogue(system);
    PortWatcher watcher(catalogue, clock, kPollMs);
    watcher.start([this] { ++heard; });
    EXPECT_TRUE(watcher.told());
    // Twenty periods of silence: with the system telling, the clock plays no part unless asked
    // for.
    clock.advance(20 * kPollMs);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(system.tellChanged());
    EXPECT_EQ(heard, 1);
    watcher.stop();
    // Stopping must also end the watch on the system's side; after that, telling of a change
    // reaches nobody and returns false.
    EXPECT_EQ(system.stopWatchingCalls, 1);
    EXPECT_FALSE(system.tellChanged());
    EXPECT_EQ(heard, 1);
}

TEST_F(Watcher, ATestListIsPolledEvenWhereTheSystemTells)
{
    system.canTell = true;
    const ScopedVariable list(kPortsVariable, QByteArray("LOOP1=/dev/pts/7"));
    const PortCatalogue catalogue(system);
    PortWatcher watcher(catalogue, clock, kPollMs);
    watcher.start([this] { ++heard; });
    EXPECT_FALSE(watcher.told());
    // False because the watcher never signed up with the system: its ports come from the test
    // list, so the clock is its only source.
    EXPECT_FALSE(system.tellChanged());
    clock.advance(kPollMs);
    EXPECT_EQ(heard, 1);
}

TEST_F(Watcher, PollingAlways_ReadsOnTheClockBesideTheSystemTelling)
{
    system.canTell = true;
    const PortCatalogue catalogue(system);
    PortWatcher watcher(catalogue, clock, kPollMs);
    // With Poll::Always both sources call the same function: one call from the clock after a
    // period, then a second when the system tells of a change.
    watcher.start([this] { ++heard; }, PortWatcher::Poll::Always);
    EXPECT_TRUE(watcher.told());
    clock.advance(kPollMs);
    EXPECT_EQ(heard, 1);
    system.tellChanged();
    EXPECT_EQ(heard, 2);
}

TEST_F(Watcher, StartedAgainFromItsOwnCall_TellsOnlyTheNewCall)
{
    const PortCatalogue catalogue(system);
    PortWatcher watcher(catalogue, clock, kPollMs);
    int second = 0;
    // The call replaces itself while it is still running, so starting again is the last thing it
    // does.
    watcher.start([&] {
        ++heard;
        watcher.start([&] { ++second; });
    });
    // The first period calls the old function once. The new one must wait a full period of its
    // own, so it is not called in the same step.
    clock.advance(kPollMs);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(second, 0);
    // Had the first start stayed in force beside the second, the first count would now be two.
    clock.advance(kPollMs);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(second, 1);
}

} // namespace
} // namespace tovrel::testing
