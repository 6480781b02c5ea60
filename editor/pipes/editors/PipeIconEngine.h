#pragma once

#include <QIconEngine>

// Renders one SVG of the pipe icon cache at any size and mode; the file name
// "<hex id>.pie" binds it to that SVG.
class PipeIconEngine : public QIconEngine
{
public:
    explicit PipeIconEngine(unsigned id = 0) : m_id(id) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void addPixmap(const QPixmap&, QIcon::Mode, QIcon::State) override {}
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode,
                 QIcon::State state) override;
    QString key() const override;
    QIconEngine* clone() const override;
    bool read(QDataStream&) override { return false; }
    bool write(QDataStream&) const override { return false; }
    void virtual_hook(int id, void* data) override;

    unsigned id() const { return m_id; }
    // The global pixmap-cache key of one rendering.
    QString key(const QSize& size, QIcon::Mode mode, QIcon::State state) const;

private:
    unsigned m_id;
};
