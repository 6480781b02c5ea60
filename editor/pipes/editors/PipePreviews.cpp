/*
 * Paints the equalizer and LFO previews from the current settings of a pipe. Both widgets keep a
 * pointer to the caller's pipe and read it again on every paint, so the pipe must outlive them.
 * Static functions compute the curve points apart from the painting, with the origin at the bottom
 * left of the plot and y negative upwards; paintEvent moves the painter's origin there, draws
 * guides and curve, then resets the transform to place the labels. The LFO curve is streamed from
 * sampleLfo through ColumnThinner, and its seeds are kept between paints so that random waveforms
 * hold still.
 */
#include "pipes/editors/PipePreviews.h"

#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

const QColor kBackground(255, 228, 83, 255);
const QColor kGuide(Qt::gray);
const QColor kCurve(Qt::white);
const QColor kText(Qt::black);
const int kCurveWidth = 4;

// modf keeps the sign: 1.25 gives 0.25, but -0.25 stays -0.25 and is not wrapped to 0.75.
float fraction(float x)
{
    float whole = 0;
    return std::modf(x, &whole);
}

QPen guidePen(const QPainter& painter)
{
    QPen pen = painter.pen();
    pen.setStyle(Qt::DashLine);
    pen.setColor(kGuide);
    return pen;
}

// Has to set the solid style again because the pen passed in is the dashed guide pen.
QPen curvePen(QPen pen)
{
    pen.setColor(kCurve);
    pen.setStyle(Qt::SolidLine);
    pen.setWidth(kCurveWidth);
    return pen;
}

} // namespace

// Picks the time shown across the widget: the largest table value strictly below four periods, in
// clocks when synced, else in seconds. As neighbouring values differ by a factor of two, the
// tables' inner range shows two to four periods. A frequency of 1 has four periods in 4 s, 4 is
// not below 4, so the span is 2 s. A frequency of 0 makes the period infinite and selects the
// first, longest value.
float getHorizontalSpan(float frequency, bool tempoSync)
{
    const float periods = (1 / frequency) * 4;
    if (tempoSync) {
        for (const float clocks :
             {6144.f, 3072.f, 1536.f, 768.f, 384.f, 192.f, 96.f, 48.f, 24.f, 12.f})
            if (periods > clocks)
                return clocks;
        // Reached when four periods take 12 clocks or less; a rate of 1 clock then shows six
        // periods.
        return 6;
    }
    for (const float seconds : {32.f, 16.f, 8.f, 4.f, 2.f, 1.f, 0.5f})
        if (periods > seconds)
            return seconds;
    return 0.25f;
}

// ---------------------------------------------------------------------------
// Equalizer

EqualizerPreview::EqualizerPreview(QWidget* parent, const midilib::pipe_t& pipe)
    : QWidget(parent), m_pipe(&pipe)
{}

QSize EqualizerPreview::minimumSizeHint() const { return QSize(127, 200); }

// Kind 0 plots the fitted curve itself; the other kinds plot output against input with the curve
// as gain. The points are relative to the bottom left corner of the area returned in `plot`, which
// may be null if the caller does not need it.
QVector<QPoint> EqualizerPreview::curvePoints(const midilib::pipe_t& pipe, int w, int h,
                                              QRect* plot)
{
    const float x0 = midilib::pipeEqualizerGetBandPos(pipe, 0);
    const float x1 = midilib::pipeEqualizerGetBandPos(pipe, 1);
    const float x2 = midilib::pipeEqualizerGetBandPos(pipe, 2);
    const float y0 = midilib::pipeEqualizerGetBandDepth(pipe, 0);
    const float y1 = midilib::pipeEqualizerGetBandDepth(pipe, 1);
    const float y2 = midilib::pipeEqualizerGetBandDepth(pipe, 2);
    const int kind = midilib::pipeEqualizerGetKind(pipe);

    QRect r(0, 0, w, h);
    // Input and output share one scale here, so the area is a centred square: 300x200 gives a
    // 200x200 square starting at x = 50.
    if (kind != 0) {
        const int s = std::min(w, h);
        r = QRect(w / 2 - s / 2, h / 2 - s / 2, s, s);
    }
    if (plot)
        *plot = r;
    const float sx = float(double(r.width()) / 127);
    // Negative because widget y grows downwards while values grow upwards.
    const float sy = float(double(r.height()) / -127);

    // The parabola through the three band points.
    const float d = (x1 - x2) * (x0 - x2) * (x0 - x1);
    // Coefficients of a*x*x + b*x + c. With all three depths at 64, a and b become 0 and c becomes
    // 64, a flat line.
    const float a = (x0 * (y2 - y1) + x2 * (y1 - y0) + x1 * (y0 - y2)) / d;
    const float b = (x1 * x1 * (y2 - y0) + x2 * x2 * (y0 - y1) + x0 * x0 * (y1 - y2)) / d;
    const float c =
        (y0 * x1 * x2 * (x1 - x2) + y1 * x0 * x2 * (x2 - x0) + y2 * x0 * x1 * (x0 - x1)) / d;
    const auto q = [&](float x) { return (x * a) * x + x * b + c; };
    // Output against input: the gain q/64 is 1 at a depth of 64.
    const auto gained = [&](float x) { return std::clamp(double(x) * q(x) / 64, 0.0, 127.0); };

    QVector<QPoint> points;
    // Kind 5 is bipolar: the curve is computed once as a distance from the centre and mirrored
    // through it. Halving makes the last x, 126, reach 63 to either side of 64. Appending one half
    // and prepending the other keeps the points ordered from lower left to upper right, as
    // drawPolyline needs.
    if (kind == 5) {
        const int cx = int(sx * 64);
        const int cy = int(sy * 64);
        for (int xi = 0; xi <= 126; xi += 3) {
            const float x = float(xi);
            const int dx = int(sx * x * 0.5f);
            const int dy = int(gained(x) * sy * 0.5);
            points.append(QPoint(cx + dx, cy + dy));
            points.prepend(QPoint(cx - dx, cy - dy));
        }
        return points;
    }
    // Steps of 3 end at 126, so a last step of 1 is put in to reach the right edge at 127; this
    // gives 44 points.
    for (int xi = 0; xi <= 127; xi = xi == 126 ? 127 : xi + 3) {
        const float x = float(xi);
        if (kind == 0)
            points.append(QPoint(int(sx * x), int(std::clamp(q(x), 0.f, 127.f) * sy)));
        else
            points.append(QPoint(int(sx * x), int(gained(x) * sy)));
        if (xi == 127)
            break;
    }
    return points;
}

// Repeats the scale factors of curvePoints from the returned area, so guides and curve line up
// only while both use the same formulas.
void EqualizerPreview::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    QRect r;
    const QVector<QPoint> points = curvePoints(*m_pipe, w, h, &r);
    const int kind = midilib::pipeEqualizerGetKind(*m_pipe);
    const float sx = float(double(r.width()) / 127);
    const float sy = float(double(r.height()) / -127);

    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, h - 1)), kBackground);
    painter.translate(r.left(), r.top() + r.height());
    QPen pen = guidePen(painter);
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing);
    const int x127 = int(sx * 127);
    const int y127 = int(sy * 127);
    const int x64 = int(sx * 64);
    const int y64 = int(sy * 64);
    if (kind == 0) {
        // Marks depth 64, the neutral gain that is labelled 100% further down.
        painter.drawLine(0, y64, x127, y64);
    } else {
        // The diagonal is output equal to input, the curve of a gain of 1; kind 5 adds a cross
        // through its zero point.
        painter.drawLine(0, 0, x127, y127);
        if (kind == 5) {
            painter.drawLine(x64, 0, x64, y127);
            painter.drawLine(0, y64, x127, y64);
        }
    }
    pen = curvePen(pen);
    painter.setPen(pen);
    painter.drawPolyline(points.constData(), points.size());
    // The labels are laid out in widget coordinates, so the shifted origin must be gone before
    // they are drawn.
    painter.resetTransform();
    pen.setColor(kText);
    painter.setPen(pen);

    static const char* const graphs[] = {"Velocity", "Control Change", "Poly Aftertouch",
                                         "Channel Pressure", "Pitch Bend"};
    // Testing kind 0 first keeps the index kind - 1 from starting below 0; kinds above 5 get an
    // empty title.
    const QString title = kind == 0   ? tr("Equalizer Curve")
                          : kind <= 5 ? tr("%1 Graph").arg(tr(graphs[kind - 1]))
                                      : QString();
    painter.drawText(r, Qt::AlignHCenter | Qt::AlignTop, title);
    QString low = QStringLiteral("0");
    QString high = QStringLiteral("127");
    // With a global display style set, kind 0 shows its horizontal ends as note names followed by
    // the number.
    if (kind == 0 && NoteValue::s_globalDisplayStyle != 0) {
        low = QStringLiteral("%1 (0)").arg(NoteValue(0, 0, 127, NoteValue::Note, -1, 0).toString());
        high = QStringLiteral("%1 (127)")
                   .arg(NoteValue(127, 0, 127, NoteValue::Note, -1, 0).toString());
    } else if (kind == 5) {
        low = QStringLiteral("-8192");
        high = QStringLiteral("8191");
    }
    painter.drawText(r, Qt::AlignLeft | Qt::AlignBottom, low);
    painter.drawText(r, Qt::AlignRight | Qt::AlignBottom, high);
    // For the other kinds both axes end at the same value, so it is repeated at the top; kind 0
    // has a gain axis and labels its middle instead.
    if (kind != 0)
        painter.drawText(r, Qt::AlignRight | Qt::AlignTop, high);
    else
        painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("100%"));
}

// ---------------------------------------------------------------------------
// LFO

LFOPreview::LFOPreview(QWidget* parent, const midilib::pipe_t& pipe, bool isModifier)
    : QWidget(parent), m_pipe(&pipe), m_isModifier(isModifier)
{
    // Drawn once here and not while painting, so a repaint shows the same random curve.
    for (uint32_t& seed : m_seeds)
        seed = uint32_t(std::rand());
}

QSize LFOPreview::minimumSizeHint() const { return QSize(127, 200); }

// New seeds change only the noise and sample-and-hold curves; the other waveforms never ask for a
// random number.
void LFOPreview::reset()
{
    for (uint32_t& seed : m_seeds)
        seed = uint32_t(std::rand());
    update();
}

// Returns one sample from -1 to 1. Times and phase are counted in periods, so 0.25 is a quarter
// wave. `previous` and `previousTime` matter only to sample-and-hold, and the random source
// advances only when a new random value is needed, so samples must be computed in order to be
// repeatable.
float LFOPreview::calc(const midilib::IMidiRandomSource& source, float previous, float previousTime,
                       float time, float phase, float duty, midilib::LFO_Waveform waveform)
{
    const float p = time + phase;
    const auto noise = [&] {
        // Keeps 31 bits and maps them to -1 to 1: 0 gives -1 and 2^30 gives 0.
        const uint32_t r = source.random() & 0x7FFFFFFFu;
        return (float(r) * (1.0f / 2147483648.0f) - 0.5f) * 2;
    };
    float v = 0;
    switch (waveform) {
    // Rises through 0 at whole periods and jumps at the half: 0.25 gives 0.5, 0.75 gives -0.5.
    case midilib::LFO_SAW_UP: v = 2 * (p - std::floor(p + 0.5f)); break;
    case midilib::LFO_SAW_DOWN: v = -2 * (p - std::floor(p + 0.5f)); break;
    case midilib::LFO_SINE: v = std::sin(float(2.0 * double(p) * M_PI)); break;
    case midilib::LFO_SQUARE: v = fraction(p) < 0.5f ? 1 : -1; break;
    case midilib::LFO_PWM: v = fraction(p) < duty ? 1 : -1; break;
    // The shift of 0.25 aligns it with the sine: 0 at p = 0, 1 at 0.25 and -1 at 0.75.
    case midilib::LFO_TRIANGLE: v = 1 - 4 * std::fabs(0.5f - fraction(p + 0.25f)); break;
    case midilib::LFO_NOISE: v = noise(); break;
    case midilib::LFO_SAMPLE_AND_HOLD: {
        // A new value is drawn when the sample lies on the other side of the duty point than the
        // one before, at the duty point and at the start of a period; otherwise the old value is
        // held.
        const bool now = fraction(p) < duty;
        const bool before = fraction(previousTime + phase) < duty;
        v = now == before ? previous : noise();
        break;
    }
    default: v = 0; break;
    }
    return std::clamp(v, -1.f, 1.f);
}

namespace {

// Runs the sampling of a record and hands each point to `sink` in order.
template <typename Sink>
void sampleLfo(const midilib::pipe_t& pipe, bool isModifier, const LFOPreview::Seeds& seeds, int w,
               int h, Sink&& sink)
{
    // Samples per second, or per clock when synced; a resolution without a case below uses 8.
    float perUnit = 8;
    switch (midilib::pipeLFOGetResolution(pipe)) {
    case midilib::LFO_RESOLUTION_16HZ: perUnit = 16; break;
    case midilib::LFO_RESOLUTION_64HZ: perUnit = 64; break;
    case midilib::LFO_RESOLUTION_128HZ: perUnit = 128; break;
    default: break;
    }
    const bool sync = midilib::pipeLFOIsSyncOn(pipe);
    const unsigned rate = midilib::pipeLFOGetRate(pipe);
    // A synced rate is a period in clocks: 0 would divide by zero, and is
    // drawn as a wave that does not move.
    const float frequency = sync ? (rate ? 1.0f / float(rate) : 0.0f) : float(rate) / 1024;
    // 256 is a full period, so 64 shifts the wave by a quarter; the duty cycle below reaches 1 at
    // 255.
    const float phase = float(midilib::pipeLFOGetPhase(pipe)) / 256;
    const auto waveform = midilib::LFO_Waveform(midilib::pipeLFOGetWaveform(pipe));
    const float depth = midilib::pipeLFOGetDepth(pipe);
    // Depth 64 fills the height. A sample-and-hold modifier scales differently: by depth / 128 if
    // its mode is not 0, else at full height.
    float k = depth / 64;
    if (isModifier && waveform == midilib::LFO_SAMPLE_AND_HOLD)
        k = midilib::pipeLFOGetMode(pipe) != 0 ? depth / 128 : 1;
    const float duty = float(midilib::pipeLFOGetDutyCycle(pipe)) / 255;
    const float span = getHorizontalSpan(frequency, sync);

    // The step is a fraction of the width: 2 s at 64 samples per second give 1/128. It does not
    // depend on the pixel width, so resizing stretches the same curve.
    float step = 1 / (perUnit * span);
    // Limits noise to 200 steps across: 32 s at 128 per second are 4096 steps, halved five times
    // to 128.
    if (waveform == midilib::LFO_NOISE)
        while (1 / step > 200)
            step *= 2;

    // Starting from the stored seeds on each run is what makes the random sequence repeat.
    midilib::Xoshiro128StarStarRNG source;
    const unsigned int words[4] = {seeds[0], seeds[1], seeds[2], seeds[3]};
    source.setSeed(words);

    float j = 0;
    // Stays one step behind j to supply the previous sample's time; it is negative for the first
    // sample.
    float kPrev = -step;
    float v = 0;
    // The body runs before the test, so at least one point is always produced. The times passed
    // are in periods: span 2, frequency 1 and j = 0.5 give 1.
    do {
        v = LFOPreview::calc(source, v, span * kPrev * frequency, span * j * frequency, phase, duty,
                             waveform);
        const float y = (k * v + 1) * 0.5f;
        // Maps -1 to the bottom and 1 to the top at k = 1. A larger k is not clamped and can put
        // points outside the widget.
        sink(QPoint(int(j * float(w)), int(y * float(-h))));
        j += step;
        kPrev += step;
    } while (j <= 1);
}

// Collects, per pixel column, the first, lowest, highest and last point.
class ColumnThinner
{
public:
    // Keeps a reference to the output, which must outlive this object.
    explicit ColumnThinner(QVector<QPoint>& out) : m_out(out) {}
    // The last column is written only here, so the output is complete only after the thinner is
    // destroyed; both users put it in a block of its own for that reason.
    ~ColumnThinner() { flush(); }
    void operator()(const QPoint& p)
    {
        // A change of x closes the column, so points must arrive grouped by column, as sampleLfo
        // delivers them.
        if (m_count > 0 && p.x() != m_first.x())
            flush();
        if (m_count == 0) {
            m_first = m_low = m_high = p;
            m_lowAt = m_highAt = 0;
        } else {
            // Strict comparisons keep the earliest of equal extremes. The lowest y is the topmost
            // point on screen.
            if (p.y() < m_low.y()) {
                m_low = p;
                m_lowAt = m_count;
            }
            if (p.y() > m_high.y()) {
                m_high = p;
                m_highAt = m_count;
            }
        }
        m_last = p;
        m_lastAt = m_count;
        ++m_count;
    }

private:
    // Writes the picks in order of arrival, so the line keeps its direction and its vertical
    // extent in the column. An index not above the previous one is a point already written: y
    // values -1, -2, -3 have the first point as highest and the last as lowest, so two points come
    // out, not four.
    void flush()
    {
        if (m_count == 0)
            return;
        const bool lowFirst = m_lowAt <= m_highAt;
        const QPoint picks[4] = {m_first, lowFirst ? m_low : m_high, lowFirst ? m_high : m_low,
                                 m_last};
        const int at[4] = {0, std::min(m_lowAt, m_highAt), std::max(m_lowAt, m_highAt), m_lastAt};
        int previous = -1;
        for (int i = 0; i < 4; ++i)
            if (at[i] > previous) {
                m_out.append(picks[i]);
                previous = at[i];
            }
        m_count = 0;
    }

    QVector<QPoint>& m_out;
    QPoint m_first, m_low, m_high, m_last;
    // Arrival positions within the open column, and the number of points in it; 0 means that no
    // column is open.
    int m_lowAt = 0, m_highAt = 0, m_lastAt = 0, m_count = 0;
};

} // namespace

QVector<QPoint> LFOPreview::samplePoints(const midilib::pipe_t& pipe, bool isModifier,
                                         const Seeds& seeds, int w, int h)
{
    QVector<QPoint> points;
    sampleLfo(pipe, isModifier, seeds, w, h, [&points](const QPoint& p) { points.append(p); });
    return points;
}

// Gives the same points as the direct streaming in paintEvent when fed the full list of
// samplePoints for the same pipe, seeds and size.
QVector<QPoint> LFOPreview::thinToColumns(const QVector<QPoint>& points)
{
    QVector<QPoint> out;
    {
        ColumnThinner thin(out);
        for (const QPoint& p : points)
            thin(p);
    }
    return out;
}

void LFOPreview::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    // Drawn thinned to the pixel columns, without keeping every sample.
    QVector<QPoint> points;
    // Columns run from 0 to w inclusive, with at most four points each.
    points.reserve(4 * (w + 1));
    {
        ColumnThinner thin(points);
        // Bound by reference through Sink&&, so no copy exists whose destructor would write a
        // column a second time.
        sampleLfo(*m_pipe, m_isModifier, m_seeds, w, h, thin);
    }

    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, h - 1)), kBackground);
    painter.translate(0, h);
    QPen pen = guidePen(painter);
    painter.setPen(pen);
    painter.drawLine(0, int(-h * 0.5), w, int(-h * 0.5));
    pen = curvePen(pen);
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPolyline(points.constData(), points.size());
    painter.resetTransform();
    pen.setColor(kText);
    painter.setPen(pen);

    // Repeats the frequency formula of sampleLfo; the two must stay alike or the time label would
    // not match the drawn span.
    const bool sync = midilib::pipeLFOIsSyncOn(*m_pipe);
    const unsigned rate = midilib::pipeLFOGetRate(*m_pipe);
    const float frequency = sync ? (rate ? 1.0f / float(rate) : 0.0f) : float(rate) / 1024;
    const float span = getHorizontalSpan(frequency, sync);
    const QRect all(0, 0, w, h);
    painter.drawText(all, Qt::AlignHCenter | Qt::AlignTop, tr("LFO Waveform"));
    painter.drawText(all, Qt::AlignLeft | Qt::AlignBottom,
                     sync ? QStringLiteral("0") : QStringLiteral("0s"));
    // The cast is within range, since a synced span is at most 6144; unsynced spans print like
    // "0.25s".
    painter.drawText(all, Qt::AlignRight | Qt::AlignBottom,
                     sync ? rateToString(uint16_t(span))
                          : QString::number(double(span), 'g', 6) + QStringLiteral("s"));
    // Labels the centre line with the middle value of the range, 14-bit or 7-bit.
    painter.drawText(all, Qt::AlignRight | Qt::AlignVCenter,
                     midilib::pipeLFOIs14Bit(*m_pipe) ? QStringLiteral("8192")
                                                      : QStringLiteral("64"));
}
