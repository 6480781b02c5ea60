#pragma once

// One microtuning: a one-line description and its pitch values in cents, read
// from and written as a Scala tuning file (.scl), and the bare count-and-values
// lines that the device backup file stores per microtuning slot.

#include <QString>
#include <QStringRef>

#include <vector>

class QByteArray;
class QTextStream;

class Scala
{
public:
    Scala() = default;

    void init(const QString& description, const std::vector<float>& data);
    const QString& getDescription() const { return m_description; }
    const std::vector<float>& getData() const { return m_data; }
    bool isEmpty() const { return m_description.isEmpty() && m_data.empty(); }

    // Reads a .scl text; on false the tuning is left empty. A file's bytes are
    // decoded as UTF-8, or as Latin-1 when they are not valid UTF-8.
    bool read(QTextStream& in);
    bool read(const QByteArray& bytes);
    bool readText(const QString& text);

    // The .scl text; every line ends with a line feed.
    QString toText() const;

    static QString entriesToText(const std::vector<float>& data);
    // Empty when nothing valid was read.
    static std::vector<float> textToEntries(const QString& text);

private:
    QString m_description;
    std::vector<float> m_data;
};

// One pitch line (simplified): cents when a "." comes before any "/", else a
// ratio. False for a line that holds no finite, positive pitch.
bool parseCentsEntry(float& out, QStringRef line);
// Cuts a number text after its leading decimal digits.
void cleanupIntegerNumber(QStringRef& number);
