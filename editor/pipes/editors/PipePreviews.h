#pragma once

// The small pictures under the parameter table: the response curve of an
// Equalizer and the waveform of a CC LFO. Each keeps a reference to the
// properties model's copy of the record and reads it at every repaint.

#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/rng.h"

#include <QPoint>
#include <QVector>
#include <QWidget>

#include <array>
#include <cstdint>

namespace midilib {
struct pipe_t;
}

// The span the LFO picture shows for a frequency: MIDI clocks with tempo
// sync (cycles per clock), else seconds (cycles per second).
float getHorizontalSpan(float frequency, bool tempoSync);

class EqualizerPreview : public QWidget
{
    Q_OBJECT
public:
    EqualizerPreview(QWidget* parent, const midilib::pipe_t& pipe);

    QSize minimumSizeHint() const override;
    // The curve in plot coordinates (origin at the plot's bottom left) and
    // the plot rectangle, for a widget of w by h.
    static QVector<QPoint> curvePoints(const midilib::pipe_t& pipe, int w, int h,
                                       QRect* plot = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const midilib::pipe_t* m_pipe;
};

class LFOPreview : public QWidget
{
    Q_OBJECT
public:
    using Seeds = std::array<uint32_t, 4>;

    // Seeds the noise with four rand() values.
    LFOPreview(QWidget* parent, const midilib::pipe_t& pipe, bool isModifier);

    QSize minimumSizeHint() const override;
    const Seeds& seeds() const { return m_seeds; }
    void setSeeds(const Seeds& seeds) { m_seeds = seeds; }

    // One sample in -1..1; Noise and Sample & Hold take one value from
    // `source` at each change.
    static float calc(const midilib::IMidiRandomSource& source, float previous, float previousTime,
                      float time, float phase, float duty, midilib::LFO_Waveform waveform);
    // The sampled waveform in widget coordinates with the origin at the
    // bottom left (y grows upward as negative numbers).
    static QVector<QPoint> samplePoints(const midilib::pipe_t& pipe, bool isModifier,
                                        const Seeds& seeds, int w, int h);
    // The points a polyline needs to look the same on whole pixel columns:
    // per column the first, lowest, highest and last point, in order.
    static QVector<QPoint> thinToColumns(const QVector<QPoint>& points);

public slots:
    // New seeds: the next repaint draws a new random picture.
    void reset();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const midilib::pipe_t* m_pipe;
    bool m_isModifier;
    Seeds m_seeds{};
};
