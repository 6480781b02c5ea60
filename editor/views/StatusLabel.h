#pragma once

#include <QLabel>

// A label whose height follows its wrapped text at its current width.
class StatusLabel : public QLabel
{
    Q_OBJECT
public:
    explicit StatusLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    void setText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void clearFixedSize();
    void fitHeight(int width);
};
