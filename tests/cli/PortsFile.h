#pragma once

// A port list that a test changes while the program runs (TOVREL_PORTS_FILE): a port plugged in
// or out. Each change replaces the file whole, so the program never reads half a list.
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace tovrel::cli_test {

class PortsFile {
public:
    explicit PortsFile(const QStringList& entries = {}) { set(entries); }

    // One NAME=PATH [serial=NUMBER] [usb=PATH] an entry.
    void set(const QStringList& entries)
    {
        const QString next = m_dir.filePath(QStringLiteral("ports.next"));
        e2e::writeFile(next, entries.isEmpty() ? QByteArray() : (entries.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // rename() replaces the old list in one step; QFile::rename would remove it first.
        std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path()).constData());
    }
    QString path() const { return m_dir.filePath(QStringLiteral("ports")); }
    QProcessEnvironment environment(const QProcessEnvironment& base = QProcessEnvironment()) const
    {
        QProcessEnvironment environment = base;
        environment.insert(QStringLiteral("TOVREL_PORTS_FILE"), path());
        return environment;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace tovrel::cli_test
