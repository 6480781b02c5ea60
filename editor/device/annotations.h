#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

// The comments of a preset, keyed by a 16-bit position key, and their byte
// format: count, then per comment the UTF-8 text, 0xFF, key high, key low.
class Annotations
{
public:
    static constexpr int MAX_COUNT = 255; // what the count byte can hold

    void set(quint16 key, const QString& text) { m_comments.insert(key, text); }
    void remove(quint16 key) { m_comments.remove(key); }
    void clear() { m_comments.clear(); }
    bool contains(quint16 key) const { return m_comments.contains(key); }
    QString text(quint16 key) const { return m_comments.value(key); }
    int size() const { return m_comments.size(); }
    bool isEmpty() const { return m_comments.isEmpty(); }
    const QMap<quint16, QString>& comments() const { return m_comments; }

    bool operator==(const Annotations& o) const { return m_comments == o.m_comments; }
    bool operator!=(const Annotations& o) const { return !(*this == o); }

    unsigned long getSpaceRequired() const;
    unsigned long getRemainingSpace(unsigned long limit) const;
    unsigned long getRemainingSpaceRaw(unsigned long limit) const;

    // Comments that do not fit `limit` (and all after them) are left out; at
    // most MAX_COUNT comments are written. The count byte is always written.
    QByteArray serialize(unsigned long limit) const;
    // Replaces the content with what can be parsed; *ok tells whether the
    // announced number of comments was found.
    void deserialize(const QByteArray& bytes, bool* ok);

private:
    QMap<quint16, QString> m_comments;
};
