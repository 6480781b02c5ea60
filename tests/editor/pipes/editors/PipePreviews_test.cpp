// The Equalizer and LFO pictures: the sample function, the span thresholds,
// the point lists and the painted images.

#include "pipes/editors/PipePreviews.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// A random source that answers a fixed sequence and counts the draws.
struct CountingSource : midilib::IMidiRandomSource
{
    // Mutable because random() is const, yet every call has to be counted.
    mutable int draws = 0;
    unsigned int random() const override
    {
        ++draws;
        return 0xC0000000u; // bit 31 is cleared: 2^30, half of the range, gives 0
    }
};

// Only exact matches count. A pixel blended at the edge of a curve has some in-between colour and
// is left out, so the tests compare these counts with lower bounds and not with exact totals.
int countColour(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

// The fill comes before render() because a new QImage holds undefined pixels: wherever the widget
// draws nothing, two pictures could differ by chance. The fixed size gives 48,000 pixels, the base
// for the area checks in the image tests.
QImage paint(QWidget& widget)
{
    widget.resize(240, 200);
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// Starts from the factory's LFO, so the fields not set here, such as phase and duty, keep the
// factory's values. The rate is narrowed to 16 bits, the waveform and the resolution to 8.
pipe_t lfo(unsigned waveform, bool sync, unsigned rate, unsigned resolution = 0)
{
    pipe_t pipe = MidiPipeFactory::createLFO();
    midilib::pipeLFOSetWaveform(pipe, static_cast<unsigned char>(waveform));
    midilib::pipeLFOSetSyncOn(pipe, sync);
    midilib::pipeLFOSetRate(pipe, static_cast<unsigned short>(rate));
    midilib::pipeLFOSetResolution(pipe, static_cast<unsigned char>(resolution));
    return pipe;
}

} // namespace

TEST(LFOPreviewCalc, EachWaveform)
{
    // previous and previousTime describe the step before this one; only the sample and hold rows
    // give them values other than 0. draws is the number of random values the call has to take.
    struct Case
    {
        const char* name;
        midilib::LFO_Waveform waveform;
        float previous, previousTime, time, phase, duty;
        float expected;
        int draws;
    };
    // Saw up follows 2t and drops by 2 after half a cycle: 0.25 gives 0.5, and 0.75 gives 1.5 - 2
    // = -0.5. Phase adds to time, so 0.125 + 0.125 puts the sine at its top. With a duty of 0.5,
    // sample and hold keeps 0.7 while going from 0.1 to 0.2, but draws a new value when the step
    // from 0.4 to 0.6 passes 0.5.
    const Case cases[] = {
        {"saw up at a quarter", midilib::LFO_SAW_UP, 0, 0, 0.25f, 0, 0, 0.5f, 0},
        {"saw up wraps", midilib::LFO_SAW_UP, 0, 0, 0.75f, 0, 0, -0.5f, 0},
        {"saw down at a quarter", midilib::LFO_SAW_DOWN, 0, 0, 0.25f, 0, 0, -0.5f, 0},
        {"sine at a quarter with phase", midilib::LFO_SINE, 0, 0, 0.125f, 0.125f, 0, 1, 0},
        {"square first half", midilib::LFO_SQUARE, 0, 0, 0.4f, 0, 0, 1, 0},
        {"square second half", midilib::LFO_SQUARE, 0, 0, 0.6f, 0, 0, -1, 0},
        {"pwm within duty", midilib::LFO_PWM, 0, 0, 0.2f, 0, 0.25f, 1, 0},
        {"pwm past duty", midilib::LFO_PWM, 0, 0, 0.3f, 0, 0.25f, -1, 0},
        {"triangle at zero", midilib::LFO_TRIANGLE, 0, 0, 0, 0, 0, 0, 0},
        {"triangle top", midilib::LFO_TRIANGLE, 0, 0, 0.25f, 0, 0, 1, 0},
        {"triangle bottom", midilib::LFO_TRIANGLE, 0, 0, 0.75f, 0, 0, -1, 0},
        {"noise draws one value", midilib::LFO_NOISE, 0, 0, 0.5f, 0, 0, 0, 1},
        {"sample and hold holds", midilib::LFO_SAMPLE_AND_HOLD, 0.7f, 0.1f, 0.2f, 0, 0.5f, 0.7f, 0},
        {"sample and hold changes", midilib::LFO_SAMPLE_AND_HOLD, 0.7f, 0.4f, 0.6f, 0, 0.5f, 0, 1},
        {"unknown waveform", midilib::LFO_Waveform(9), 0, 0, 0.3f, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each row, so that its count starts at 0.
        CountingSource source;
        const float v = LFOPreview::calc(source, c.previous, c.previousTime, c.time, c.phase,
                                         c.duty, c.waveform);
        EXPECT_NEAR(v, c.expected, 1e-5);
        // The source gives the same answer each time, so a surplus draw would not show in the
        // value, only in this count.
        EXPECT_EQ(source.draws, c.draws);
    }
}

TEST(LFOPreviewSpan, Thresholds)
{
    struct Case
    {
        float frequency;
        bool sync;
        float span;
    };
    // The span holds two periods where that fits a step exactly: synced, 1/24 gives 48 and 1/1536
    // gives 3072. Otherwise it goes up to the next step, so a free 0.1, with two periods of 20,
    // gives 32. Synced spans stay within 6 to 6144, and a frequency of 0 gets the longest span of
    // its mode. The spans are exact in binary, so EXPECT_EQ is enough.
    const Case cases[] = {
        {1.f / 2000, true, 6144}, {1.f / 1536, true, 3072}, {1.f / 24, true, 48},
        {1.f / 3, true, 6},       {1.f, true, 6},           {0.0f, true, 6144},
        {0.1f, false, 32},        {0.125f, false, 16},      {1.f, false, 2},
        {8.f, false, 0.25f},      {0.0f, false, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getHorizontalSpan(c.frequency, c.sync), c.span)
            << c.frequency << (c.sync ? " synced" : " free");
}

TEST(LFOPreviewPoints, SamplingCountsAndGuards)
{
    const LFOPreview::Seeds seeds{1, 2, 3, 4};
    // Noise keeps at most 200 steps across the widget.
    const QVector<QPoint> noise =
        LFOPreview::samplePoints(lfo(midilib::LFO_NOISE, false, 100, 3), false, seeds, 200, 100);
    EXPECT_EQ(noise.size(), 129); // 4096 steps halved to 128
    const QVector<QPoint> denseNoise =
        LFOPreview::samplePoints(lfo(midilib::LFO_NOISE, false, 3, 3), false, seeds, 200, 100);
    // 200 steps have 201 points, as the starting point counts too.
    EXPECT_LE(denseNoise.size(), 201);
    // The worst case: synced at the slowest rate, sampled at 128 Hz.
    const QVector<QPoint> slowest =
        LFOPreview::samplePoints(lfo(midilib::LFO_SINE, true, 0x7FFF, 3), false, seeds, 200, 100);
    // 786,432 steps in exact arithmetic; the float running sum falls short of
    // 1 a little late, so a few thousand more points.
    EXPECT_NEAR(slowest.size(), 786432, 786432 / 100);
    // Thinning may keep up to four points for each of the 201 columns from 0 to 200, and has to
    // keep both ends of the curve.
    const QVector<QPoint> thin = LFOPreview::thinToColumns(slowest);
    EXPECT_LE(thin.size(), 4 * 201);
    EXPECT_EQ(thin.front(), slowest.front());
    EXPECT_EQ(thin.back(), slowest.back());

    // A synced rate of 0 draws a flat line, not a division by zero.
    const QVector<QPoint> still =
        LFOPreview::samplePoints(lfo(midilib::LFO_SINE, true, 0), false, seeds, 200, 100);
    // An assertion, because front() below needs at least one point.
    ASSERT_FALSE(still.isEmpty());
    for (const QPoint& p : still)
        EXPECT_EQ(p.y(), still.front().y());
}

TEST(LFOPreviewImage, SameSeedsSamePictureAndResetChangesIt)
{
    const pipe_t pipe = lfo(midilib::LFO_NOISE, false, 100);
    LFOPreview preview(nullptr, pipe, false);
    preview.setSeeds({11, 22, 33, 44});
    const QImage first = paint(preview);
    // Painting twice must not move the random sequence on, or each repaint would show another
    // curve.
    EXPECT_EQ(paint(preview), first);
    // A second widget with the same pipe and seeds shows that the picture depends on nothing else
    // kept in the first one.
    LFOPreview other(nullptr, pipe, false);
    other.setSeeds({11, 22, 33, 44});
    EXPECT_EQ(paint(other), first);
    // Has to follow the comparisons above, since it replaces the seeds they rely on.
    preview.reset();
    EXPECT_NE(paint(preview), first);
    // Mostly background, with a white curve.
    EXPECT_GT(countColour(first, QColor(255, 228, 83)), first.width() * first.height() / 3);
    EXPECT_GT(countColour(first, Qt::white), 200);

    // Takes the synced rate of 0 through the whole painting and not just through samplePoints().
    const pipe_t stopped = lfo(midilib::LFO_SAW_UP, true, 0);
    LFOPreview still(nullptr, stopped, false);
    EXPECT_FALSE(paint(still).isNull());
}

TEST(EqualizerPreviewPoints, KindsAndFlatDepths)
{
    pipe_t pipe = MidiPipeFactory::createEqualizer();
    // All three bands get the same depth, so the curve is flat; 64 stands for 100 %.
    for (signed char band = 0; band < 3; ++band)
        midilib::pipeEqualizerSetBandDepth(pipe, band, 64);
    // With a height of 127 one pixel equals one step of a 0 to 127 value, so depth 64 lies at y =
    // -64. The curve's y values are negative because they go up from the base line.
    const int w = 254;
    const int h = 127;

    midilib::pipeEqualizerSetKind(pipe, 0);
    QRect plot;
    QVector<QPoint> points = EqualizerPreview::curvePoints(pipe, w, h, &plot);
    EXPECT_EQ(plot, QRect(0, 0, w, h)); // kind 0 takes the whole width
    ASSERT_EQ(points.size(), 44);
    for (const QPoint& p : points)
        EXPECT_EQ(p.y(), int(float(double(h) / -127) * 64)); // the 100 % line
    EXPECT_EQ(points.back().x(), w);

    for (unsigned kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE(kind);
        midilib::pipeEqualizerSetKind(pipe, static_cast<unsigned char>(kind));
        points = EqualizerPreview::curvePoints(pipe, w, h, &plot);
        // 254 / 2 - 127 / 2 is 127 - 63 = 64 in whole numbers, so the square starts at x = 64.
        EXPECT_EQ(plot, QRect(w / 2 - h / 2, 0, h, h)); // a centred square
        for (const QPoint& p : points)
            EXPECT_NEAR(p.x(), -p.y(), 1); // the identity diagonal
    }

    midilib::pipeEqualizerSetKind(pipe, 5);
    points = EqualizerPreview::curvePoints(pipe, w, h, &plot);
    ASSERT_EQ(points.size(), 86);
    // Point-symmetric about the centre.
    const QPoint centre(int(float(double(h) / 127) * 64), int(float(double(h) / -127) * 64));
    // Pairs the first point with the last and so on inwards. The centre is (64, -64), so each pair
    // has to add up to (128, -128); comparing sums avoids halving whole numbers.
    for (int i = 0; i < points.size(); ++i)
        EXPECT_EQ(points[i] + points[points.size() - 1 - i], 2 * centre) << i;
}

TEST(EqualizerPreviewImage, PaintsBackgroundAndCurve)
{
    pipe_t pipe = MidiPipeFactory::createEqualizer();
    EqualizerPreview preview(nullptr, pipe);
    EXPECT_EQ(preview.minimumSizeHint(), QSize(127, 200));
    const QImage image = paint(preview);
    // A point near the top left corner, expected to be clear of the curve.
    EXPECT_EQ(image.pixelColor(2, 20), QColor(255, 228, 83));
    EXPECT_GT(countColour(image, QColor(255, 228, 83)), image.width() * image.height() / 2);
    EXPECT_GT(countColour(image, Qt::white), 100);
}
