#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

namespace tovrel::cli {

// One JSON object on one line, its fields in the order they are added (QJsonObject sorts them,
// and "event" must come first for readers that switch on it).
class JsonLine {
public:
    JsonLine& add(const char* key, const QJsonValue& value)
    {
        m_bytes += m_bytes.isEmpty() ? '{' : ',';
        m_bytes += '"';
        m_bytes += key;
        m_bytes += "\":";
        // QJsonDocument escapes only whole documents: wrap the value in an array and unwrap it.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        m_bytes += wrapped.mid(1, wrapped.size() - 2);
        return *this;
    }
    QByteArray bytes() const { return (m_bytes.isEmpty() ? QByteArray("{") : m_bytes) + "}\n"; }

private:
    QByteArray m_bytes;
};

} // namespace tovrel::cli
