#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace tovrel::cli {

// The update file's bytes as they were checked, for the workers of several ports to read, so a
// file changed on disk meanwhile never reaches one device and not another. On Linux a sealed
// memory file that each worker inherits: nobody can change it, and nothing stays behind when the
// run is killed. Elsewhere a private temporary file, removed with the run.
class WorkerCopy {
public:
    WorkerCopy();
    ~WorkerCopy();
    WorkerCopy(const WorkerCopy&) = delete;
    WorkerCopy& operator=(const WorkerCopy&) = delete;

    // False, with `error` saying why, when it cannot be made.
    bool make(const QByteArray& bytes, QString* error);
    // The path a worker reads it by.
    QString path() const { return m_path; }

private:
    int m_fd = -1;
    std::unique_ptr<QTemporaryFile> m_file;
    QString m_path;
};

} // namespace tovrel::cli
