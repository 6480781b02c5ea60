/*
 * Reads Scala tuning text into a description and a list of cents, and writes it back. Files pass
 * from raw bytes through decoding and line splitting to parseCentsEntry, which turns each entry,
 * cents or ratio, into a float. A second, simpler pair, entriesToText and textToEntries, handles
 * just the count and the values. Both readers reject text whose count doesn't match its entries.
 */
#include "dialogs/Scala.h"

#include <QByteArray>
#include <QIODevice>
#include <QTextCodec>
#include <QTextStream>
#include <QVector>

#include <cmath>

namespace {

constexpr int MaxLineLength = 500;

// Tries UTF-8 first and falls back to Latin-1 once the decoder counts an invalid character.
// Latin-1 gives every byte a character, so the fallback can't fail.
QString decodeFileBytes(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 ? text : QString::fromLatin1(bytes);
}

// The first word of a text, or an empty reference when it holds none.
QStringRef firstWord(const QStringRef& text)
{
    const QVector<QStringRef> words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? QStringRef() : words.front();
}

// A positive whole number of a ratio, read after cutting it to its digits.
bool readRatioPart(QStringRef text, unsigned& out)
{
    cleanupIntegerNumber(text);
    bool ok = false;
    out = text.toUInt(&ok, 10);
    return ok && out != 0;
}

} // namespace

// Cuts the reference at the first character that isn't an ASCII digit: "2)" becomes "2" and "abc"
// becomes empty, which toUInt then refuses. The text itself isn't changed.
void cleanupIntegerNumber(QStringRef& number)
{
    Q_ASSERT(!number.startsWith(QLatin1Char(' ')));
    int digits = 0;
    while (digits < number.size() && number.at(digits) >= QLatin1Char('0')
           && number.at(digits) <= QLatin1Char('9'))
        ++digits;
    number = number.left(digits);
}

// Reads one entry: "701.955" is taken as cents, "3/2" as a ratio. `out` is written just on
// success.
bool parseCentsEntry(float& out, QStringRef line)
{
    const QStringRef word = firstWord(line);
    if (word.isEmpty())
        return false;
    const int dot = line.indexOf(QLatin1Char('.'));
    const int slash = line.indexOf(QLatin1Char('/'));
    if (dot >= 0 && (slash < 0 || dot < slash)) {
        bool ok = false;
        const float cents = word.toFloat(&ok);
        if (!ok || !std::isfinite(cents))
            return false;
        out = cents;
        return true;
    }

    QStringRef numerator = word, denominator;
    const int wordSlash = word.indexOf(QLatin1Char('/'));
    // The ratio may be written "3/2" or "3 / 2". In the second form the first word has no slash,
    // so the denominator is taken from the rest of the line. Without a denominator it stays 1, and
    // "2" means 2/1.
    if (wordSlash >= 0) {
        numerator = word.left(wordSlash);
        denominator = word.mid(wordSlash + 1);
    } else if (slash >= 0) {
        denominator = line.mid(slash + 1);
    }
    // A numerator of 0 would be minus infinity cents.
    unsigned num = 0, den = 1;
    if (!readRatioPart(numerator, num))
        return false;
    const QStringRef denominatorWord = firstWord(denominator);
    if (!denominatorWord.isEmpty() && !readRatioPart(denominatorWord, den))
        return false;
    // The logarithm to base 2 counts octaves of 1200 cents each: 2/1 gives 1200, and 3/2 gives
    // 1200 x 0.58496, about 701.955.
    out = float(1200.0 * std::log(double(num) / double(den)) / 0.6931471805599453);
    return true;
}

void Scala::init(const QString& description, const std::vector<float>& data)
{
    m_description = description;
    m_data = data;
}

// Streams over a string or a sequential device can't be rewound to raw bytes, so their text is
// taken as the stream decodes it.
bool Scala::read(QTextStream& in)
{
    QIODevice* device = in.device();
    if (!device || device->isSequential())
        return readText(in.readAll());
    // Take the bytes themselves, so the locale's codec never decodes them.
    const qint64 start = in.pos();
    if (start < 0 || !device->seek(start))
        return readText(in.readAll());
    const QByteArray bytes = device->readAll();
    // The device was read behind the stream's back; seeking moves the stream to the same end and
    // drops what it had buffered.
    in.seek(device->pos());
    return read(bytes);
}

bool Scala::read(const QByteArray& bytes) { return readText(decodeFileBytes(bytes)); }

// Clears the object first and fills it after the last check, so a failed read leaves it empty, not
// half filled. The lines are references into `normalized`, which must stay alive and unchanged
// through the loop.
bool Scala::readText(const QString& text)
{
    m_description.clear();
    m_data.clear();

    // A line ends at a line feed, a carriage return and line feed, or a lone
    // carriage return (older Mac files): all three read alike.
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QVector<QStringRef> lines = normalized.splitRef(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back(); // the final line feed ends the last line
    bool haveDescription = false, haveCount = false;
    unsigned count = 0;
    QString description;
    std::vector<float> values;
    for (QStringRef line : lines) {
        line = line.left(MaxLineLength);
        if (line.startsWith(QLatin1Char('!')))
            continue;
        // The first line that is no comment is the description, even when empty.
        if (!haveDescription) {
            description = line.toString();
            haveDescription = true;
            continue;
        }
        if (line.isEmpty())
            continue;
        const QString simplified = line.toString().simplified();
        if (!haveCount) {
            bool ok = false;
            count = simplified.toUInt(&ok, 10);
            if (!ok)
                return false;
            haveCount = true;
            continue;
        }
        float cents = 0;
        // One entry more than the count fails here; too few fail after the loop.
        if (values.size() >= count || !parseCentsEntry(cents, QStringRef(&simplified)))
            return false;
        values.push_back(cents);
    }
    if (values.size() != count)
        return false;
    m_description = description;
    m_data = std::move(values);
    return true;
}

QString Scala::toText() const
{
    // This text reads back as an empty tuning: readText skips the comment, takes the blank line as
    // the description and accepts the count 0.
    if (isEmpty())
        return QStringLiteral("! Empty\n\n0\n");
    return m_description + QLatin1Char('\n') + entriesToText(m_data);
}

QString Scala::entriesToText(const std::vector<float>& data)
{
    QString text = QString::number(data.size()) + QLatin1Char('\n');
    // Six fixed decimals put a point in each value, so parseCentsEntry reads "1200.000000" as
    // cents and not as the ratio 1200/1.
    for (float value : data)
        text += QString::number(double(value), 'f', 6) + QLatin1Char('\n');
    return text;
}

// Reverses entriesToText: "2", "701.955000", "1200.000000" are three pieces, and 3 - 1 matches the
// count. There are no comments, description or ratios here, so a bare "2" after the count means 2
// cents. Bad input and a count of 0 both give an empty list.
std::vector<float> Scala::textToEntries(const QString& text)
{
    const QVector<QStringRef> pieces = text.splitRef(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    bool ok = false;
    const unsigned count = pieces.front().toUInt(&ok, 10);
    if (!ok || count == 0 || unsigned(pieces.size() - 1) != count)
        return {};
    std::vector<float> values;
    // The count has been checked against the pieces by now, so a huge number in the text can't
    // cause a huge allocation.
    values.reserve(count);
    for (int i = 1; i < pieces.size(); ++i) {
        const float value = pieces[i].toFloat(&ok);
        if (!ok || !std::isfinite(value))
            return {};
        values.push_back(value);
    }
    return values;
}
