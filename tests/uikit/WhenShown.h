#pragma once
// Test helper: runs Body on the next modal dialog of type T once it is shown (polled from the event loop,
// so it also finds a dialog that opens from a queued call of another one).
#include <QApplication>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

template <class T> void WhenShown(std::function<void(T*)> body, int timeoutMs = 5000) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, body, waited, timeoutMs] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if ((*waited += 5) < timeoutMs) return;
            ADD_FAILURE() << "no such dialog was shown";
            timer->deleteLater();
            timer->stop();
            return;
        }
        timer->stop();
        timer->deleteLater();
        body(dialog);
    });
    timer->start();
}
