#pragma once

#include "pipe_library/midi_pipes.h"

#include <QListWidget>
#include <QStyledItemDelegate>

class PipesList;

// Draws a palette cell as a push button with the pipe's icon; a press on a
// cell reports its pipe and, on an enabled cell, starts a copy drag.
class PipeDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PipeDelegate(PipesList& list);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    PipesList& m_list;
};

// One group of the pipe palette: push-button cells of pipe records (the
// 12 record bytes in Qt::UserRole). Only event sources can start an empty
// preset, so the other cells are disabled until modifiers may be added.
class PipesList : public QListWidget
{
    Q_OBJECT
public:
    explicit PipesList(QWidget* parent = nullptr);

    static midilib::pipe_t pipeOf(const QListWidgetItem& item);
    static midilib::pipe_t pipeOf(const QModelIndex& index);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    void setCanAddPipes(bool can);
    void firePipeTouched(const midilib::pipe_t& pipe) { emit pipeTouched(pipe); }

public slots:
    void onPipelineChange(bool canAddModifiersAndOutputs);
    void onDpiChanged(qreal dpi);

signals:
    void pipeTouched(const midilib::pipe_t& pipe);

protected:
    // The palette scrolls as a whole, in its scroll area.
    void wheelEvent(QWheelEvent* event) override;

private:
    bool m_canAddPipes = true;
    bool m_canAddModifiersAndOutputs = false;
};
