#pragma once

#include "pipe_library/midi_pipes.h"

#include <QListWidget>

// One group of the pipe palette: push-button cells of pipe records (the
// 12 record bytes in Qt::UserRole). Only event sources can start an empty
// preset, so the other cells are disabled until pipes may be added.
class PipesList : public QListWidget
{
    Q_OBJECT
public:
    explicit PipesList(QWidget* parent = nullptr);

    // Enables each cell by whether the document can take it now.
    void setCanAddPipes(bool anyPipe, bool eventSources);
    static midilib::pipe_t pipeOf(const QListWidgetItem& item);
    QSize sizeHint() const override;

public slots:
    void onDpiChanged(qreal dpi);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public:
signals:
    void pipeTouched(const midilib::pipe_t& pipe);

private:
    void fitHeight();
};
