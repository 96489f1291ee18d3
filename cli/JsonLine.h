#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <vector>

namespace tovrel::cli {

// One JSON object on one line, its fields in the order they are added (QJsonObject sorts them,
// and "event" must come first for readers that switch on it).
class JsonLine {
public:
    JsonLine() = default;
    // An object written already, as a worker's event (its "time" in it): what is added goes at
    // its end. `object` begins with '{' and ends with '}'.
    static JsonLine extending(const QByteArray& object)
    {
        JsonLine line;
        line.m_bytes = object.chopped(1);
        if (line.m_bytes == "{")
            line.m_bytes.clear();
        line.m_timed = true;
        return line;
    }
    JsonLine& add(const char* key, const QJsonValue& value)
    {
        // QJsonDocument escapes only whole documents: wrap the value in an array and unwrap it.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return addRaw(key, wrapped.mid(1, wrapped.size() - 2));
    }
    // Objects within, each keeping its own order.
    JsonLine& add(const char* key, const JsonLine& object) { return addRaw(key, object.object()); }
    JsonLine& add(const char* key, const std::vector<JsonLine>& objects)
    {
        QByteArray array("[");
        for (const JsonLine& object : objects)
            array += (array.size() > 1 ? "," : "") + object.object();
        return addRaw(key, array + ']');
    }
    QByteArray object() const { return (m_bytes.isEmpty() ? QByteArray("{") : m_bytes) + '}'; }
    // A line of its own; an event (its first field "event") says when it happened, so a reader
    // of a day's output, or of several runs' interleaved, can place it.
    QByteArray bytes() const
    {
        if (m_timed || !m_bytes.startsWith("{\"event\":"))
            return object() + '\n';
        return m_bytes + ",\"time\":\"" +
               QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() + "\"}\n";
    }

private:
    JsonLine& addRaw(const char* key, const QByteArray& json)
    {
        m_bytes += m_bytes.isEmpty() ? '{' : ',';
        m_bytes += '"';
        m_bytes += key;
        m_bytes += "\":";
        m_bytes += json;
        return *this;
    }

    QByteArray m_bytes;
    bool m_timed = false;   // says its time already
};

} // namespace tovrel::cli
