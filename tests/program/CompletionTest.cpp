// The bash completion as bash runs it: the script sourced, the function that `complete` names
// for the program called with COMP_WORDS and COMP_CWORD split as bash splits a line (at ':' and
// '=' too), COMP_LINE and COMP_POINT, and what it leaves in COMPREPLY read back. The program
// itself answers for the ports, from a list of the test's own.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using tovrel::test::runTool;
using tovrel::test::ToolRun;

// $1 is the line up to the cursor; one candidate a line on standard output.
const char* const kDriver = R"bash(
source "$COMPLETION" || exit 90
read -r -a registered <<< "$(complete -p tovrel-utility)"
[[ ${registered[1]} == -F ]] || exit 91
line=$1
COMP_WORDS=()
for token in $line; do
    while [[ $token =~ ^([^:=]*)([:=])(.*)$ ]]; do
        [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
        COMP_WORDS+=("${BASH_REMATCH[2]}")
        token=${BASH_REMATCH[3]}
    done
    [[ -n $token ]] && COMP_WORDS+=("$token")
done
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
"${registered[2]}" tovrel-utility "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)bash";

struct Completion {
    const char* name;
    QString line;
    QStringList offered;   // in any order
};

void PrintTo(const Completion& c, std::ostream* os) { *os << c.name; }

class BashCompletion : public ::testing::TestWithParam<Completion> {};

TEST_P(BashCompletion, OffersWhatTheWordCanBe)
{
    const Completion& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Update files in every case beside other files and a folder.
    for (const char* name : {"a.hex", "B.HEX", "c.Hex", "notes.txt", "hex"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    QFile ports(folder.filePath(QStringLiteral("ports.list")));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write("ttyUSB0=/dev/null serial=A1B2 usb=1-1.4\nttyACM3=/dev/null usb=2-3\n");
    ports.close();

    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    environment.insert(QStringLiteral("COMPLETION"), QStringLiteral(TOVREL_COMPLETION_PATH));
    environment.insert(QStringLiteral("TOVREL_PORTS_FILE"), ports.fileName());
    environment.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(TOVREL_UTILITY_PATH)).absolutePath() +
                                                   QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // The files are offered from where the shell stands.
    const QStringList arguments{QStringLiteral("-c"),
                                QStringLiteral("cd \"$0\" && ") + QString::fromLatin1(kDriver), folder.path(), c.line};
    const ToolRun run = runTool(QStringLiteral("bash"), arguments, environment);
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList offered = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    offered.sort();
    QStringList expected = c.offered;
    expected.sort();
    EXPECT_EQ(offered, expected) << "line: " << c.line.toStdString() << "\nstderr: " << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletion,
    ::testing::Values(
        Completion{"Commands", "tovrel-utility ", {"update", "ports", "check", "station"}},
        Completion{"CommandBegun", "tovrel-utility st", {"station"}},
        Completion{"ProgramOptions", "tovrel-utility -", {"--help", "--version"}},
        Completion{"UpdateOptions", "tovrel-utility update --",
                   {"--port", "--wait", "--timeout", "--log", "--json", "--quiet", "--report", "--help"}},
        Completion{"PortsOptions", "tovrel-utility ports --", {"--port", "--json", "--help"}},
        Completion{"CheckOptions", "tovrel-utility check a.hex -", {"--json", "--help"}},
        Completion{"StationOptions", "tovrel-utility station --", {"--timeout", "--log", "--json", "--help"}},
        // The names `ports` lists, with the serial: and usb: names of the ports that have them.
        Completion{"PortNames", "tovrel-utility update a.hex --port ",
                   {"ttyUSB0", "serial:A1B2", "usb:1-1.4", "ttyACM3", "usb:2-3"}},
        Completion{"PortNameBegun", "tovrel-utility ports --port tty", {"ttyUSB0", "ttyACM3"}},
        Completion{"UsbNameBegun", "tovrel-utility update a.hex --port us", {"usb:1-1.4", "usb:2-3"}},
        // Bash replaces only what follows the ':': the rest of the name is offered.
        Completion{"AfterTheColon", "tovrel-utility update a.hex --port serial:", {"A1B2"}},
        Completion{"AfterTheColonBegun", "tovrel-utility update a.hex --port usb:2", {"2-3"}},
        Completion{"UpdateFilesInAnyCase", "tovrel-utility update ", {"a.hex", "B.HEX", "c.Hex", "sub"}},
        Completion{"CheckFilesBegun", "tovrel-utility check a.hex ", {"a.hex", "B.HEX", "c.Hex", "sub"}},
        Completion{"StationFile", "tovrel-utility station ", {"a.hex", "B.HEX", "c.Hex", "sub"}},
        Completion{"StationLogIsAFolder", "tovrel-utility station a.hex --log ", {"sub"}},
        Completion{"UpdateLogIsAnyFile", "tovrel-utility update a.hex --log n", {"notes.txt"}},
        Completion{"TimeoutIsANumber", "tovrel-utility update a.hex --timeout ", {}},
        Completion{"PortsTakesNoFile", "tovrel-utility ports ", {}}),
    [](const ::testing::TestParamInfo<Completion>& info) { return std::string(info.param.name); });

// The hidden list the completion reads opens no port: a port that is not there is still named.
TEST(BashCompletion, PortNamesComeWithoutOpeningAPort)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    environment.insert(QStringLiteral("TOVREL_PORTS"), QStringLiteral("ttyUSB9=") + folder.filePath("gone"));
    const ToolRun run = runTool(QStringLiteral(TOVREL_UTILITY_PATH),
                                {QStringLiteral("ports"), QStringLiteral("--names-only")}, environment);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "ttyUSB9\n");
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const ToolRun elsewhere = runTool(QStringLiteral(TOVREL_UTILITY_PATH),
                                      {QStringLiteral("check"), QStringLiteral("a.hex"), QStringLiteral("--names-only")},
                                      environment);
    EXPECT_EQ(elsewhere.exitCode, 2) << elsewhere.err.toStdString();
}

} // namespace
