/*
 * Sets fixed tool bar frame, spacing and margin sizes and focus frame margins of -1, leaving other
 * metrics to the base style.
 */
#include "app/MyProxyStyle.h"

int MyProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const
{
    switch (metric) {
    case PM_ToolBarFrameWidth: return 1;
    case PM_ToolBarItemSpacing: return 0;
    case PM_ToolBarItemMargin: return 2;
    case PM_FocusFrameVMargin:
    case PM_FocusFrameHMargin: return -1;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
