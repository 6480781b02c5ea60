#pragma once
// Acting on a modal dialog from inside its exec().

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs `act` on the next modal dialog of type D once it is up.
template <typename D> void whenModal(std::function<void(D&)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}
