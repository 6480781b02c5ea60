#pragma once

// The pipe-icon preview of the port-name dialogs: the port's Input pipe icon
// with a name as its caption, drawn into a graphics scene at the dialog's
// scale.

#include <QString>

#include <cstdint>

class QGraphicsScene;
class QGraphicsView;
class QWidget;

// Fixes the view to one icon cell (64 x 80 times the scale of `dialog`)
// plus its frame.
void fitPortPreview(QGraphicsView& view, const QWidget& dialog);

// Replaces the scene's content with the icon of input port `port` captioned
// `name`; leaves the scene empty when the icon yields no valid SVG.
void showPortPreview(QGraphicsScene& scene, const QGraphicsView& view, const QWidget& dialog,
                     uint8_t port, const QString& name);
