// The README and docs/ as a reader meets them: every relative link leads to a file (and a heading)
// that is there, every line fits a 100-column editor, and the tables a script author relies on
// (exit codes, JSON events) say what the program does; the help pages, the manual page and
// docs/command-line.md name the same commands, options and variables.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

using tovrel::test::runTool;
using tovrel::test::ToolRun;

const QString kSource = QStringLiteral(TOVREL_SOURCE_DIR);
constexpr int kMostColumns = 100;

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// README.md and every docs/*.md, relative to the source folder.
std::vector<std::string> documents()
{
    std::vector<std::string> names{"README.md"};
    const QStringList docs = QDir(kSource + QStringLiteral("/docs")).entryList({QStringLiteral("*.md")}, QDir::Files,
                                                                             QDir::Name);
    for (const QString& doc : docs)
        names.push_back("docs/" + doc.toStdString());
    return names;
}

struct Line {
    int number;
    QString text;    // as written
    QString prose;   // its code spans blanked
};

// The lines that are prose: fenced code blocks left out, inline code spans blanked, since a
// bracket in an example is no link.
std::vector<Line> proseLines(const QString& text)
{
    std::vector<Line> lines;
    bool fenced = false;
    const QRegularExpression fence(QStringLiteral("^\\s*(```|~~~)"));
    const QRegularExpression span(QStringLiteral("`[^`]*`"));
    const QStringList all = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (fence.match(all[i]).hasMatch()) {
            fenced = !fenced;
            continue;
        }
        if (!fenced)
            lines.push_back({static_cast<int>(i + 1), all[i], QString(all[i]).replace(span, QStringLiteral("``"))});
    }
    return lines;
}

// A heading's anchor as GitHub makes it: lower case, punctuation dropped, spaces as hyphens, a
// repeated heading numbered from 1.
QSet<QString> anchorsOf(const QString& path)
{
    QSet<QString> anchors;
    std::map<QString, int> seen;
    const QRegularExpression heading(QStringLiteral("^#{1,6}\\s+(.*?)\\s*#*\\s*$"));
    const QRegularExpression dropped(QStringLiteral("[^\\p{L}\\p{N} _-]"));
    for (const Line& line : proseLines(readText(path))) {
        const QRegularExpressionMatch match = heading.match(line.text);
        if (!match.hasMatch())
            continue;
        QString slug = match.captured(1);
        slug = slug.toLower().remove(dropped).replace(QLatin1Char(' '), QLatin1Char('-'));
        const int count = seen[slug]++;
        anchors.insert(count == 0 ? slug : slug + QLatin1Char('-') + QString::number(count));
    }
    return anchors;
}

struct Link {
    int line;
    QString target;
};

std::vector<Link> linksIn(const QString& text)
{
    std::vector<Link> links;
    const QRegularExpression inline_(QStringLiteral("\\]\\(\\s*<?([^)\\s>]+)>?(?:\\s+\"[^\"]*\")?\\s*\\)"));
    const QRegularExpression reference(QStringLiteral("^\\s{0,3}\\[[^\\]]+\\]:\\s*<?(\\S+?)>?(?:\\s+\"[^\"]*\")?\\s*$"));
    for (const Line& line : proseLines(text)) {
        for (auto it = inline_.globalMatch(line.prose); it.hasNext();)
            links.push_back({line.number, it.next().captured(1)});
        const QRegularExpressionMatch definition = reference.match(line.prose);
        if (definition.hasMatch())
            links.push_back({line.number, definition.captured(1)});
    }
    return links;
}

class Document : public ::testing::TestWithParam<std::string> {
protected:
    QString path() const { return kSource + QLatin1Char('/') + QString::fromStdString(GetParam()); }
};

TEST_P(Document, EveryRelativeLinkLeadsToAFileAndHeadingThatAreThere)
{
    const QString text = readText(path());
    ASSERT_FALSE(text.isEmpty()) << GetParam();
    const QDir folder = QFileInfo(path()).dir();
    const QString root = QDir(kSource).canonicalPath();
    const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    for (const Link& link : linksIn(text)) {
        if (scheme.match(link.target).hasMatch())
            continue;  // a web address: outside what a checkout holds
        const std::string where = GetParam() + ":" + std::to_string(link.line) + ": " + link.target.toStdString();
        const qsizetype hash = link.target.indexOf(QLatin1Char('#'));
        const QString file = hash < 0 ? link.target : link.target.left(hash);
        const QString anchor = hash < 0 ? QString() : link.target.mid(hash + 1);
        const QString target = file.isEmpty() ? path() : QDir::cleanPath(folder.filePath(file));
        const QFileInfo info(target);
        ASSERT_TRUE(info.exists()) << where;
        // A link that climbs out of the checkout works on no one else's machine.
        EXPECT_TRUE(info.canonicalFilePath().startsWith(root + QLatin1Char('/'))) << where;
        if (!anchor.isEmpty()) {
            ASSERT_TRUE(target.endsWith(QLatin1String(".md"))) << where;
            EXPECT_TRUE(anchorsOf(target).contains(anchor)) << where;
        }
    }
}

TEST_P(Document, EveryLineFitsInAHundredColumns)
{
    const QString text = readText(path());
    ASSERT_FALSE(text.isEmpty()) << GetParam();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Columns are characters as an editor shows them, not UTF-8 bytes ("µ", "–").
        const qsizetype columns = lines[i].toUcs4().size();
        EXPECT_FALSE(lines[i].contains(QLatin1Char('\t'))) << GetParam() << ":" << i + 1 << ": a tab";
        EXPECT_LE(columns, kMostColumns) << GetParam() << ":" << i + 1 << ": " << lines[i].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(ReadmeAndDocs, Document, ::testing::ValuesIn(documents()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A document that nothing links to is one no reader finds.
TEST(Documents, TheReadmeLinksEveryDocument)
{
    QSet<QString> linked;
    for (const Link& link : linksIn(readText(kSource + QStringLiteral("/README.md"))))
        linked.insert(link.target.section(QLatin1Char('#'), 0, 0));
    for (const std::string& name : documents()) {
        if (name != "README.md") {
            EXPECT_TRUE(linked.contains(QString::fromStdString(name))) << name;
        }
    }
}

// The README's picture of the command line is one that ./scripts/terminal-shots took with the rest:
// a hand edit to one copy, or a capture that never ran, shows as a difference.
TEST(Documents, TheReadmesTerminalPictureIsOneOfThoseInTerminalMd)
{
    const QString readme = readText(kSource + QStringLiteral("/README.md"));
    const QString begin = QStringLiteral("<!-- terminal-shots: begin -->\n");
    const qsizetype from = readme.indexOf(begin);
    const qsizetype to = readme.indexOf(QStringLiteral("<!-- terminal-shots: end -->"));
    ASSERT_TRUE(from >= 0 && to > from) << "the README has no terminal-shots markers";
    const QString picture = readme.mid(from + begin.size(), to - from - begin.size());
    ASSERT_TRUE(picture.startsWith(QLatin1String("```text\n$ tovrel-utility ")) && picture.endsWith(QLatin1String("```\n")))
        << picture.toStdString();
    EXPECT_TRUE(readText(kSource + QStringLiteral("/docs/terminal.md")).contains(picture)) << picture.toStdString();
}

// The rows of the Markdown table that follows `heading` in `text`, each split into its cells.
std::vector<QStringList> tableAfter(const QString& text, const QString& heading)
{
    std::vector<QStringList> rows;
    const qsizetype at = text.indexOf(QLatin1Char('\n') + heading + QLatin1Char('\n'));
    if (at < 0)
        return rows;
    bool inTable = false;
    for (const QString& line : text.mid(at + heading.size() + 2).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## ")))
            break;
        if (!line.startsWith(QLatin1Char('|'))) {
            if (inTable)
                break;
            continue;
        }
        inTable = true;
        QStringList cells = line.split(QLatin1Char('|'));
        cells = cells.mid(1, cells.size() - 2);
        for (QString& cell : cells)
            cell = cell.trimmed();
        if (!cells.isEmpty() && !cells.first().startsWith(QLatin1String("---")))
            rows.push_back(cells);
    }
    if (!rows.empty())
        rows.erase(rows.begin());  // the header
    return rows;
}

// Scripts switch on the exit code: the document's table gives every code --help gives, with the
// same meaning, and no other.
TEST(Documents, TheCommandLineExitCodesAreTheHelpsCodes)
{
    const ToolRun help = runTool(QStringLiteral(TOVREL_UTILITY_PATH), {QStringLiteral("--help")},
                                 tovrel::test::withoutDisplay());
    ASSERT_EQ(help.exitCode, 0) << help.err.toStdString();
    const QString helpText = QString::fromUtf8(help.out);
    const QString helpTable = helpText.mid(helpText.indexOf(QStringLiteral("Exit codes:\n")));
    std::map<QString, QString> fromHelp;
    // A meaning too long for 80 columns goes on in lines indented past the code.
    const QRegularExpression row(QStringLiteral("^  (\\d+) +(.*)((?:\n {5,}\\S.*)*)$"),
                                 QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(helpTable); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString meaning = match.captured(2);
        for (const QString& more : match.captured(3).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            meaning += QLatin1Char(' ') + more.trimmed();
        fromHelp[match.captured(1)] = meaning;
    }
    // "129  stopped by SIGHUP, 130 by SIGINT, 143 by SIGTERM": the signal codes share a row.
    const QRegularExpression signalCode(QStringLiteral("\\b(\\d{3}) by SIG"));
    QStringList signalCodes{QStringLiteral("129")};
    for (auto it = signalCode.globalMatch(fromHelp[QStringLiteral("129")]); it.hasNext();)
        signalCodes << it.next().captured(1);
    ASSERT_EQ(signalCodes, (QStringList{"129", "130", "143"})) << helpTable.toStdString();
    ASSERT_EQ(fromHelp.size(), 12u) << helpTable.toStdString();

    const QString doc = readText(kSource + QStringLiteral("/docs/command-line.md"));
    const std::vector<QStringList> rows = tableAfter(doc, QStringLiteral("## Exit codes"));
    ASSERT_FALSE(rows.empty()) << "no table under '## Exit codes'";
    std::map<QString, QString> fromDoc;
    for (const QStringList& cells : rows) {
        ASSERT_EQ(cells.size(), 2) << cells.join(QLatin1Char('|')).toStdString();
        for (const QString& code : cells[0].split(QStringLiteral(", ")))
            fromDoc[code] = QString(cells[1]).remove(QLatin1Char('`'));
    }
    for (const auto& [code, meaning] : fromHelp) {
        ASSERT_TRUE(fromDoc.count(code)) << "code " << code.toStdString() << " is not in docs/command-line.md";
        if (code != QLatin1String("129")) {
            EXPECT_EQ(fromDoc[code], meaning) << "code " << code.toStdString();
        }
    }
    for (const QString& code : signalCodes)
        EXPECT_TRUE(fromDoc.count(code)) << code.toStdString();
    EXPECT_EQ(fromDoc.size(), fromHelp.size() + 2) << "the document lists a code --help does not";
}

// Every event the command line writes is in the events table, and the table names none it does
// not write: a reader's `select(.event == ...)` is built from it.
TEST(Documents, TheJsonEventsTableNamesEveryEventTheCommandLineWrites)
{
    QSet<QString> written;
    const QRegularExpression event(QStringLiteral("\\.add\\(\"event\", \"([a-z-]+)\"\\)"));
    const QDir cli(kSource + QStringLiteral("/cli"));
    for (const QString& name : cli.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files)) {
        const QString source = readText(cli.filePath(name));
        for (auto it = event.globalMatch(source); it.hasNext();)
            written.insert(it.next().captured(1));
    }
    // The scan itself must see the events every update writes, or it proves nothing.
    ASSERT_TRUE(written.contains(QStringLiteral("started")) && written.contains(QStringLiteral("summary")))
        << QStringList(written.values()).join(QLatin1Char(' ')).toStdString();

    const QString doc = readText(kSource + QStringLiteral("/docs/command-line.md"));
    const std::vector<QStringList> rows = tableAfter(doc, QStringLiteral("## JSON events"));
    ASSERT_FALSE(rows.empty()) << "no table under '## JSON events'";
    QSet<QString> documented;
    const QRegularExpression name(QStringLiteral("`([a-z-]+)`"));
    for (const QStringList& cells : rows) {
        for (auto it = name.globalMatch(cells.value(0)); it.hasNext();)
            documented.insert(it.next().captured(1));
    }
    for (const QString& e : written)
        EXPECT_TRUE(documented.contains(e)) << e.toStdString() << " is written but not documented";
    for (const QString& e : documented)
        EXPECT_TRUE(written.contains(e)) << e.toStdString() << " is documented but never written";
}

// The fields each event is written with, as the command line's sources add them: from the event's
// name to the end of the function that writes it (a field added to it later, `left_out`, too), or
// to the next event that function writes, whose fields are that one's. A helper of the same file
// that adds fields to a line it is given (`addPlace(JsonLine& ...)`) adds them to each event whose
// writer calls it.
std::map<QString, QSet<QString>> fieldsWritten()
{
    std::map<QString, QSet<QString>> fields;
    const QRegularExpression event(QStringLiteral("\\.add\\(\"event\", \"([a-z-]+)\"\\)"));
    const QRegularExpression field(QStringLiteral("\\badd\\(\"([a-z0-9_]+)\""));
    const QRegularExpression helper(QStringLiteral("::([A-Za-z]+)\\(JsonLine& "));
    const QDir cli(kSource + QStringLiteral("/cli"));
    for (const QString& name : cli.entryList({QStringLiteral("*.cpp")}, QDir::Files)) {
        const QString source = readText(cli.filePath(name));
        std::map<QString, QSet<QString>> helpers;
        for (auto it = helper.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype end = source.indexOf(QStringLiteral("\n}"), match.capturedEnd());
            const QString body = source.mid(match.capturedEnd(), end < 0 ? -1 : end - match.capturedEnd());
            for (auto f = field.globalMatch(body); f.hasNext();)
                helpers[match.captured(1)].insert(f.next().captured(1));
        }
        for (auto it = event.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            qsizetype end = source.indexOf(QStringLiteral("\n}"), match.capturedEnd());
            const qsizetype next = source.indexOf(QStringLiteral(".add(\"event\""), match.capturedEnd());
            if (next >= 0 && (end < 0 || next < end))
                end = next;
            const QString body = source.mid(match.capturedEnd(), end < 0 ? -1 : end - match.capturedEnd());
            QSet<QString>& of = fields[match.captured(1)];
            for (auto f = field.globalMatch(body); f.hasNext();)
                of.insert(f.next().captured(1));
            for (const auto& [called, added] : helpers) {
                if (body.contains(called + QLatin1Char('(')))
                    of.unite(added);
            }
        }
    }
    return fields;
}

// Each event's rows in the table: the fields named in the field column under it. A row naming
// several events (the station's `done`, `failed`) adds its fields to each.
std::map<QString, QSet<QString>> fieldsDocumented(const std::vector<QStringList>& rows,
                                                  std::vector<std::pair<QStringList, QSet<QString>>>& shared)
{
    std::map<QString, QSet<QString>> fields;
    const QRegularExpression name(QStringLiteral("`([a-z0-9_-]+)`"));
    QStringList current;
    for (const QStringList& cells : rows) {
        QStringList events;
        for (auto it = name.globalMatch(cells.value(0)); it.hasNext();)
            events << it.next().captured(1);
        if (!events.isEmpty())
            current = events;
        QSet<QString> named;
        for (auto it = name.globalMatch(cells.value(1)); it.hasNext();)
            named.insert(it.next().captured(1));
        for (const QString& e : current)
            fields[e].unite(named);
        if (current.size() > 1 && !named.isEmpty())
            shared.push_back({current, named});
    }
    return fields;
}

// A reader picks fields by name: each event's documented fields are the ones it is written with.
TEST(Documents, TheJsonEventsTableGivesEachEventTheFieldsItIsWrittenWith)
{
    const std::map<QString, QSet<QString>> written = fieldsWritten();
    ASSERT_TRUE(written.count(QStringLiteral("started")) &&
                written.at(QStringLiteral("started")).contains(QStringLiteral("sha256")));

    const QString doc = readText(kSource + QStringLiteral("/docs/command-line.md"));
    std::vector<std::pair<QStringList, QSet<QString>>> shared;
    const std::map<QString, QSet<QString>> documented =
        fieldsDocumented(tableAfter(doc, QStringLiteral("## JSON events")), shared);
    for (const auto& [e, fields] : written) {
        const QSet<QString> described = documented.count(e) ? documented.at(e) : QSet<QString>();
        for (const QString& f : fields)
            EXPECT_TRUE(described.contains(f)) << e.toStdString() << " is written with " << f.toStdString()
                                               << ", which the table does not give it";
    }
    for (const auto& [e, fields] : documented) {
        const QSet<QString> given = written.count(e) ? written.at(e) : QSet<QString>();
        for (const QString& f : fields) {
            // A field of a row shared by several events need only be written with one of them.
            const bool sharedField = std::any_of(shared.begin(), shared.end(), [&](const auto& row) {
                return row.first.contains(e) && row.second.contains(f) &&
                       std::any_of(row.first.begin(), row.first.end(), [&](const QString& other) {
                           return written.count(other) && written.at(other).contains(f);
                       });
            });
            EXPECT_TRUE(given.contains(f) || sharedField)
                << "the table gives " << e.toStdString() << " the field " << f.toStdString() << ", never written";
        }
    }
}

// ---- The help pages, the manual page and docs/command-line.md, read from the program ----------

struct Option {
    QString shortName;   // "-q", or empty
    QString longName;    // "--quiet"
    bool operator<(const Option& other) const { return longName < other.longName; }
    bool operator==(const Option& other) const
    {
        return shortName == other.shortName && longName == other.longName;
    }
    std::string spelling() const
    {
        return (shortName.isEmpty() ? longName : shortName + QStringLiteral(", ") + longName).toStdString();
    }
};

// A page of the program's help: `--help`, or `COMMAND --help`.
struct HelpText {
    QString command;   // empty for the overview
    QString text;
};

HelpText helpOf(const QString& command)
{
    const QStringList arguments =
        command.isEmpty() ? QStringList{QStringLiteral("--help")} : QStringList{command, QStringLiteral("--help")};
    const ToolRun run = runTool(QStringLiteral(TOVREL_UTILITY_PATH), arguments, tovrel::test::withoutDisplay());
    EXPECT_TRUE(run.finished && run.exitCode == 0 && run.err.isEmpty())
        << tovrel::test::describe(QStringLiteral(TOVREL_UTILITY_PATH), arguments, run);
    return {command, QString::fromUtf8(run.out)};
}

// The lines of `text` under the line `heading`, up to the first empty line.
QStringList block(const QString& text, const QString& heading)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(heading);
    QStringList under;
    for (qsizetype i = at < 0 ? lines.size() : at + 1; i < lines.size() && !lines[i].isEmpty(); ++i)
        under << lines[i];
    return under;
}

// The names at the head of each entry of a block ("  update   Updates ...": update).
QStringList entryNames(const QStringList& lines, const QString& pattern)
{
    QStringList names;
    const QRegularExpression entry(pattern);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch())
            names << match.captured(1);
    }
    return names;
}

// The options a help page describes: its "Options:" entries.
std::vector<Option> optionsDescribed(const QString& page)
{
    std::vector<Option> options;
    const QRegularExpression entry(QStringLiteral("^  (?:(-[a-z]), )?(--[a-z][a-z-]*)\\b"));
    for (const QString& line : block(page, QStringLiteral("Options:"))) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch())
            options.push_back({match.captured(1), match.captured(2)});
    }
    return options;
}

// The synopsis lines of a help page ("Usage: " and the lines that go on indented beneath it),
// each a whole command from its "tovrel-utility", white space made single.
QStringList synopsisOf(const QString& page)
{
    const QStringList lines = page.split(QLatin1Char('\n'));
    QString usage = lines.value(0);
    if (!usage.startsWith(QLatin1String("Usage: ")))
        return {};
    for (qsizetype i = 1; i < lines.size() && lines[i].startsWith(QLatin1Char(' ')); ++i)
        usage += QLatin1Char('\n') + lines[i];
    QStringList commands;
    for (const QString& part : usage.mid(7).simplified().split(QStringLiteral("tovrel-utility"), Qt::SkipEmptyParts))
        commands << (QStringLiteral("tovrel-utility ") + part.trimmed()).trimmed();
    return commands;
}

// The options a synopsis names, in order, as spelt there.
QStringList optionsNamed(const QString& synopsis)
{
    QStringList named;
    const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-z][a-z-]*)"));
    for (auto it = option.globalMatch(synopsis); it.hasNext();)
        named << it.next().captured(1);
    return named;
}

// The manual page as groff renders it, wide enough that no synopsis or tag is broken.
QString renderedManual()
{
    const ToolRun page = runTool(QStringLiteral("groff"),
                                 {QStringLiteral("-man"), QStringLiteral("-Tascii"), QStringLiteral("-P-cbou"),
                                  QStringLiteral("-rLL=298n"), kSource + QStringLiteral("/dist/tovrel-utility.1")});
    EXPECT_EQ(page.exitCode, 0) << page.err.toStdString();
    return QString::fromLocal8Bit(page.out);
}

// The lines of one section of the rendered page, up to the next section's heading.
QStringList manualSection(const QString& manual, const QString& name)
{
    QStringList lines;
    bool in = false;
    for (const QString& line : manual.split(QLatin1Char('\n'))) {
        const bool heading = !line.isEmpty() && line.at(0).isUpper();
        if (heading)
            in = line == name;
        else if (in)
            lines << line;
    }
    return lines;
}

// Every page of the help the program gives, read from the program: the overview, then the page
// of each command the overview lists.
class HelpAndManual : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pages = new std::vector<HelpText>{helpOf(QString())};
        for (const QString& command :
             entryNames(block(pages->front().text, QStringLiteral("Commands (no window, no display needed):")),
                        QStringLiteral("^  ([a-z]+)  ")))
            pages->push_back(helpOf(command));
        manual = new QString(renderedManual());
        commandLineDoc = new QString(readText(kSource + QStringLiteral("/docs/command-line.md")));
    }
    static void TearDownTestSuite()
    {
        delete pages;
        delete manual;
        delete commandLineDoc;
    }

    // The manual's synopsis lines, each a whole command.
    static QStringList manualSynopsis()
    {
        QStringList commands;
        for (const QString& line : manualSection(*manual, QStringLiteral("SYNOPSIS"))) {
            if (!line.trimmed().isEmpty())
                commands << line.simplified();
        }
        return commands;
    }

    // The options the manual's OPTIONS section gives a paragraph each.
    static std::vector<Option> manualOptions()
    {
        return optionsAtHead(manualSection(*manual, QStringLiteral("OPTIONS")));
    }

    static std::vector<Option> optionsAtHead(const QStringList& lines)
    {
        std::vector<Option> options;
        const QRegularExpression tag(QStringLiteral("^ {7}(?:(-[a-z]), )?(--[a-z][a-z-]*)\\b"));
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = tag.match(line);
            if (match.hasMatch())
                options.push_back({match.captured(1), match.captured(2)});
        }
        return options;
    }

    static std::vector<HelpText>* pages;
    static QString* manual;
    static QString* commandLineDoc;
};

std::vector<HelpText>* HelpAndManual::pages = nullptr;
QString* HelpAndManual::manual = nullptr;
QString* HelpAndManual::commandLineDoc = nullptr;

// The scan must find what every run of the program has, or the checks below prove nothing.
TEST_F(HelpAndManual, TheHelpListsItsCommandsAndEachHasAPage)
{
    QStringList commands;
    for (const HelpText& page : *pages) {
        if (!page.command.isEmpty())
            commands << page.command;
    }
    EXPECT_EQ(commands, (QStringList{"update", "ports", "check", "station"}));
    for (const HelpText& page : *pages) {
        EXPECT_FALSE(optionsDescribed(page.text).empty()) << page.command.toStdString();
        if (!page.command.isEmpty()) {
            ASSERT_EQ(synopsisOf(page.text).size(), 1) << page.text.toStdString();
            EXPECT_TRUE(synopsisOf(page.text).front().startsWith(QStringLiteral("tovrel-utility ") + page.command))
                << page.text.toStdString();
        }
    }
    // The manual's commands are the help's.
    QStringList inManual =
        entryNames(manualSection(*manual, QStringLiteral("COMMANDS")), QStringLiteral("^ {7}([a-z]+)\\b"));
    inManual.sort();
    commands.sort();
    EXPECT_EQ(inManual, commands);
}

// A terminal of 80 columns shows every page whole: a wrapped line breaks mid-word.
TEST_F(HelpAndManual, EveryHelpPageFitsEightyColumns)
{
    for (const HelpText& page : *pages) {
        for (const QString& line : page.text.split(QLatin1Char('\n')))
            EXPECT_LE(line.toUcs4().size(), 80) << page.command.toStdString() << ": " << line.toStdString();
    }
}

// Each command's usage line names every option its page describes (help aside), and no other.
TEST_F(HelpAndManual, EachPagesUsageNamesTheOptionsItDescribes)
{
    for (const HelpText& page : *pages) {
        const QStringList synopsis = synopsisOf(page.text);
        ASSERT_FALSE(synopsis.isEmpty()) << page.text.toStdString();
        const QStringList named = optionsNamed(synopsis.front());
        std::vector<Option> described = optionsDescribed(page.text);
        for (const Option& option : described) {
            const bool inUsage = named.contains(option.longName) || named.contains(option.shortName);
            // A command's page tells its own --help apart; the overview's usage is --help itself.
            if (page.command.isEmpty() || option.longName != QLatin1String("--help")) {
                EXPECT_TRUE(inUsage) << page.command.toStdString() << ": " << option.spelling();
            }
        }
        for (const QString& name : named) {
            EXPECT_TRUE(std::any_of(described.begin(), described.end(),
                                    [&](const Option& o) { return o.longName == name || o.shortName == name; }))
                << page.command.toStdString() << ": the usage names " << name.toStdString() << ", never described";
        }
    }
}

// The overview's usage has a line per command; each begins as that command's own page does.
TEST_F(HelpAndManual, TheOverviewsUsageLinesBeginAsEachCommandsPage)
{
    const QStringList overview = synopsisOf(pages->front().text);
    ASSERT_EQ(overview.size(), static_cast<qsizetype>(pages->size())) << pages->front().text.toStdString();
    for (size_t i = 1; i < pages->size(); ++i) {
        QString line = overview[static_cast<qsizetype>(i)];
        const bool shortened = line.endsWith(QLatin1String(" [OPTIONS]"));
        if (shortened)
            line.chop(10);
        const QString own = synopsisOf((*pages)[i].text).value(0);
        if (shortened)
            EXPECT_TRUE(own.startsWith(line + QLatin1Char(' '))) << line.toStdString() << "\n" << own.toStdString();
        else
            EXPECT_EQ(line, own);
    }
}

// The manual's synopsis gives each command the options of its help page's usage, in the same
// order, and has no command the help lacks.
TEST_F(HelpAndManual, TheManualsSynopsisIsTheHelpsUsage)
{
    const QStringList manualLines = manualSynopsis();
    for (const HelpText& page : *pages) {
        const QString usage = synopsisOf(page.text).value(0);
        // The overview's own line: "tovrel-utility [--help | --version]".
        const QString head = page.command.isEmpty() ? QStringLiteral("tovrel-utility -")
                                                    : QStringLiteral("tovrel-utility ") + page.command + u' ';
        const auto found = std::find_if(manualLines.begin(), manualLines.end(), [&](const QString& line) {
            return QString(line).remove(QLatin1Char('[')).startsWith(head);
        });
        ASSERT_NE(found, manualLines.end()) << "the manual's synopsis has no " << head.toStdString() << "line";
        EXPECT_EQ(optionsNamed(*found), optionsNamed(usage)) << found->toStdString() << "\n" << usage.toStdString();
    }
    // The window's line, the commands' and the help's: nothing more.
    EXPECT_EQ(manualLines.size(), static_cast<qsizetype>(pages->size()) + 1) << manualLines.join(u'\n').toStdString();
}

// Every option of every command has its paragraph in the manual page, spelt as the help spells
// it, and the manual describes no option the program lacks.
TEST_F(HelpAndManual, TheManualDescribesEveryOptionOfEveryCommand)
{
    const std::vector<Option> inManual = manualOptions();
    ASSERT_FALSE(inManual.empty()) << "no option under OPTIONS";
    std::vector<Option> inHelp;
    for (const HelpText& page : *pages) {
        for (const Option& option : optionsDescribed(page.text)) {
            EXPECT_TRUE(std::find(inManual.begin(), inManual.end(), option) != inManual.end())
                << (page.command.isEmpty() ? "--help" : page.command.toStdString()) << ": " << option.spelling()
                << " has no paragraph in the manual page";
            inHelp.push_back(option);
        }
    }
    for (const Option& option : inManual) {
        EXPECT_TRUE(std::find(inHelp.begin(), inHelp.end(), option) != inHelp.end())
            << option.spelling() << " is in the manual page but on no help page";
    }
}

// A reader of docs/command-line.md meets every option by its name; every variable of the
// environment is under the manual's ENVIRONMENT and in the README or a document.
TEST_F(HelpAndManual, TheCommandLineDocumentAndTheManualNameEveryOptionAndVariable)
{
    for (const HelpText& page : *pages) {
        for (const Option& option : optionsDescribed(page.text)) {
            const QRegularExpression named(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(option.longName) +
                                           QStringLiteral("(?![\\w-])"));
            EXPECT_TRUE(named.match(*commandLineDoc).hasMatch())
                << option.longName.toStdString() << " is not in docs/command-line.md";
        }
    }
    const QStringList variables = entryNames(block(pages->front().text, QStringLiteral("Environment:")),
                                             QStringLiteral("^  (TOVREL_[A-Z_]+)="));
    ASSERT_FALSE(variables.isEmpty()) << pages->front().text.toStdString();
    const QStringList inManual =
        entryNames(manualSection(*manual, QStringLiteral("ENVIRONMENT")), QStringLiteral("^ {7}(TOVREL_[A-Z_]+)\\b"));
    const std::vector<std::string> readable = documents();
    for (const QString& variable : variables) {
        EXPECT_TRUE(inManual.contains(variable)) << variable.toStdString() << " is not under ENVIRONMENT";
        EXPECT_TRUE(std::any_of(readable.begin(), readable.end(), [&](const std::string& name) {
            return readText(kSource + QLatin1Char('/') + QString::fromStdString(name)).contains(variable);
        })) << variable.toStdString() << " is in no document";
    }
    for (const QString& variable : inManual)
        EXPECT_TRUE(variables.contains(variable)) << variable.toStdString() << " is in the manual but not in --help";
}

} // namespace
