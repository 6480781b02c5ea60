#pragma once

#include <QProxyStyle>

// The platform style with tighter toolbars and no focus frame margin.
class MyProxyStyle : public QProxyStyle
{
public:
    MyProxyStyle() = default;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
