// Driving modal Qt dialogs in tests: a hook that runs on the next modal dialog once its own
// event loop runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace tarvik::peers {

// Runs `fn` on the modal dialog of type D once its loop runs; another dialog (or none) fails the
// test and is closed.
template <class D>
void OnModal(std::function<void(D*)> fn) {
    QTimer::singleShot(0, [fn] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<D*>(modal)) return fn(dialog);
        ADD_FAILURE() << "expected modal " << D::staticMetaObject.className() << ", have "
                      << (modal ? modal->metaObject()->className() : "none");
        if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
    });
}

}  // namespace tarvik::peers
